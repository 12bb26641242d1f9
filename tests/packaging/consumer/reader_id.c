/* A program as an integrator would write it against the installed zq83k:
 * opens COM1 (ZQ83K_COM1 names the device) and prints the ID of the reader
 * on it. Exit status 0 only when the reader answered. */
#include <stdio.h>
#include <zq83k.h>

int main(void) {
  if (ZQ_ComInitial(1, 19200) != 1) {
    fprintf(stderr, "reader_id: COM1 could not be opened\n");
    return 2;
  }
  /* One reply window is 50 ms; a loaded machine may miss one. */
  int32_t id = -1;
  for (int attempt = 0; attempt < 5 && id <= 0; ++attempt) id = ZQ_GetReaderID(0);
  ZQ_ComFree();
  if (id <= 0) {
    fprintf(stderr, "reader_id: no ID from the reader\n");
    return 3;
  }
  printf("reader %d\n", (int)id);
  return 0;
}

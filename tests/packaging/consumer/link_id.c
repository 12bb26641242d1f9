/* reader_id.c's twin on the handle interface: opens com:1 (ZQ83K_COM1
 * names the device) as a link and prints the ID of the reader on it. */
#include <stdio.h>
#include <zqlink.h>

int main(void) {
  zq_link *link = NULL;
  int rc = zq_link_open("com:1?baud=19200", &link);
  if (rc != ZQ_OK) {
    fprintf(stderr, "link_id: com:1: %s (%s)\n", zq_strerror(rc), zq_last_error_message());
    return 2;
  }
  /* One reply window is 50 ms; a loaded machine may miss one. */
  uint16_t id = 0;
  rc = ZQ_ENOREPLY;
  for (int attempt = 0; attempt < 5 && rc == ZQ_ENOREPLY; ++attempt)
    rc = zq_reader_get_id(link, 0, &id);
  zq_link_close(link);
  if (rc != ZQ_OK) {
    fprintf(stderr, "link_id: reader ID: %s\n", zq_strerror(rc));
    return 3;
  }
  printf("reader %u (zqlink %s)\n", (unsigned)id, zq_version());
  return 0;
}

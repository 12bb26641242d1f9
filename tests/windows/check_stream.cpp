// The active-mode stream reader in both stream kinds: the simulated reader
// is switched into each active work mode and pushes its tags unasked.
#include "scenarios.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// While the reader pushes reports, a command's reply can share the line
// with them and be rejected; the demo's user would just press again.
bool SetMode(const ZqApi &api, int32_t id, int32_t mode) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (api.SetWorkMode(id, mode) == 1) return true;
    Sleep(30);
  }
  return false;
}

// Reads until one call delivers tags (or about 3 s pass).
int32_t ReadStream(const ZqApi &api, int32_t kind, int32_t &address, int32_t &count,
                   unsigned char *buf) {
  int32_t r = -1;
  const unsigned long start = NowMs();
  while (r != 1 && NowMs() - start < 3000) {
    std::memset(buf, 0, ZQ_TAG_BUFFER_SIZE);
    r = api.SearchTagActive(&address, kind, &count, buf);
  }
  return r;
}

bool HexUid(const unsigned char *text, unsigned char *uid) {
  for (int i = 0; i < 4; ++i) {
    unsigned value = 0;
    char pair[3] = {static_cast<char>(text[2 * i]), static_cast<char>(text[2 * i + 1]), 0};
    if (std::sscanf(pair, "%2x", &value) != 1) return false;
    uid[i] = static_cast<unsigned char>(value);
  }
  return true;
}

} // namespace

void CheckActiveStream(const ZqApi &api, const Setup &setup, Report &report) {
  if (!report.Check(api.ComInitial(setup.com, 19200) == 1, "open COM" + std::to_string(setup.com)))
    return;
  const int32_t id = setup.readerId;
  static unsigned char buf[ZQ_TAG_BUFFER_SIZE];
  int32_t address = -1, count = -1;

  if (report.Check(SetMode(api, id, ZQ_MODE_PROTOCOL_ACTIVE), "switch to the framed stream")) {
    const int32_t r = ReadStream(api, 1, address, count, buf);
    if (report.Check(r == 1, "framed stream delivers tags", "got " + std::to_string(r))) {
      report.Check(address == id, "framed stream reader address", "got " + std::to_string(address));
      report.Check(count >= 1 && count <= ZQ_MAX_ACTIVE_UIDS, "framed stream count",
                   "got " + std::to_string(count));
      for (int32_t i = 0; i < count && i < ZQ_MAX_ACTIVE_UIDS; ++i)
        report.Check(setup.Known(buf + 4 * i), "framed stream UID", Hex(buf + 4 * i, 4));
    }
  }

  if (report.Check(SetMode(api, id, ZQ_MODE_ASCII_ACTIVE), "switch to the text stream")) {
    const int32_t r = ReadStream(api, 0, address, count, buf);
    if (report.Check(r == 1, "text stream delivers tags", "got " + std::to_string(r))) {
      report.Check(count >= 1 && count <= ZQ_MAX_ACTIVE_RECORDS, "text stream count",
                   "got " + std::to_string(count));
      for (int32_t i = 0; i < count && i < ZQ_MAX_ACTIVE_RECORDS; ++i) {
        unsigned char uid[4] = {};
        const std::string text(reinterpret_cast<const char *>(buf + 8 * i), 8);
        report.Check(HexUid(buf + 8 * i, uid) && setup.Known(uid), "text stream record", text);
      }
      report.Check(buf[8 * count] == 0, "text stream writes no terminator past its records");
    }
  }
  report.Check(SetMode(api, id, ZQ_MODE_PASSIVE), "switch back to passive");
  api.ComFree();
}

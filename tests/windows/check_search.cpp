// Passive searches: by reader address on the COM port, by IP text over TCP.
#include "scenarios.h"

#include <windows.h>

#include <string>

namespace {

// Expects a successful search that returned as many UIDs as the setup has tags, each of them a
// known one. UIDs lie back to back, four bytes each, so number 2 starts at buf + 8.
void CheckFound(const Setup &setup, Report &report, const std::string &what, int32_t result,
                int32_t count, const unsigned char *buf) {
  if (!report.Check(result == 1, what + " succeeds", "got " + std::to_string(result))) return;
  report.Check(count == static_cast<int32_t>(setup.tags.size()), what + " count",
               "got " + std::to_string(count));
  // The second bound keeps a wrong count from leading the loop past the search data.
  for (int32_t i = 0; i < count && i < ZQ_MAX_SEARCH_DATA / 4; ++i) {
    report.Check(setup.Known(buf + 4 * i), what + " UID " + std::to_string(i), Hex(buf + 4 * i, 4));
  }
}

} // namespace

void CheckSearches(const ZqApi &api, const Setup &setup, Report &report) {
  int32_t count = -1;
  unsigned char buf[ZQ_TAG_BUFFER_SIZE] = {};
  // A failed open skips only the serial search; the TCP part below still runs.
  if (report.Check(api.ComInitial(setup.com, 115200) == 1,
                   "open COM" + std::to_string(setup.com))) {
    const int32_t r = api.SearchTagByID(setup.readerId, &count, buf);
    CheckFound(setup, report, "ZQ_SearchTagByID", r, count, buf);
    api.ComFree();
  }

  if (!report.Check(api.ComInitial(0, 0) == 1, "open the network")) return;
  report.Check(api.SetSocketPort(setup.tcpPort) == 1, "ZQ_SetSocketPort");
  // The first search starts the connection and cannot wait for it.
  const unsigned long start = NowMs();
  int32_t r = api.SearchTag("127.0.0.1", &count, buf);
  report.Check(r == -1, "first ZQ_SearchTag to a new address fails", "got " + std::to_string(r));
  report.Check(NowMs() - start < 500, "first ZQ_SearchTag fails at once");
  // Retries up to 100 times with 20 ms pauses, so a connection gets about two seconds or more to
  // come up. count is reset each time so that a value from an earlier attempt cannot pass; if no
  // attempt succeeds, CheckFound reports the last result.
  for (int attempt = 0; attempt < 100 && r != 1; ++attempt) {
    Sleep(20);
    count = -1;
    r = api.SearchTag("127.0.0.1", &count, buf);
  }
  CheckFound(setup, report, "ZQ_SearchTag over TCP", r, count, buf);
  api.ComFree();
}

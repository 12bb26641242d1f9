// Windows test program for zqlink.dll, bound through its import library:
// a link on a Wine COM port and one over TCP, each against readersim, run a
// command and a passive search; a silent COM port gives "no reply" and bad
// arguments "bad argument". Exit status 0 only when every check passed.
#include "report.h"
#include "zqlink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Zero means "not given": ParseArgs accepts the setup only when every field ends up above zero.
struct LinkSetup {
  int com = 0;
  int comSilent = 0;
  int tcpPort = 0;
  int readerId = 0;
  std::size_t tags = 0;
};

// Reads the arguments as option and value pairs, in any order; an unknown option fails the whole
// parse.
bool ParseArgs(int argc, char **argv, LinkSetup &s) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const char *value = argv[i + 1];
    if (option == "--com")
      s.com = std::atoi(value);
    else if (option == "--com-silent")
      s.comSilent = std::atoi(value);
    else if (option == "--tcp-port")
      s.tcpPort = std::atoi(value);
    else if (option == "--reader-id")
      s.readerId = std::atoi(value);
    else if (option == "--tags")
      s.tags = std::strlen(value) / 9 + 1; // "AABBCCDD,..."
    else
      return false;
  }
  return s.com > 0 && s.comSilent > 0 && s.tcpPort > 0 && s.readerId > 0 && s.tags > 0;
}

// Number, name and last message in one text. It is built as an argument of Check, so it is
// evaluated for passing checks too.
std::string Code(int code) {
  return std::to_string(code) + " (" + zq_strerror(code) + "): " + zq_last_error_message();
}

// A command and a search through one link.
void CheckLink(const char *where, const LinkSetup &s, Report &report) {
  // Without an open link there is nothing to test or close, hence the early return below. Later
  // failures are only recorded, so the close at the end is still reached.
  zq_link *link = nullptr;
  int r = zq_link_open(where, &link);
  if (!report.Check(r == ZQ_OK && link != nullptr, std::string("open ") + where, Code(r))) return;
  const auto addr = static_cast<std::uint16_t>(s.readerId);
  std::uint16_t id = 0;
  // Starting from ZQ_ENOREPLY lets the loop run at least once. Only a missing reply is tried
  // again, three attempts in all; any other error ends the loop and is reported as it is.
  r = ZQ_ENOREPLY;
  for (int i = 0; i < 3 && r == ZQ_ENOREPLY; ++i)
    r = zq_reader_get_id(link, addr, &id);
  report.Check(r == ZQ_OK && id == addr, std::string(where) + " get_id",
               Code(r) + " id " + std::to_string(id));
  // Room for 32 UIDs of four bytes; the search is passed 32, the number of UIDs, not the 128
  // bytes.
  std::uint8_t uids[4 * 32];
  std::size_t count = 0;
  r = zq_search(link, addr, uids, 32, &count);
  report.Check(r == ZQ_OK && count == s.tags, std::string(where) + " search",
               Code(r) + " count " + std::to_string(count));
  zq_link_close(link);
}

} // namespace

// Wrong arguments end with status 2, which keeps them apart from failed checks, status 1.
int main(int argc, char **argv) {
  LinkSetup s;
  if (!ParseArgs(argc, argv, s)) {
    std::fprintf(stderr,
                 "usage: %s --com N --com-silent N --tcp-port P --reader-id ID --tags UID,...\n",
                 argv[0]);
    return 2;
  }
  Report report;
  report.Check(std::strcmp(zq_version(), "1.2.2.71") == 0, "zq_version", zq_version());
  const std::string com = "com:" + std::to_string(s.com) + "?baud=115200";
  CheckLink(com.c_str(), s, report);
  const std::string tcp = "tcp:127.0.0.1:" + std::to_string(s.tcpPort);
  CheckLink(tcp.c_str(), s, report);

  zq_link *silent = nullptr;
  const std::string quiet = "com:" + std::to_string(s.comSilent);
  int r = zq_link_open(quiet.c_str(), &silent);
  // The close sits inside this branch because only a successful open leaves a link to close.
  if (report.Check(r == ZQ_OK, "open " + quiet, Code(r))) {
    std::uint16_t id = 0;
    r = zq_reader_get_id(silent, 1, &id);
    report.Check(r == ZQ_ENOREPLY, "silent reader: no reply", Code(r));
    zq_link_close(silent);
  }
  // Starts as null so that the check can tell that a refused open handed out no link.
  zq_link *none = nullptr;
  r = zq_link_open("com:3?baud=fast", &none);
  report.Check(r == ZQ_EARG && none == nullptr, "bad place refused", Code(r));
  r = zq_search(nullptr, 1, nullptr, 0, nullptr);
  report.Check(r == ZQ_EARG, "NULL link refused", Code(r));

  // The pointer size tells the builds apart: 4 bytes print as 32-bit, 8 as 64-bit.
  std::printf("zqlink, %d-bit: %d passed, %d failed\n", static_cast<int>(sizeof(void *) * 8),
              report.Passed(), report.Failed());
  return report.Failed() == 0 ? 0 : 1;
}

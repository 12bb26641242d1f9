// Windows test program: binds zq83k.dll (see bind_*.cpp for how), then runs
// every scenario against the simulated readers that tests/windows/run
// started and describes on the command line. Exit status 0 only when every
// check passed.
#include "scenarios.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Cuts the text at commas and reads each part as four bytes, two hex digits apiece in the order
// written: "11223344" becomes 11 22 33 44. The tags are appended, so a second --tags adds to the
// first.
bool ParseTags(const char *text, std::vector<Uid> &tags) {
  std::string list(text);
  std::size_t at = 0;
  // With <= the loop looks once more when a comma ends the text: the empty part found there has
  // size 0, not 8, and the list is refused.
  while (at <= list.size()) {
    const std::size_t comma = list.find(',', at);
    const std::string part =
        list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (part.size() != 8) return false;
    Uid uid{};
    for (int i = 0; i < 4; ++i)
      uid[i] = static_cast<unsigned char>(std::strtoul(part.substr(2 * i, 2).c_str(), nullptr, 16));
    tags.push_back(uid);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return !tags.empty();
}

// Options come in pairs, a name and then its value; an unknown name fails.
bool ParseArgs(int argc, char **argv, Setup &setup) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const char *value = argv[i + 1];
    if (option == "--com")
      setup.com = std::atoi(value);
    else if (option == "--com-high")
      setup.comHigh = std::atoi(value);
    else if (option == "--com-silent")
      setup.comSilent = std::atoi(value);
    else if (option == "--tcp-port")
      setup.tcpPort = std::atoi(value);
    else if (option == "--reader-id")
      setup.readerId = std::atoi(value);
    else if (option == "--tags") {
      if (!ParseTags(value, setup.tags)) return false;
    } else
      return false;
  }
  // Setup starts with zeros, so an option left out fails here just like a bad value.
  return setup.com > 0 && setup.com <= 9 && setup.comHigh >= 10 && setup.comSilent > 0 &&
         setup.tcpPort > 0 && setup.readerId > 0 && !setup.tags.empty();
}

} // namespace

int main(int argc, char **argv) {
  Setup setup;
  if (!ParseArgs(argc, argv, setup)) {
    std::fprintf(stderr,
                 "usage: %s --com N(1-9) --com-high N(>=10) --com-silent N --tcp-port P "
                 "--reader-id ID --tags UID,...\n",
                 argv[0]);
    // 2 tells a wrong command line from a failed check, which ends with 1.
    return 2;
  }
  ZqApi api{};
  std::string why;
  // The scenarios call through this table, so a failed binding ends the run before the first of
  // them.
  if (!BindZqApi(api, why)) {
    std::printf("FAIL binding by %s: %s\n", BindingName(), why.c_str());
    return 1;
  }
  Report report;
  CheckStackBalance(api, report);
  CheckCore(api, setup, report);
  CheckCipher(api, report);
  CheckCommands(api, setup, report);
  CheckSearches(api, setup, report);
  CheckActiveStream(api, setup, report);
  CheckSilentReader(api, setup, report);
  std::printf("%s, %d-bit: %d passed, %d failed\n", BindingName(),
              static_cast<int>(sizeof(void *) * 8), report.Passed(), report.Failed());
  return report.Failed() == 0 ? 0 : 1;
}

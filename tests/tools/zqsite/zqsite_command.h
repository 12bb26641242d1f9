// zqsite run once as a command (--check-config, --migrate-only): its exit
// status and everything it printed. ZQSITE_PATH is the program under test.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>

namespace zqtest {

inline std::pair<int, std::string> RunZqsite(const std::string &args, const std::string &env = "") {
  std::string out;
  FILE *p = popen((env + " " + ZQSITE_PATH + " " + args + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, "popen failed"};
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
    out.append(buf, n);
  const int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

} // namespace zqtest

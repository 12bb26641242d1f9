/*
 * Picks the first directory that holds an index.html: the share directory beside the installed
 * program, then the build tree's, or an empty string when neither has one.
 */
#include "http/http_api.h"

#include <filesystem>
#include <system_error>

namespace zqsite {

std::string DefaultStaticDir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::vector<fs::path> candidates;
  // From /usr/bin/zqsite the two parent steps give /usr.
  if (!ec) candidates.push_back(exe.parent_path().parent_path() / ZQSITE_WEB_SHARE);
  candidates.emplace_back(ZQSITE_WEB_BUILD_DIR);
  for (const fs::path &dir : candidates) {
    if (!dir.empty() && fs::is_regular_file(dir / "index.html", ec)) return dir.string();
  }
  return {};
}

} // namespace zqsite

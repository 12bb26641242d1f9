// The files a configuration names, as this machine has them: password
// files, the broker's CA, the HTTPS certificate and key, the page's folder,
// the SQLite database's folder. Apart from the file's own mistakes, so that
// a configuration can be checked on a machine other than the one it is for
// (--check-config warns; a run refuses to start).
#pragma once

#include "site_config.h"

#include <string>
#include <vector>

namespace zqsite {

// One entry per file that cannot be used here, with the field that names it;
// file is the configuration's path, for the text.
std::vector<ConfigError> CheckConfigFiles(const SiteConfig &config, const std::string &file);

} // namespace zqsite

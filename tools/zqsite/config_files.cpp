/*
 * Tests the files and folders a configuration names against this machine and collects an error for
 * each that fails. CheckConfigFiles passes the fields to one FileCheck, which appends to a shared
 * list and goes on, so a single run shows every problem it finds. Nothing on disk is changed.
 */
#include "config_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace zqsite {

namespace {

class FileCheck {
public:
  FileCheck(const std::string &file, std::vector<ConfigError> &out) : file_(file), out_(out) {}

  // A file zqsite reads; a secret may not be open to every user of the
  // machine either.
  void Readable(int line, const std::string &field, const std::string &path, bool secret) {
    // An empty path means the field is not set, which is no error here.
    if (path.empty()) return;
    std::ifstream in(path);
    if (!in) return Fail(line, field, "cannot read " + path + ": " + std::strerror(errno));
    struct stat st {};
    // Any permission bit for others counts: 0640 passes, 0644 and 0641 do not.
    if (secret && stat(path.c_str(), &st) == 0 && (st.st_mode & S_IRWXO) != 0)
      Fail(line, field, path + " is readable by others (chmod o-rwx " + path + ")");
  }

  void Folder(const std::string &field, const std::string &path, const std::string &what) {
    std::error_code ec;
    // With ec given, is_directory returns false instead of throwing for a path that is missing or
    // cannot be examined, so that is reported in the same words.
    if (!path.empty() && !std::filesystem::is_directory(path, ec))
      Fail(0, field, path + what + " is not a folder on this machine");
  }

private:
  void Fail(int line, const std::string &field, const std::string &message) {
    out_.push_back({file_, line, field, message});
  }
  // Held by reference, so the path and the list must outlive the checker.
  const std::string &file_;
  std::vector<ConfigError> &out_;
};

} // namespace

std::vector<ConfigError> CheckConfigFiles(const SiteConfig &config, const std::string &file) {
  std::vector<ConfigError> out;
  FileCheck check(file, out);
  for (std::size_t i = 0; i < config.users.size(); ++i)
    check.Readable(config.users[i].line, "users[" + std::to_string(i) + "].password_file",
                   config.users[i].passwordFile, true);
  check.Readable(0, "broker.password_file", config.broker.passwordFile, false);
  check.Readable(0, "broker.ca_file", config.broker.caFile, false);
  check.Readable(0, "storage.password_file", config.storage.passwordFile, false);
  check.Readable(0, "http.tls.cert_file", config.http.certFile, false);
  check.Readable(0, "http.tls.key_file", config.http.keyFile, false);
  check.Folder("http.static_dir", config.http.staticDir, "");
  // SQLite makes the database file, not the folder it goes in.
  if (const std::string db = config.storage.SqlitePath(); !db.empty()) {
    const std::filesystem::path folder = std::filesystem::path(db).parent_path();
    // A bare name such as site.db has an empty parent and leaves nothing to check; data/site.db
    // checks data.
    if (!folder.empty()) check.Folder("storage.url", folder.string(), ", the database's folder,");
  }
  return out;
}

} // namespace zqsite

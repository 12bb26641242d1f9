/*
 * Turns a storage URL into an open Storage. SQLite is handled directly; other kinds come from a
 * table of openers keyed by URL prefix, which a mutex guards. A URL is masked before an error
 * message quotes it.
 */
#include "storage/sqlite_storage.h"

#include <map>
#include <mutex>
#include <stdexcept>

namespace zqsite {

namespace {

// Built on first use, so a static initialiser in another source file can register before this
// file's own statics would be ready.
std::map<std::string, StorageOpener> &Openers() {
  static std::map<std::string, StorageOpener> openers;
  return openers;
}

std::mutex &OpenersMutex() {
  static std::mutex m;
  return m;
}

bool StartsWith(const std::string &text, const std::string &prefix) {
  return text.rfind(prefix, 0) == 0;
}

} // namespace

bool RegisterStorage(const std::string &prefix, StorageOpener open) {
  std::lock_guard lock(OpenersMutex());
  Openers()[prefix] = open;
  return true;
}

std::unique_ptr<Storage> OpenStorage(const std::string &url, const std::string &password) {
  const std::string sqlite = "sqlite://";
  if (StartsWith(url, sqlite) && url.size() > sqlite.size())
    return std::make_unique<SqliteStorage>(url.substr(sqlite.size()));
  StorageOpener open = nullptr;
  {
    std::lock_guard lock(OpenersMutex());
    // Keys come in sorted order and the last match wins, so a longer prefix beats a shorter one
    // that it extends.
    for (const auto &[prefix, opener] : Openers()) {
      if (StartsWith(url, prefix)) open = opener;
    }
  }
  // Runs after the lock is released, so a slow open blocks no other caller.
  if (open != nullptr) return open(url, password);
  if (StartsWith(url, "postgresql://") || StartsWith(url, "postgres://"))
    throw std::runtime_error("storage: PostgreSQL storage is not part of this program");
  throw std::runtime_error("storage: '" + RedactUrl(url) +
                           "' is not sqlite://PATH or postgresql://...");
}

std::string RedactUrl(const std::string &url) {
  std::string out = url;
  // user:PASSWORD@ in the authority part
  if (const auto scheme = out.find("://"); scheme != std::string::npos) {
    const std::size_t start = scheme + 3;
    std::size_t end = out.find_first_of("/?#", start);
    if (end == std::string::npos) end = out.size();
    if (const auto at = out.rfind('@', end); at != std::string::npos && at >= start) {
      if (const auto colon = out.find(':', start); colon != std::string::npos && colon < at)
        out.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // password=... as a parameter
  for (std::size_t pos = 0; (pos = out.find("password=", pos)) != std::string::npos;) {
    // Only a whole parameter name matches; "oldpassword=" is left as it is.
    const bool starts =
        pos == 0 || out[pos - 1] == '?' || out[pos - 1] == '&' || out[pos - 1] == ' ';
    pos += 9;
    if (!starts) continue;
    const std::size_t end = out.find_first_of("& ", pos);
    out.replace(pos, (end == std::string::npos ? out.size() : end) - pos, "***");
  }
  return out;
}

} // namespace zqsite

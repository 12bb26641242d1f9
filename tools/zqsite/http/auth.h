// Who is asking: HTTP Basic for scripts, a session cookie for the page.
// Passwords are kept only as argon2id hashes (libsodium). A password file
// holds the password (a trailing newline ignored) or its argon2id hash.
#pragma once

#include "site_config.h"
#include "storage/site_records.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zqsite {

struct Principal {
  std::string user;
  Role role = Role::Viewer;
  bool bySession = false;
  std::string csrf; // the session's token for unsafe methods
};

struct SessionTicket {
  std::string token, csrf;
};

class Auth {
public:
  Auth(); // throws when libsodium cannot start

  // From the configuration; returns the complaint, or an empty string.
  std::string AddConfigUser(const UserConfig &user);
  void AddStoredUser(const UserRow &row);
  // Admin changes through the API; false when the name belongs to the
  // configuration file (it is changed there).
  bool SetUser(const std::string &name, Role role, const std::string &password, UserRow &row);
  bool RemoveUser(const std::string &name);
  bool Known(const std::string &name) const;
  nlohmann::json Users() const;

  // Where sessions are kept across a restart: called (outside Auth's lock)
  // when one opens, ends, or has its idle expiry moved on by a while.
  void SetSessionSink(std::function<void(const SessionRow &)> sink);
  void AddStoredSession(const SessionRow &row);

  std::optional<Principal> Basic(const std::string &authorization);
  std::optional<Principal> Session(const std::string &cookieHeader);
  std::optional<SessionTicket> Login(const std::string &user, const std::string &password);
  void Logout(const std::string &cookieHeader);

  static std::string HashPassword(const std::string &password); // "$argon2id$..."
  static constexpr const char *kCookie = "zqsite_session";

private:
  struct User {
    Role role = Role::Viewer;
    std::string hash;
    bool fromConfig = false;
  };
  struct OpenSession {
    std::string user, csrf;
    std::int64_t expiresMs = 0; // wall clock: it must mean the same after a restart
    std::int64_t storedExpiresMs = 0;
  };
  void Keep(const std::vector<SessionRow> &rows);
  bool Verify(const std::string &user, const std::string &password, Role &role);
  std::string Digest(const std::string &user, const std::string &password) const;

  mutable std::mutex mutex_;
  std::map<std::string, User> users_;
  std::map<std::string, std::string> verified_; // user -> keyed digest of a password that worked
  std::map<std::string, OpenSession> sessions_; // by the token's hash
  std::function<void(const SessionRow &)> sink_;
  unsigned char key_[32] = {};
};

} // namespace zqsite

/*
 * Checks passwords against argon2id hashes and keeps the login sessions in memory, handing session
 * changes to a sink. Users come from the configuration or from stored rows; a configured one wins
 * over a stored one of the same name and cannot be changed or removed here. Basic and Login both
 * go through Verify; Login then issues a random token, whose hash Session looks up on later
 * requests. mutex_ guards the shared maps but is not held while argon2id runs or when Keep is
 * called, since Keep locks it itself. Session changes made before SetSessionSink reach no sink.
 */
#include "http/auth.h"

#include "ingest/ingest.h"

#include <sodium.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zqsite {

namespace {

constexpr std::int64_t kSessionIdleMs = std::int64_t{12} * 3600 * 1000;
// An idle expiry moved on by less than this is not written again: a page
// polling all day would otherwise write on every request.
constexpr std::int64_t kSessionRestoreSlackMs = std::int64_t{3600} * 1000;
constexpr std::size_t kMaxPasswordBytes = 1024;

std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex also writes a closing zero byte, so the buffer is one longer than the digits
  // and pop_back drops it: 32 bytes give 64 characters.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char *>(raw.data()),
                 raw.size());
  hex.pop_back();
  return hex;
}

std::int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Storage holds only this, so a copy of the database opens no session.
std::string TokenHash(const std::string &token) {
  unsigned char out[32];
  // No key is used here, unlike in Digest: the hash must come out the same after a restart for
  // stored sessions to be found.
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char *>(token.data()),
                     token.size(), nullptr, 0);
  std::string hex(sizeof out * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), out, sizeof out);
  hex.pop_back();
  return hex;
}

std::string Base64Decode(const std::string &text) {
  // Decoded data is never longer than its base64 text, so this size is enough; len then cuts it
  // down. Bad input gives an empty string, which Basic refuses for want of a colon.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char *>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(len);
  return out;
}

std::string CookieValue(const std::string &header, const std::string &name) {
  std::stringstream in(header);
  for (std::string part; std::getline(in, part, ';');) {
    const auto start = part.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    part = part.substr(start);
    // The name must start the part and be followed by "=", so a cookie whose name merely contains
    // this one does not match.
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
  }
  return {};
}

} // namespace

Auth::Auth() {
  // sodium_init returns 1 when the library was already started, so only a negative result is a
  // failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  // A new key for each Auth: the digests in verified_ mean nothing outside this object.
  randombytes_buf(key_, sizeof key_);
}

std::string Auth::HashPassword(const std::string &password) {
  char out[crypto_pwhash_STRBYTES];
  // The resulting string carries its own salt and cost settings, so Verify needs nothing but the
  // string.
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("not enough memory to hash a password");
  return out;
}

std::string Auth::AddConfigUser(const UserConfig &user) {
  std::string secret;
  if (std::string why = ReadFirstLine(user.passwordFile, secret); !why.empty()) return why;
  if (secret.empty()) return user.passwordFile + " holds no password";
  // A line that already starts with $argon2id$ is taken as a finished hash; anything else is a
  // plain password and is hashed now, before the lock, because hashing is slow.
  const std::string hash = secret.rfind("$argon2id$", 0) == 0 ? secret : HashPassword(secret);
  std::lock_guard lock(mutex_);
  users_[user.name] = {user.role, hash, true};
  return {};
}

void Auth::AddStoredUser(const UserRow &row) {
  Role role{};
  // A row whose role does not parse is skipped, so that user is not added.
  if (!ParseRole(row.role, role)) return;
  std::lock_guard lock(mutex_);
  if (const auto it = users_.find(row.name); it != users_.end() && it->second.fromConfig) return;
  users_[row.name] = {role, row.hash, false};
}

bool Auth::SetUser(const std::string &name, Role role, const std::string &password, UserRow &row) {
  {
    std::lock_guard lock(mutex_);
    if (const auto it = users_.find(name); it != users_.end() && it->second.fromConfig)
      return false;
  }
  // Hashed between two locks so that other requests need not wait for it. An empty password gives
  // an empty hash, which below means that the present one stays.
  std::string hash = password.empty() ? std::string() : HashPassword(password);
  std::lock_guard lock(mutex_);
  User &u = users_[name];
  u.role = role;
  if (!hash.empty()) u.hash = hash;
  // Without this the old password would still match its remembered digest in Verify and be let in.
  verified_.erase(name);
  row = {name, RoleName(role), u.hash, false};
  return true;
}

bool Auth::RemoveUser(const std::string &name) {
  // Gathered under the lock and passed to Keep after it is released.
  std::vector<SessionRow> ended;
  {
    std::lock_guard lock(mutex_);
    const auto it = users_.find(name);
    if (it == users_.end() || it->second.fromConfig) return false;
    users_.erase(it);
    verified_.erase(name);
    // Its sessions end too, stored ones included: a user of the same name
    // made later must not find them open.
    for (auto s = sessions_.begin(); s != sessions_.end();) {
      if (s->second.user != name) {
        ++s;
        continue;
      }
      // The last field is true for a session that has ended and false for one that is open; the
      // key is the token's hash, not the token.
      ended.push_back({s->first, name, "", 0, true});
      s = sessions_.erase(s);
    }
  }
  Keep(ended);
  return true;
}

bool Auth::Known(const std::string &name) const {
  std::lock_guard lock(mutex_);
  return users_.count(name) != 0;
}

nlohmann::json Auth::Users() const {
  std::lock_guard lock(mutex_);
  nlohmann::json out = nlohmann::json::array();
  for (const auto &[name, u] : users_)
    out.push_back({{"name", name}, {"role", RoleName(u.role)}, {"from_config", u.fromConfig}});
  return out;
}

std::string Auth::Digest(const std::string &user, const std::string &password) const {
  unsigned char out[32];
  // The zero byte keeps the two parts apart: without it, user "ab" with password "c" and user "a"
  // with "bc" would give the same digest.
  const std::string both = user + '\0' + password;
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char *>(both.data()),
                     both.size(), key_, sizeof key_);
  return std::string(reinterpret_cast<const char *>(out), sizeof out);
}

bool Auth::Verify(const std::string &user, const std::string &password, Role &role) {
  // Limits the work a single attempt can cause, before any hashing.
  if (password.size() > kMaxPasswordBytes) return false;
  std::string hash;
  {
    std::lock_guard lock(mutex_);
    const auto it = users_.find(user);
    if (it == users_.end()) return false;
    // Set before the password is checked, so role means something to the caller only when Verify
    // returns true.
    role = it->second.role;
    // Scripts send Basic with every request; argon2id each time would
    // cost a fraction of a second of CPU per request. A password that
    // worked is remembered as a keyed digest only.
    if (const auto v = verified_.find(user); v != verified_.end()) {
      const std::string d = Digest(user, password);
      // Compares in constant time. A mismatch is no refusal yet: the full check below decides.
      if (sodium_memcmp(d.data(), v->second.data(), d.size()) == 0) return true;
    }
    // Copied so that the slow check can run without the lock.
    hash = it->second.hash;
  }
  if (crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) != 0) return false;
  std::lock_guard lock(mutex_);
  verified_[user] = Digest(user, password);
  return true;
}

std::optional<Principal> Auth::Basic(const std::string &authorization) {
  const std::string scheme = "Basic ";
  if (authorization.size() > 4096 || authorization.rfind(scheme, 0) != 0) return std::nullopt;
  const std::string decoded = Base64Decode(authorization.substr(scheme.size()));
  // Split at the first colon, so a password may contain more of them: "ann:a:b" is user ann with
  // password a:b.
  const auto colon = decoded.find(':');
  if (colon == std::string::npos) return std::nullopt;
  Principal p;
  p.user = decoded.substr(0, colon);
  if (!Verify(p.user, decoded.substr(colon + 1), p.role)) return std::nullopt;
  return p;
}

std::optional<SessionTicket> Auth::Login(const std::string &user, const std::string &password) {
  Role role{};
  if (!Verify(user, password, role)) return std::nullopt;
  SessionTicket t{RandomHex(32), RandomHex(16)};
  std::vector<SessionRow> changed;
  {
    std::lock_guard lock(mutex_);
    const std::int64_t now = WallMs();
    // Each login also clears out expired sessions, and reports them as ended along with the new
    // one.
    for (auto s = sessions_.begin(); s != sessions_.end();) {
      if (s->second.expiresMs >= now) {
        ++s;
        continue;
      }
      changed.push_back({s->first, s->second.user, "", 0, true});
      s = sessions_.erase(s);
    }
    const std::string hash = TokenHash(t.token);
    sessions_[hash] = {user, t.csrf, now + kSessionIdleMs, now + kSessionIdleMs};
    changed.push_back({hash, user, t.csrf, now + kSessionIdleMs, false});
  }
  Keep(changed);
  return t;
}

std::optional<Principal> Auth::Session(const std::string &cookieHeader) {
  const std::string token = CookieValue(cookieHeader, kCookie);
  if (token.empty() || token.size() > 128) return std::nullopt;
  const std::string hash = TokenHash(token);
  std::optional<Principal> p;
  std::vector<SessionRow> changed;
  {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(hash);
    const std::int64_t now = WallMs();
    if (it == sessions_.end() || it->second.expiresMs < now) return std::nullopt;
    const auto user = users_.find(it->second.user);
    // AddStoredSession does not check that the user exists, so a session without one is turned
    // away here. The role also comes from this entry, so a changed role counts from the next
    // request.
    if (user == users_.end()) return std::nullopt;
    OpenSession &s = it->second;
    s.expiresMs = now + kSessionIdleMs;
    // After a login at 0:00 the stored expiry is 12:00. A request at 0:30 moves s.expiresMs to
    // 12:30, only half an hour on, and writes nothing; one at 1:00 makes it 13:00, a full hour on,
    // and is written.
    if (s.expiresMs - s.storedExpiresMs >= kSessionRestoreSlackMs) {
      s.storedExpiresMs = s.expiresMs;
      changed.push_back({hash, s.user, s.csrf, s.expiresMs, false});
    }
    p = Principal{s.user, user->second.role, true, s.csrf};
  }
  Keep(changed);
  return p;
}

void Auth::Logout(const std::string &cookieHeader) {
  // Without a cookie this is the hash of an empty token, which no login creates, so the erase
  // finds nothing and the call ends.
  const std::string hash = TokenHash(CookieValue(cookieHeader, kCookie));
  {
    std::lock_guard lock(mutex_);
    if (sessions_.erase(hash) == 0) return;
  }
  Keep({{hash, "", "", 0, true}});
}

void Auth::SetSessionSink(std::function<void(const SessionRow &)> sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void Auth::AddStoredSession(const SessionRow &row) {
  std::lock_guard lock(mutex_);
  if (row.expiresMs < WallMs()) return;
  // Both expiries start at the stored value, so Session measures its next write from what storage
  // holds.
  sessions_[row.tokenHash] = {row.user, row.csrf, row.expiresMs, row.expiresMs};
}

void Auth::Keep(const std::vector<SessionRow> &rows) {
  std::function<void(const SessionRow &)> sink;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the sink runs without the lock, and a slow one does not hold up other
    // requests.
    sink = sink_;
  }
  if (!sink) return;
  for (const SessionRow &row : rows)
    sink(row);
}

} // namespace zqsite

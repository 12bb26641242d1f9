/*
 * Gets the broker password and tells whether sending the credentials would expose them. A
 * configured file takes precedence: if it cannot be used, the environment is not tried instead.
 * Results are reported as text, empty meaning no complaint, so a caller must test the returned
 * string, not the password, which can be empty on success. ClearTextWarning takes that password,
 * so it comes after ReadPassword.
 */
#include "secret.h"

#include "broker_url.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zqgate {

namespace {

// The mode is checked on the file as opened, not on its name beforehand.
std::string ReadFirstLine(const std::string &path, std::string &line) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "password file " + path + ": " + std::strerror(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // Copied before close, which may change errno.
    const std::string why = std::strerror(errno);
    close(fd);
    return "password file " + path + ": " + why;
  }
  // Group read stays allowed: root:zqgate 0640 is how a service user is
  // usually given a secret it must not change.
  if ((st.st_mode & (S_IRWXO | S_IWGRP | S_IXGRP)) != 0) {
    // The mask is 037: mode 0644 leaves 04 and is refused, 0640 leaves 0 and passes.
    close(fd);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "password file " + path + " is open to other users (mode " + mode +
           "): make it readable by its owner (and at most its group) only (chmod 600 " + path + ")";
  }
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string why = std::strerror(errno);
      close(fd);
      return "password file " + path + ": " + why;
    }
    text.append(buf, static_cast<std::size_t>(n));
    if (text.find('\n') != std::string::npos) break;
  }
  close(fd);
  // Without a newline find gives npos and the whole text is the line; "abc\r\n" ends up as "abc".
  line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return {};
}

bool IsLoopback(const std::string &host) {
  if (host == "localhost" || host == "ip6-localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  std::string bare = host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  in6_addr v6{};
  return inet_pton(AF_INET6, bare.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

} // namespace

std::string ReadPassword(const BrokerConfig &broker, std::string &password) {
  password.clear();
  if (!broker.passwordFile.empty()) return ReadFirstLine(broker.passwordFile, password);
  const std::string variable =
      broker.passwordEnv.empty() ? "ZQGATE_MQTT_PASSWORD" : broker.passwordEnv;
  // Only a variable named in the configuration must exist; when the default one is unset, the
  // password stays empty without complaint.
  if (const char *v = std::getenv(variable.c_str())) {
    password = v;
  } else if (!broker.passwordEnv.empty()) {
    return "password_env: " + variable + " is not set";
  }
  return {};
}

std::string ClearTextWarning(const BrokerConfig &broker, const std::string &password) {
  if (broker.username.empty() && password.empty()) return {};
  for (const std::string &url : broker.urls) {
    const auto address = ParseBrokerUrl(url);
    // One exposed address is enough to warn; URLs that don't parse are passed over here.
    if (!address || address->tls || IsLoopback(address->host)) continue;
    return "the broker's user name and password go to " + address->host +
           " in clear text (mqtt://): use mqtts:// with broker.ca_file";
  }
  return {};
}

} // namespace zqgate

#include "secret.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace zqgate {

std::string ReadPassword(const BrokerConfig &broker, std::string &password) {
  password.clear();
  if (!broker.passwordFile.empty()) {
    std::ifstream in(broker.passwordFile);
    if (!in) return "password file " + broker.passwordFile + ": " + std::strerror(errno);
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return {};
  }
  const std::string variable =
      broker.passwordEnv.empty() ? "ZQGATE_MQTT_PASSWORD" : broker.passwordEnv;
  if (const char *v = std::getenv(variable.c_str())) {
    password = v;
  } else if (!broker.passwordEnv.empty()) {
    return "password_env: " + variable + " is not set";
  }
  return {};
}

} // namespace zqgate

// The broker's credentials: a password file others may read is refused, and
// credentials that would cross the network in clear text are warned about.
#include "broker.h"
#include "secret.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zqgate;

TEST(ZqgateSecret, PasswordFileOpenToOthersIsRefused) {
  zqtest::TempDir dir;
  struct Case {
    mode_t mode;
    bool taken;
  };
  const Case cases[] = {{0600, true}, {0400, true}, {0640, true}, {0604, false}, {0644, false}, {0660, false}};
  for (const Case &c : cases) {
    BrokerConfig broker;
    broker.passwordFile = dir.Write("pass", "s3cret\n");
    ASSERT_EQ(chmod(broker.passwordFile.c_str(), c.mode), 0);
    std::string password;
    const std::string why = ReadPassword(broker, password);
    EXPECT_EQ(why.empty(), c.taken) << std::oct << c.mode << ": " << why;
    EXPECT_EQ(password, c.taken ? "s3cret" : "") << std::oct << c.mode;
    if (!c.taken) {
      EXPECT_NE(why.find("chmod 600"), std::string::npos) << why;
    }
  }
}

TEST(ZqgateSecret, ClearTextCredentialsToAnotherHostAreWarnedAbout) {
  struct Case {
    const char *url, *user, *password;
    bool warned;
  };
  const Case cases[] = {
      {"mqtt://broker.site", "gate", "", true},     {"mqtt://10.0.0.7:1883", "", "pw", true},
      {"mqtts://broker.site", "gate", "pw", false}, {"mqtt://127.0.0.1", "gate", "pw", false},
      {"mqtt://127.1.2.3", "gate", "pw", false},    {"mqtt://localhost", "gate", "pw", false},
      {"mqtt://broker.site", "", "", false},
  };
  for (const Case &c : cases) {
    BrokerConfig broker;
    broker.urls = {c.url};
    broker.username = c.user;
    EXPECT_EQ(ClearTextWarning(broker, c.password).empty(), !c.warned) << c.url;
  }
  // Any broker of a list may be the one the password goes to.
  BrokerConfig listed;
  listed.urls = {"mqtt://127.0.0.1", "mqtts://broker.site", "mqtt://broker.site"};
  listed.username = "gate";
  EXPECT_NE(ClearTextWarning(listed, "pw").find("broker.site"), std::string::npos);
}

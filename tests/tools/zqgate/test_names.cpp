// Every configured string that reaches a topic or a payload is checked as
// MQTT text when the configuration is read: a broker refuses a topic with a
// control character or a byte that is not UTF-8, and one such message used
// to hold up every message behind it.
#include "gate_config.h"
#include "mqtt_text.h"
#include "payloads.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace zqgate;
using namespace std::string_literals;

namespace {

// text is a std::string and not a char pointer, so that it can hold a NUL byte.
struct Text {
  const char *name;
  std::string text;
  bool ok;
};

// The s suffix on the Nul row keeps all three characters; as a plain literal it would end at the
// NUL and become the valid text "a".
const Text kTexts[] = {
    {"Ascii", "dock-1.a_b", true},
    {"Chinese", "大门", true},
    {"FourByteLetter", "\xF0\x9F\x9A\xAA", true},
    {"Empty", "", true},
    {"Nul", "a\0b"s, false},
    {"Tab", "a\tb", false},
    {"Del", "a\x7F", false},
    {"C1Control", "a\xC2\x85", false},
    {"ByteFF", "a\xFF", false},
    {"LoneContinuation", "a\x80", false},
    {"Overlong", "\xC0\xAF", false},
    {"OverlongThreeBytes", "\xE0\x80\xAF", false},
    {"Surrogate", "\xED\xA0\x80", false},
    {"Truncated", "\xE5\xA4", false},
    {"AboveUnicode", "\xF4\x90\x80\x80", false},
    {"NonCharacterFFFF", "\xEF\xBF\xBF", false},
    {"NonCharacterFDD0", "\xEF\xB7\x90", false},
};

class ZqgateMqttText : public testing::TestWithParam<Text> {};

} // namespace

TEST_P(ZqgateMqttText, IsTakenOrRefusedInWords) {
  // An empty answer means the text is fine; anything else is the complaint.
  const std::string why = MqttTextProblem(GetParam().text);
  EXPECT_EQ(why.empty(), GetParam().ok) << why;
  // A complaint shows bad bytes as \xNN, never the bytes themselves.
  EXPECT_TRUE(MqttTextProblem(why).empty()) << why;
  // Shown must give valid MQTT text for whatever it is handed, and below, leave valid text as it
  // was.
  EXPECT_TRUE(MqttTextProblem(Shown(GetParam().text)).empty()) << Shown(GetParam().text);
  if (GetParam().ok) {
    EXPECT_EQ(Shown(GetParam().text), GetParam().text);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, ZqgateMqttText, testing::ValuesIn(kTexts),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ZqgateNames, ReaderNameGatewayIdAndBaseTopic) {
  struct Case {
    std::string text;
    bool asLevel;  // a reader name or a gateway ID
    bool asPrefix; // the base topic
  };
  // A slash is what tells the two columns apart: "a/b" would split a name into two topic levels
  // but is fine in a base topic. Empty levels, wildcards and a leading $ are refused in both. The
  // 129 letters are too long for a name or an ID, not for the base topic.
  const Case cases[] = {
      {"dock", true, true},          {"大门", true, true},
      {"a/b", false, true},          {"a+", false, false},
      {"#", false, false},           {"$x", false, false},
      {"a\x7F", false, false},       {"a\xFF", false, false},
      {"a\xC2\x9F", false, false},   {"a//b", false, false},
      {"/a", false, false},          {"a/", false, false},
      {"site/大门/zq", false, true}, {std::string(129, 'a'), false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(Shown(c.text));
    for (const char *field : {"readers[0].name", "gateway_id", "base_topic"}) {
      // A fresh, otherwise valid configuration for each field, so that the first error can only
      // come from the text under test.
      GateConfig config;
      config.readers.push_back({});
      config.readers[0].place = "tcp:127.0.0.1:6000";
      config.readers[0].name = "dock";
      config.gatewayId = "gw";
      // The field's first letter (r, g or b) picks the string to overwrite. The pointer may lead
      // into the readers vector, so no reader may be added after this.
      std::string *target = field[0] == 'r'   ? &config.readers[0].name
                            : field[0] == 'g' ? &config.gatewayId
                                              : &config.baseTopic;
      *target = c.text;
      const bool ok = field[0] == 'b' ? c.asPrefix : c.asLevel;
      const auto errors = FinishConfig(config, "t.yaml");
      ASSERT_EQ(errors.empty(), ok) << field << ": " << (errors.empty() ? "" : errors[0].Text());
      if (ok) continue;
      EXPECT_EQ(errors[0].field, field);
      // The message quotes the refused text, so it has to be fit for a topic or payload itself.
      EXPECT_TRUE(MqttTextProblem(errors[0].Text()).empty()) << errors[0].Text();
    }
  }
}

TEST(ZqgateNames, PlaceClientIdAndUserNameAreMqttTextToo) {
  // Builds a valid configuration, applies one change and returns what FinishConfig says. The
  // gateway ID and the reader name are set so that neither is derived from elsewhere.
  const auto errorsWith = [](const std::function<void(GateConfig &)> &change) {
    GateConfig config;
    config.gatewayId = "gw";
    config.readers.push_back({});
    config.readers[0].place = "tcp:127.0.0.1:6000";
    config.readers[0].name = "dock";
    change(config);
    return FinishConfig(config, "t.yaml");
  };
  // The unchanged configuration passes, so each error below is due to its one change.
  EXPECT_TRUE(errorsWith([](GateConfig &) {}).empty());
  const auto place = errorsWith([](GateConfig &c) { c.readers[0].place = "serial:/dev/\xFF"; });
  ASSERT_EQ(place.size(), 1u);
  EXPECT_EQ(place[0].field, "readers[0].place");
  const auto client = errorsWith([](GateConfig &c) { c.broker.clientId = "gate\x01"; });
  ASSERT_EQ(client.size(), 1u);
  EXPECT_EQ(client[0].field, "broker.client_id");
  const auto user = errorsWith([](GateConfig &c) { c.broker.username = "\xC3"; });
  ASSERT_EQ(user.size(), 1u);
  EXPECT_EQ(user[0].field, "broker.username");
}

TEST(ZqgateNames, YamlFileAndCommandLineAgree) {
  for (const std::string &name : {"a\x7F"s, "a\xFF"s, "a+"s, "大门"s}) {
    SCOPED_TRACE(Shown(name));
    GateConfig fromFile;
    auto fileErrors = LoadConfigText("readers:\n  - place: com:1\n    name: \"" + name + "\"\n",
                                     "t.yaml", fromFile);
    // The YAML parser may refuse a raw byte before the name check sees it; either stage counts as
    // a refusal.
    if (fileErrors.empty()) fileErrors = FinishConfig(fromFile, "t.yaml");
    GateConfig fromArgs;
    fromArgs.readers.push_back({});
    // Parsing the argument accepts even a bad name: the check is left to FinishConfig, which both
    // ways of configuring go through.
    ASSERT_EQ(ParseReaderArgument("com:1?name=" + name, 0, fromArgs.readers[0]), "");
    const auto argErrors = FinishConfig(fromArgs, "command line");
    EXPECT_EQ(fileErrors.empty(), argErrors.empty());
    EXPECT_EQ(argErrors.empty(), name == "大门");
  }
}

// The last line of defence, should a bad byte get past the configuration
// (a reader's error text, a name from a test): the payload is still JSON.
TEST(ZqgateNames, PayloadsWithBadBytesDoNotThrow) {
  // A fixed time, so the payload does not depend on when the test runs.
  const WallClock::time_point t{std::chrono::milliseconds(1'700'000'000'000)};
  std::string reads, status;
  // By default nlohmann::json throws when it serialises a string that is not UTF-8, which is what
  // the payload functions must avoid.
  ASSERT_NO_THROW(reads = ReadsPayload("gw\xFF", "00112233445566ff", "a\xC0", 1, 7, t, {{"A7D966EB", 1}}));
  ReaderStatus s;
  s.lastError = "cannot open serial:/dev/\xFF";
  ASSERT_NO_THROW(status = StatusPayload(s));
  for (const std::string &payload : {reads, status}) {
    SCOPED_TRACE(Shown(payload));
    EXPECT_TRUE(MqttTextProblem(payload).empty());
    EXPECT_TRUE(nlohmann::json::accept(payload));
  }
  // The bad byte is replaced, not dropped: "a\xC0" arrives as "a" followed by U+FFFD, the
  // replacement character.
  EXPECT_EQ(nlohmann::json::parse(reads)["reader"], "a\xEF\xBF\xBD");
}

// Places as text: what is accepted and what it means, what is refused, and
// that the canonical spelling parses back to the same place.
#include "Place.h"

#include <gtest/gtest.h>

#include <string>

using zq83k::FormatPlace;
using zq83k::ParsePlace;
using zq83k::Place;

namespace {

// A text to parse and the spelling that FormatPlace must give for it, with defaults written out.
struct Accepted {
  const char *text;
  const char *canonical;
};

// Each text is parsed, formatted, parsed again and formatted again; the second spelling must equal
// the first. Fields are then checked one by one, since spelling alone does not show where a value
// is stored.
TEST(Place, AcceptedTextsAndTheirMeaning) {
  // Left-out options come back as defaults: baud 19200, TCP port 6000 and connect_timeout 3000.
  // The ends of several ranges are here too: com 1 and 255, TCP port 65535, connect_timeout 1 and
  // 600000.
  const Accepted cases[] = {
      {"com:1", "com:1?baud=19200"},
      {"com:3?baud=115200", "com:3?baud=115200"},
      {"com:255?baud=14400", "com:255?baud=14400"},
      {"serial:/dev/ttyUSB0", "serial:/dev/ttyUSB0?baud=19200"},
      {"serial:/dev/ttyUSB0?baud=9600", "serial:/dev/ttyUSB0?baud=9600"},
      {"serial:COM4", "serial:COM4?baud=19200"},
      {"serial:\\\\.\\COM12?baud=28800", "serial:\\\\.\\COM12?baud=28800"},
      {"serial:/tmp/a&b:c", "serial:/tmp/a&b:c?baud=19200"},
      {"tcp:192.168.1.50", "tcp:192.168.1.50:6000?connect_timeout=3000"},
      {"tcp:127.0.0.1:6001", "tcp:127.0.0.1:6001?connect_timeout=3000"},
      {"tcp:reader-7.site.example:65535?connect_timeout=1",
       "tcp:reader-7.site.example:65535?connect_timeout=1"},
      {"tcp:localhost?connect_timeout=600000", "tcp:localhost:6000?connect_timeout=600000"},
  };
  for (const Accepted &c : cases) {
    SCOPED_TRACE(c.text);
    Place p;
    std::string why;
    ASSERT_TRUE(ParsePlace(c.text, p, &why)) << why;
    EXPECT_EQ(FormatPlace(p), c.canonical);
    Place again;
    // Parsed without a reason string, which is optional.
    ASSERT_TRUE(ParsePlace(FormatPlace(p), again));
    EXPECT_EQ(FormatPlace(again), c.canonical);
  }
  Place p;
  ASSERT_TRUE(ParsePlace("tcp:10.0.0.5:6001?connect_timeout=250", p));
  EXPECT_EQ(p.kind, Place::Kind::Tcp);
  EXPECT_EQ(p.host, "10.0.0.5");
  EXPECT_EQ(p.tcpPort, 6001);
  EXPECT_EQ(p.connectTimeoutMs, 250u);
  // The same Place is used again after a TCP text, so its kind has to change with the new parse.
  ASSERT_TRUE(ParsePlace("com:12?baud=57600", p));
  EXPECT_EQ(p.kind, Place::Kind::ComPort);
  EXPECT_EQ(p.comPort, 12);
  EXPECT_EQ(p.baud, 57600);
}

TEST(Place, RefusedTexts) {
  // These come to 12 + 250 = 262 and 4 + 254 = 258 bytes.
  const std::string longPath = "serial:/dev/" + std::string(250, 'x');
  const std::string longHost = "tcp:" + std::string(254, 'a');
  // Many of these are one step away from an accepted text: com:256 beside com:255, port 65536
  // beside 65535, connect_timeout 0 and 600001 beside 1 and 600000. 99999999999 does not even fit
  // in 32 bits. Options are refused under the wrong kind of place, such as connect_timeout for com
  // or baud for tcp, and when given twice.
  const char *const cases[] = {
      "",
      "com",
      "com:",
      "COM:3",
      "Com:3",
      "com:0",
      "com:256",
      "com:-1",
      "com:+3",
      "com:03",
      "com:3x",
      "com: 3",
      "com:3?",
      "com:3?baud",
      "com:3?baud=",
      "com:3?baud=49",
      "com:3?baud=4000001",
      "com:3?baud=9600&baud=9600",
      "com:3?Baud=9600",
      "com:3?parity=n",
      "com:3?baud=9600&",
      "com:3?connect_timeout=5",
      "serial:",
      "serial:?baud=9600",
      "serial:/dev/tty\x01S0",
      "serial:/dev/ttyS0?baud=1e5",
      "tcp:",
      "tcp::6000",
      "tcp:10.0.0.5:",
      "tcp:10.0.0.5:0",
      "tcp:10.0.0.5:65536",
      "tcp:10.0.0.5:6000:1",
      "tcp:10.0.0.5:60a0",
      "tcp:[::1]:6000",
      "tcp:host name",
      "tcp:.host",
      "tcp:host..x",
      "tcp:10.0.0.5?baud=9600",
      "tcp:10.0.0.5?connect_timeout=0",
      "tcp:10.0.0.5?connect_timeout=600001",
      "tcp:10.0.0.5?connect_timeout=99999999999",
      "udp:10.0.0.5",
      "file:/dev/ttyS0",
      "/dev/ttyS0",
      "3",
  };
  for (const char *text : cases) {
    SCOPED_TRACE(text);
    Place p;
    // A fresh string for each text, so a reason left by the previous one cannot satisfy the check.
    std::string why;
    EXPECT_FALSE(ParsePlace(text, p, &why));
    EXPECT_FALSE(why.empty()) << "refused without saying why";
  }
  Place p;
  EXPECT_FALSE(ParsePlace(longPath, p)) << longPath.size() << " bytes";
  EXPECT_FALSE(ParsePlace(longHost, p));
  // the longest accepted text is 255 bytes
  const std::string edge = "serial:/" + std::string(255 - 8, 'p');
  // The prefix "serial:/" is 8 bytes, so 247 more make 255. The assertion keeps the boundary
  // honest if the prefix is edited; one further byte must tip it into refusal.
  ASSERT_EQ(edge.size(), 255u);
  EXPECT_TRUE(ParsePlace(edge, p));
  EXPECT_FALSE(ParsePlace(edge + "p", p));
}

} // namespace

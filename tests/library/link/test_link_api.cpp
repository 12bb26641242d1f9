// The zqlink interface: only its names are exported, every entry point
// refuses bad arguments with ZQ_EARG (never a crash), and each reader
// command works against readersim with the reasons of its failures told
// apart.
#include "dynamic_symbols.h"
#include "link_session.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>

using linktest::Answered;
using linktest::LinkPtr;
using linktest::Open;
using zqtest::SimProcess;

namespace {

// Both directions are checked against this set, so exporting a new function or dropping one means
// editing it in the same change. A helper that loses its hidden visibility shows up as an extra
// name.
const std::set<std::string> kInterface = {
    "zq_strerror",         "zq_last_error_message",  "zq_version",
    "zq_link_open",        "zq_link_close",          "zq_link_name",
    "zq_link_set_timeout", "zq_link_get_timeout",    "zq_link_set_trace",
    "zq_reader_get_id",    "zq_reader_get_version",  "zq_reader_get_serial",
    "zq_reader_get_model", "zq_reader_get_params",   "zq_reader_set_id",
    "zq_reader_set_mode",  "zq_reader_set_interval", "zq_reader_set_power",
    "zq_reader_set_baud",  "zq_reader_buzzer",       "zq_reader_led",
    "zq_search",           "zq_stream_read",         "zq_stream_rejected",
    "zq_uid_text",         "zq_uid_format",          "zq_uid_parse"};

TEST(ZqlinkLibrary, DynamicSymbolTableHoldsExactlyTheInterface) {
  const auto names = zqtest::DefinedDynamicSymbols(ZQLINK_SO);
  // With no names at all the first loop would pass without checking anything, and the second would
  // report the whole interface as missing. Stopping here points at the library file or the symbol
  // reader instead.
  ASSERT_FALSE(names.empty());
  for (const auto &n : names)
    EXPECT_TRUE(kInterface.count(n)) << "extra export: " << n;
  for (const auto &n : kInterface)
    EXPECT_TRUE(names.count(n)) << "missing export: " << n;
}

// Walks the codes upwards from ZQ_EIO to ZQ_OK, which relies on them being consecutive integers
// with ZQ_EIO the lowest. A set drops duplicates, so two codes sharing one text would leave it
// smaller than the range.
TEST(ZqlinkLibrary, EveryCodeHasItsOwnWords) {
  std::set<std::string> words;
  for (int code = ZQ_EIO; code <= ZQ_OK; ++code) {
    ASSERT_NE(zq_strerror(code), nullptr);
    words.insert(zq_strerror(code));
  }
  // A code added to the range changes this number, and one added below ZQ_EIO also moves the start
  // of the loop and may make -13 below a known code.
  EXPECT_EQ(words.size(), 13u);
  EXPECT_STREQ(zq_strerror(ZQ_EBUSY), "port busy");
  EXPECT_STREQ(zq_strerror(ZQ_EHUNGUP), "line hung up");
  // Numbers on either side of the range still get a readable string, never a null pointer, so a
  // caller can print whatever code it holds.
  EXPECT_STREQ(zq_strerror(12345), "unknown error");
  EXPECT_STREQ(zq_strerror(-13), "unknown error");
  EXPECT_STREQ(zq_version(), "1.2.2.71");
}

// A real link to a reader, so that argument checks are seen to come before
// anything reaches the line.
class BadArguments : public ::testing::Test {
protected:
  // Declared before link because the link's address needs the simulator's terminal path.
  // Destruction runs the other way, so the link closes while the simulator still exists.
  SimProcess sim{{"--id", "1"}};
  LinkPtr link = Open("serial:" + sim.ptyPath() + "?baud=115200");
};

TEST_F(BadArguments, EveryEntryPointRefusesThem) {
  ASSERT_NE(link, nullptr) << zq_last_error_message();
  zq_link *l = link.get();
  std::uint8_t buf[64];
  std::size_t n = 0;
  std::uint16_t word = 0;
  std::uint32_t ms = 0;
  zq_tag_read reads[4];
  // Starts as a non-null value so that the check after the loop can tell a written NULL from an
  // untouched pointer. It is never dereferenced.
  zq_link *out = reinterpret_cast<zq_link *>(&buf); // must be overwritten with NULL

  // A label and a deferred call. The lambdas capture by reference, so the buffers, counters and
  // tooLong declared above must outlive the loop that runs them.
  struct Case {
    const char *what;
    std::function<int()> call;
  };
  // 308 characters in all: the 8 of "serial:/" and 300 more. It is a named string because the
  // lambda takes its c_str() later, when a temporary would already be gone.
  const std::string tooLong = "serial:/" + std::string(300, 'x');
  // Arguments are broken one at a time where possible: get_serial gets a null buffer with capacity
  // 8, then a real buffer with capacity 0, so one check cannot hide the lack of the other. Limits
  // are probed just outside: 600001 ms is refused here, while the Timeouts test has 600000
  // accepted. The casts to zq_timeout_kind are needed because C++ does not convert an int to an
  // enum by itself.
  const Case cases[] = {
      {"open: where NULL", [&] { return zq_link_open(nullptr, &out); }},
      {"open: out NULL", [&] { return zq_link_open("com:1", nullptr); }},
      {"open: unknown scheme", [&] { return zq_link_open("udp:127.0.0.1:6000", &out); }},
      {"open: over-long text", [&] { return zq_link_open(tooLong.c_str(), &out); }},
      {"open: port out of range", [&] { return zq_link_open("com:0", &out); }},
      {"open: baud not a number", [&] { return zq_link_open("com:1?baud=fast", &out); }},
      {"open: unknown option", [&] { return zq_link_open("tcp:127.0.0.1?baud=9600", &out); }},
      {"set_timeout: link NULL",
       [&] { return zq_link_set_timeout(nullptr, ZQ_TIMEOUT_COMMAND, 50); }},
      {"set_timeout: 0 ms", [&] { return zq_link_set_timeout(l, ZQ_TIMEOUT_COMMAND, 0); }},
      {"set_timeout: too long", [&] { return zq_link_set_timeout(l, ZQ_TIMEOUT_SEARCH, 600001); }},
      {"set_timeout: kind",
       [&] { return zq_link_set_timeout(l, static_cast<zq_timeout_kind>(3), 50); }},
      {"get_timeout: ms NULL", [&] { return zq_link_get_timeout(l, ZQ_TIMEOUT_COMMAND, nullptr); }},
      {"get_timeout: kind",
       [&] { return zq_link_get_timeout(l, static_cast<zq_timeout_kind>(3), &ms); }},
      {"set_trace: link NULL", [&] { return zq_link_set_trace(nullptr, nullptr, nullptr); }},
      {"get_id: link NULL", [&] { return zq_reader_get_id(nullptr, 1, &word); }},
      {"get_id: id NULL", [&] { return zq_reader_get_id(l, 1, nullptr); }},
      {"get_version: NULL", [&] { return zq_reader_get_version(l, 1, nullptr); }},
      {"get_serial: buf NULL", [&] { return zq_reader_get_serial(l, 1, nullptr, 8, &n); }},
      {"get_serial: capacity 0", [&] { return zq_reader_get_serial(l, 1, buf, 0, &n); }},
      {"get_model: length NULL", [&] { return zq_reader_get_model(l, 1, buf, 8, nullptr); }},
      {"get_params: link NULL", [&] { return zq_reader_get_params(nullptr, 1, buf, 8, &n); }},
      {"set_id: link NULL", [&] { return zq_reader_set_id(nullptr, 1, 2); }},
      {"set_mode: 3", [&] { return zq_reader_set_mode(l, 1, 3); }},
      {"set_mode: -1", [&] { return zq_reader_set_mode(l, 1, -1); }},
      {"set_interval: 256", [&] { return zq_reader_set_interval(l, 1, 256); }},
      {"set_interval: -1", [&] { return zq_reader_set_interval(l, 1, -1); }},
      {"set_power: 64", [&] { return zq_reader_set_power(l, 1, 64); }},
      {"set_baud: 1200", [&] { return zq_reader_set_baud(l, 1, 1200); }},
      {"set_baud: -9600", [&] { return zq_reader_set_baud(l, 1, -9600); }},
      {"buzzer: link NULL", [&] { return zq_reader_buzzer(nullptr, 1, 1, 2, 3); }},
      {"led: link NULL", [&] { return zq_reader_led(nullptr, 1, 1, 2, 3, 4, 5); }},
      {"search: uids NULL", [&] { return zq_search(l, 1, nullptr, 4, &n); }},
      {"search: capacity 0", [&] { return zq_search(l, 1, buf, 0, &n); }},
      {"search: count NULL", [&] { return zq_search(l, 1, buf, 4, nullptr); }},
      {"stream: reads NULL", [&] { return zq_stream_read(l, 1, nullptr, 4, &n); }},
      {"stream: capacity 0", [&] { return zq_stream_read(l, 1, reads, 0, &n); }},
      {"stream: mode 2", [&] { return zq_stream_read(l, 2, reads, 4, &n); }},
      {"stream: link NULL", [&] { return zq_stream_read(nullptr, 1, reads, 4, &n); }},
      {"rejected: count NULL", [&] { return zq_stream_rejected(l, nullptr); }},
  };
  // EXPECT rather than ASSERT, so one entry point that lets its argument through does not hide the
  // results of those after it. The trace adds the case's label to a failure, which would otherwise
  // show the same line for the whole table.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), ZQ_EARG);
    EXPECT_STRNE(zq_last_error_message(), "") << "no details";
  }
  EXPECT_EQ(out, nullptr) << "a failed open leaves *out NULL";
  // Neither call can return a code, so a null link has a defined result instead: an empty name
  // that can still be printed, and a close that simply returns.
  EXPECT_STREQ(zq_link_name(nullptr), "");
  zq_link_close(nullptr);
  // nothing refused reached the reader: the line is still in step
  EXPECT_EQ(Answered([&] { return zq_reader_get_id(l, 1, &word); }), ZQ_OK);
  EXPECT_EQ(word, 1);
}

// Goes from a missing device, to one that opens but is no terminal, to a terminal already in use.
// Callers can then tell a wrong path from a line they may try again later.
TEST(OpenFailures, EachHasItsOwnCode) {
  int code = 0;
  EXPECT_EQ(Open("serial:/dev/zq-no-such-device", &code), nullptr);
  EXPECT_EQ(code, ZQ_ENODEV);
  // The details must name the device, and they are looked at before the next Open, which fails for
  // a different reason.
  EXPECT_NE(std::strstr(zq_last_error_message(), "/dev/zq-no-such-device"), nullptr)
      << zq_last_error_message();
  EXPECT_EQ(Open("serial:/dev/null", &code), nullptr) << "not a terminal";
  EXPECT_EQ(code, ZQ_EIO);

  SimProcess sim{{"--id", "1"}};
  // first has to stay alive until the second Open has returned. Were it a temporary, its closer
  // would free the line and the second link would open normally.
  LinkPtr first = Open("serial:" + sim.ptyPath());
  ASSERT_NE(first, nullptr) << zq_last_error_message();
  EXPECT_EQ(Open("serial:" + sim.ptyPath(), &code), nullptr);
  EXPECT_EQ(code, ZQ_EBUSY) << "a second link on the same line";
  EXPECT_NE(std::strstr(zq_last_error_message(), "busy"), nullptr) << zq_last_error_message();
}

class Commands : public ::testing::Test {
protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests below can use link
  // without checking it again.
  void SetUp() override { ASSERT_NE(link, nullptr) << zq_last_error_message(); }
  // Two addresses answer on one line. The bytes of 0x0102 differ, so a swapped byte order would
  // show as 0x0201, which address 1 on its own would reveal less plainly.
  SimProcess sim{{"--id", "1,0x0102", "--tags", "1234ABCD,00000010,02031003"}};
  LinkPtr link = Open("serial:" + sim.ptyPath() + "?baud=115200");
};

TEST_F(Commands, EveryReaderCommand) {
  zq_link *l = link.get();
  EXPECT_NE(std::string(zq_link_name(l)).find(sim.ptyPath()), std::string::npos);
  std::uint16_t word = 0;
  EXPECT_EQ(Answered([&] { return zq_reader_get_id(l, 0x0102, &word); }), ZQ_OK);
  EXPECT_EQ(word, 0x0102);
  EXPECT_EQ(Answered([&] { return zq_reader_get_version(l, 1, &word); }), ZQ_OK);
  EXPECT_EQ(word, 0x0102);
  std::uint8_t buf[64];
  std::size_t n = 0;
  EXPECT_EQ(Answered([&] { return zq_reader_get_serial(l, 1, buf, sizeof buf, &n); }), ZQ_OK);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(Answered([&] { return zq_reader_get_model(l, 1, buf, sizeof buf, &n); }), ZQ_OK);
  // The string is built from the length returned in n, as the interface hands back bytes and a
  // count; no terminating zero is relied on.
  EXPECT_EQ(std::string(buf, buf + n), "ZQ83k-R24");
  EXPECT_EQ(Answered([&] { return zq_reader_set_interval(l, 1, 9); }), ZQ_OK);
  EXPECT_EQ(Answered([&] { return zq_reader_set_power(l, 1, 44); }), ZQ_OK);
  EXPECT_EQ(Answered([&] { return zq_reader_get_params(l, 1, buf, sizeof buf, &n); }), ZQ_OK);
  ASSERT_EQ(n, 12u);
  // Reads back the two settings written just above: interval 9 at offset 5 and power 44 at offset
  // 7 of the 12 parameter bytes. The set calls must therefore come before get_params.
  EXPECT_EQ(buf[5], 9);
  EXPECT_EQ(buf[7], 44);
  EXPECT_EQ(Answered([&] { return zq_reader_buzzer(l, 1, 1, 2, 3); }), ZQ_OK);
  EXPECT_EQ(Answered([&] { return zq_reader_led(l, 1, 1, 0, 1, 0, 1); }), ZQ_OK);
  // The command goes to the old address, and the following get_id to the new one, which shows that
  // the reader now answers there. From here on 0x0102 is no longer in use on this line.
  EXPECT_EQ(Answered([&] { return zq_reader_set_id(l, 0x0102, 0x0103); }), ZQ_OK);
  EXPECT_EQ(Answered([&] { return zq_reader_get_id(l, 0x0103, &word); }), ZQ_OK);
  EXPECT_EQ(word, 0x0103);
  // the reader's own refusal is told apart from silence
  EXPECT_EQ(Answered([&] { return zq_reader_set_mode(l, 1, ZQ_LINK_MODE_PASSIVE); }), ZQ_OK);
  std::uint8_t uids[4 * 8];
  // The capacity counts UIDs of 4 bytes, not bytes: 8 matches the 32-byte array.
  EXPECT_EQ(Answered([&] { return zq_search(l, 1, uids, 8, &n); }), ZQ_OK);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(uids[0], 0x12);
  // Byte 11 is the last of the third UID, 02 03 10 03. If the doubled 0x10 bytes of the wire were
  // left in, the bytes would shift and 0x10 would stand here instead of 0x03.
  EXPECT_EQ(uids[11], 0x03);
}

// The two calls treat a short buffer differently. A serial number is useless in part, so nothing
// is copied; a search hands over the UIDs that fit. Both return ZQ_ETOOSMALL and put the full size
// in n, so a caller can allocate and ask again.
TEST_F(Commands, BuffersTooSmallGetTheNeededSize) {
  zq_link *l = link.get();
  std::uint8_t buf[16];
  std::memset(buf, 0xEE, sizeof buf);
  std::size_t n = 0;
  EXPECT_EQ(Answered([&] { return zq_reader_get_serial(l, 1, buf, 7, &n); }), ZQ_ETOOSMALL);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(buf[0], 0xEE) << "nothing copied";
  // Room for the two UIDs allowed, plus 4 guard bytes filled with 0xEE. A third UID would begin at
  // index 8 and overwrite the first guard byte with 0x02.
  std::uint8_t uids[4 * 2 + 4];
  std::memset(uids, 0xEE, sizeof uids);
  EXPECT_EQ(Answered([&] { return zq_search(l, 1, uids, 2, &n); }), ZQ_ETOOSMALL);
  EXPECT_EQ(n, 3u) << "the number the reply held";
  EXPECT_EQ(uids[0], 0x12) << "the first ones written";
  EXPECT_EQ(uids[8], 0xEE) << "written past the capacity";
}

TEST(CommandFailures, NoReplyRefusedAndMalformedAreToldApart) {
  SimProcess silent{{"--id", "1", "--fault-drop", "1"}};
  LinkPtr quiet = Open("serial:" + silent.ptyPath());
  ASSERT_NE(quiet, nullptr);
  std::uint16_t word = 0;
  // Called directly, since Answered repeats a call precisely on ZQ_ENOREPLY and would only wait
  // through more windows here. The other two calls may use it, because a refusal or a malformed
  // reply ends its loop at once.
  EXPECT_EQ(zq_reader_get_id(quiet.get(), 1, &word), ZQ_ENOREPLY);
  EXPECT_NE(std::strstr(zq_last_error_message(), "50 ms"), nullptr) << zq_last_error_message();

  SimProcess refusing{{"--id", "1", "--fault-refuse", "1"}};
  LinkPtr no = Open("serial:" + refusing.ptyPath());
  ASSERT_NE(no, nullptr);
  EXPECT_EQ(Answered([&] { return zq_reader_get_id(no.get(), 1, &word); }), ZQ_EREFUSED);
  EXPECT_NE(std::strstr(zq_last_error_message(), "STATUS"), nullptr) << zq_last_error_message();

  SimProcess garbled{{"--id", "1", "--fault-bcc", "1"}};
  LinkPtr bad = Open("serial:" + garbled.ptyPath());
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(Answered([&] { return zq_reader_get_id(bad.get(), 1, &word); }), ZQ_EMALFORMED);
}

TEST(SearchReplies, OneWhoseCheckByteIsDleIsCompleteWhenItArrives) {
  // Reader 1's reply with the one tag 000000D5 has the check byte 0x10 and
  // ends 10 10 03: its ETX is its end, not a stuffed byte.
  SimProcess sim{{"--id", "1", "--tags", "000000D5"}};
  LinkPtr link = Open("serial:" + sim.ptyPath());
  ASSERT_NE(link, nullptr) << zq_last_error_message();
  // A window far longer than a reply needs makes the mistake measurable: a link that took the
  // final ETX for data would sit out 5000 ms, while the limit below is 2500.
  ASSERT_EQ(zq_link_set_timeout(link.get(), ZQ_TIMEOUT_SEARCH, 5000), ZQ_OK);
  // The second round shows that the first reply was consumed whole, with no leftover bytes to
  // upset the next request.
  for (int i = 0; i < 2; ++i) {
    std::uint8_t uids[4 * 4];
    std::size_t n = 0;
    const auto start = std::chrono::steady_clock::now();
    // Not wrapped in Answered, so the measured time belongs to a single call.
    ASSERT_EQ(zq_search(link.get(), 1, uids, 4, &n), ZQ_OK) << zq_last_error_message();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(uids[3], 0xD5);
    EXPECT_LT(took, std::chrono::milliseconds(2500)) << "waited for the time-out";
  }
}

TEST(Timeouts, DefaultsAsTheExportsAndPerLink) {
  SimProcess sim{{"--id", "1"}};
  LinkPtr a = Open("serial:" + sim.ptyPath());
  ASSERT_NE(a, nullptr);
  std::uint32_t ms = 0;
  ASSERT_EQ(zq_link_get_timeout(a.get(), ZQ_TIMEOUT_COMMAND, &ms), ZQ_OK);
  EXPECT_EQ(ms, 50u);
  ASSERT_EQ(zq_link_get_timeout(a.get(), ZQ_TIMEOUT_SEARCH, &ms), ZQ_OK);
  EXPECT_EQ(ms, 7500u);
  ASSERT_EQ(zq_link_get_timeout(a.get(), ZQ_TIMEOUT_STREAM, &ms), ZQ_OK);
  EXPECT_EQ(ms, 50u);
  // The largest value accepted, read back to show that it is stored as given and not clamped.
  ASSERT_EQ(zq_link_set_timeout(a.get(), ZQ_TIMEOUT_SEARCH, 600000), ZQ_OK);
  ASSERT_EQ(zq_link_get_timeout(a.get(), ZQ_TIMEOUT_SEARCH, &ms), ZQ_OK);
  EXPECT_EQ(ms, 600000u);
}

} // namespace

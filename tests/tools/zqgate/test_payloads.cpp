// The reads payload is written out by hand for speed: it must stay exactly
// what a json object with the same members renders, escaping included.
#include "payloads.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

using namespace zqgate;

namespace {

// One row of the table. The epoch is missing because kEpoch serves for all rows.
struct ReadsCase {
  const char *name;
  std::string gw, reader;
  std::uint16_t addr;
  std::uint64_t seq;
  std::int64_t epochMs;
  std::vector<TagCount> tags;
};

const std::string kEpoch = "0123456789abcdef";

// Renders the expected text with the library. Its default object keeps members sorted by name, so
// dump() writes "addr" first whatever the order given here, and ReadsPayload has to write that
// same order.
std::string AsJsonObject(const ReadsCase &c) {
  const WallClock::time_point t{std::chrono::milliseconds(c.epochMs)};
  nlohmann::json j{
      {"gw", c.gw},   {"epoch", kEpoch},       {"reader", c.reader},     {"addr", c.addr},
      {"seq", c.seq}, {"ts", IsoUtcMillis(t)}, {"ts_ms", EpochMillis(t)}};
  // Without this a case with no tags would lack the member, as the loop never runs; with it the
  // text holds "tags":[].
  j["tags"] = nlohmann::json::array();
  for (const TagCount &tag : c.tags)
    j["tags"].push_back({{"uid", tag.uid}, {"n", tag.n}});
  return j.dump();
}

// In NamesThatNeedEscaping the literal is split after \xBC because a hex escape takes in every hex
// digit that follows, and "d" is one.
const ReadsCase kCases[] = {
    {"Plain", "dock-a", "line1", 1, 7, 1797502228114, {{"A7D966EB", 3}, {"00C40001", 1}}},
    {"NoTags", "dock-a", "yard", 3, 1, 0, {}},
    {"Extremes",
     "g",
     "r",
     0xFFFF,
     std::numeric_limits<std::uint64_t>::max(),
     -1,
     {{"FFFFFFFF", std::numeric_limits<std::int64_t>::max()}}},
    {"NamesThatNeedEscaping",
     "Tor \"S\xC3\xBC"
     "d\"\\1",
     "tab\there\x01",
     2,
     42,
     1000,
     {{"12345678", 1}}},
};

class ZqgateReadsPayload : public ::testing::TestWithParam<ReadsCase> {};

TEST_P(ZqgateReadsPayload, IsWhatTheJsonObjectRenders) {
  const ReadsCase &c = GetParam();
  const WallClock::time_point t{std::chrono::milliseconds(c.epochMs)};
  EXPECT_EQ(ReadsPayload(c.gw, kEpoch, c.reader, c.addr, c.seq, t, c.tags), AsJsonObject(c));
}

INSTANTIATE_TEST_SUITE_P(Zqgate, ZqgateReadsPayload, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

// Host names to IPv4 text, the one copy both systems use. Only names the
// machine answers itself (dotted quads, /etc/hosts): no query leaves it.
#include "Pccomm.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ResolveCase {
  const char *host;
  bool found;
  const char *ip;
};

class ResolveIPv4Table : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveIPv4Table, DottedQuadOrNothing) {
  const ResolveCase &c = GetParam();
  std::string ip = "untouched";
  EXPECT_EQ(zq83k::net::ResolveIPv4(c.host, ip), c.found) << (c.host ? c.host : "NULL");
  EXPECT_EQ(ip, c.found ? c.ip : "untouched");
}

INSTANTIATE_TEST_SUITE_P(Hosts, ResolveIPv4Table,
                         testing::Values(ResolveCase{"127.0.0.1", true, "127.0.0.1"},
                                         ResolveCase{"localhost", true, "127.0.0.1"},
                                         ResolveCase{"", false, ""},
                                         ResolveCase{nullptr, false, ""}));

} // namespace

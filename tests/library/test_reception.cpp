// Reply reception on a real pseudo-terminal: when it ends, what it returns,
// and that the clock's wrap neither shortens nor stretches it.
#include "Untfunction.h"
#include "pty_peer.h"
#include "thread_cpu.h"
#include "zq83k.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zq83k;
using zqtest::Bytes;
using zqtest::ComOverride;
using zqtest::Hex;
using zqtest::PtyPeer;
using zqtest::ThreadCpuMs;
using Clock = std::chrono::steady_clock;

namespace {

long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

class Reception : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(ZQ_ComInitial(2, 9600), 1); }
  void TearDown() override {
    SetTickSource(nullptr);
    CloseTransport();
  }
  // Sends a request (which also empties the queues) and lets the peer read it.
  void Request() {
    ASSERT_GT(SendToReader(0x03, 1, 0, nullptr), 0);
    peer.readExactly(9);
  }
  PtyPeer peer;
  ComOverride com{2, peer.path()};
  std::uint8_t buf[1024]{};
};

TEST_F(Reception, CompleteReplyEndsAtOnce) {
  Request();
  const auto reply = Bytes("02 00 09 00 01 10 03 00 00 01 0A 03");
  peer.write(reply);
  const auto t = Clock::now();
  const std::int32_t n = ReceiveFrame(buf, sizeof buf, kSearchWait);
  EXPECT_LT(MsSince(t), 1000) << "waited on after a complete reply";
  ASSERT_EQ(n, static_cast<std::int32_t>(reply.size()));
  EXPECT_EQ(Hex({buf, buf + n}), Hex(reply));
  EXPECT_EQ(Connection().keepWaiting, 1);
}

TEST_F(Reception, ReplyArrivingLateInALongWindowIsNoticedWhenItArrives) {
  Request();
  std::thread late([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    peer.write(Bytes("02 00 07 00 05 CE 00"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    peer.write(Bytes("CC 03"));
  });
  const auto t = Clock::now();
  const std::int32_t n = ReceiveFrame(buf, sizeof buf, kSearchWait);
  const long long ms = MsSince(t);
  late.join();
  EXPECT_EQ(n, 9);
  EXPECT_GE(ms, 320);
  EXPECT_LT(ms, 500);
}

TEST_F(Reception, NoReplyEndsAfterOneUnit) {
  Request();
  const auto t = Clock::now();
  EXPECT_EQ(ReceiveFrame(buf, sizeof buf, kCommandWait), 0);
  const long long ms = MsSince(t);
  EXPECT_GE(ms, 50);
  EXPECT_LT(ms, 150);
}

TEST_F(Reception, StuffedEtxIsNotTheEnd) {
  Request();
  peer.write(Bytes("02 00 06 00 01 10 03"));
  const auto t = Clock::now();
  EXPECT_EQ(ReceiveFrame(buf, sizeof buf, kCommandWait), 7);
  EXPECT_GE(MsSince(t), 50) << "took the stuffed 03 for the end";
}

TEST_F(Reception, ReplyWithBccDleIsReturnedWholeAfterTheWindow) {
  Request();
  const auto reply = Bytes("02 00 07 00 00 17 00 10 10 03");
  peer.write(reply);
  const auto t = Clock::now();
  const std::int32_t n = ReceiveFrame(buf, sizeof buf, kCommandWait);
  EXPECT_GE(MsSince(t), 50);
  ASSERT_EQ(n, static_cast<std::int32_t>(reply.size()));
  std::int32_t a = -1;
  std::uint8_t c = 0, s = 9;
  std::uint8_t data[1024];
  EXPECT_EQ(ParseReply(&a, &c, &s, n, buf, data), 0);
  EXPECT_EQ(c, 0x17);
  EXPECT_EQ(s, 0);
}

TEST_F(Reception, FrameWaitsOutNoiseButTextEndsAtAnyEtx) {
  Request();
  peer.write(Bytes("41 42 03 43"));
  auto t = Clock::now();
  EXPECT_EQ(ReceiveFrame(buf, sizeof buf, kCommandWait), 4);
  EXPECT_GE(MsSince(t), 50);

  Request();
  peer.write(Bytes("41 42 03 43"));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  t = Clock::now();
  EXPECT_EQ(ReceiveText(buf, sizeof buf, kSearchWait), 4);
  EXPECT_LT(MsSince(t), 1000) << "an ETX anywhere ends text reception";
}

TEST_F(Reception, FullBufferEndsReception) {
  Request();
  peer.write(Bytes("02 41 42 43 44 45 46 47"));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto t = Clock::now();
  EXPECT_EQ(ReceiveFrame(buf, 5, kSearchWait), 5);
  EXPECT_LT(MsSince(t), 1000);
}

TEST_F(Reception, ZeroTimeoutReadsAndReturns) {
  Request();
  const auto t = Clock::now();
  EXPECT_EQ(ReceiveFrame(buf, sizeof buf, 0), 0);
  EXPECT_LT(MsSince(t), 50);
}

// A tick that sits just below the 32-bit wrap when reception starts.
std::uint32_t g_tickBase = 0;
Clock::time_point g_tickEpoch;
std::uint32_t WrappingTick() {
  return g_tickBase + static_cast<std::uint32_t>(MsSince(g_tickEpoch));
}

TEST_F(Reception, TickWrapNeitherShortensNorStretches) {
  for (std::uint32_t before : {10u, 30u, 49u}) {
    SCOPED_TRACE(before);
    Request();
    g_tickEpoch = Clock::now();
    g_tickBase = 0xFFFFFFFFu - before + 1; // wraps `before` ms into the reception
    SetTickSource(WrappingTick);
    const auto t = Clock::now();
    EXPECT_EQ(ReceiveFrame(buf, sizeof buf, kCommandWait), 0);
    const long long ms = MsSince(t);
    SetTickSource(nullptr);
    EXPECT_GE(ms, 50);
    EXPECT_LT(ms, 150);
  }
}

// The reader's side gone (a pulled USB adapter looks the same to the
// kernel): every wait and read on the line answers at once with nothing.
// Reception must neither spin on that nor end a window early for the
// exports, whose callers poll in loops and read "no reply" off the time a
// call took.
TEST_F(Reception, HungUpLineSleepsOutTheWindowWithoutSpinning) {
  peer.hangUp();
  EXPECT_FALSE(Connection().lineHungUp) << "nothing has looked at the line yet";
  const auto t = Clock::now();
  const long long cpu = ThreadCpuMs();
  for (int i = 0; i < 8; ++i) {
    const auto call = Clock::now();
    EXPECT_EQ(ReceiveFrame(buf, sizeof buf, kCommandWait), 0);
    EXPECT_GE(MsSince(call), 45) << "call " << i << " ended its window early";
    EXPECT_EQ(ReceiveText(buf, sizeof buf, 0), 0);
  }
  const long long wall = MsSince(t);
  const long long used = ThreadCpuMs() - cpu;
  EXPECT_LT(used * 4, wall) << used << " ms of CPU in " << wall << " ms: reception spun";
  EXPECT_TRUE(Connection().lineHungUp);
  EXPECT_EQ(Connection().keepWaiting, 1);
}

TEST_F(Reception, HungUpLineCanEndReceptionAtOnce) {
  peer.hangUp();
  const auto t = Clock::now();
  EXPECT_EQ(ReceiveFrame(buf, sizeof buf, kSearchWait, OnHangUp::ReturnAtOnce), 0);
  EXPECT_LT(MsSince(t), 1000) << "waited on a line that has hung up";
  EXPECT_TRUE(Connection().lineHungUp);
  EXPECT_EQ(Connection().keepWaiting, 1);
  // A new opening starts with a line that has not hung up.
  PtyPeer other;
  ComOverride again(2, other.path());
  ASSERT_EQ(ZQ_ComInitial(2, 9600), 1);
  EXPECT_FALSE(Connection().lineHungUp);
  EXPECT_EQ(ReceiveFrame(buf, sizeof buf, kCommandWait, OnHangUp::ReturnAtOnce), 0);
  EXPECT_FALSE(Connection().lineHungUp) << "an idle line taken for a hung-up one";
}

TEST(ReceptionWithoutTransport, WaitsOutTheWindowAndReturnsNothing) {
  CloseTransport();
  std::uint8_t b[16];
  const auto t = Clock::now();
  EXPECT_EQ(ReceiveFrame(b, sizeof b, kCommandWait), 0);
  EXPECT_GE(MsSince(t), 50);
}

} // namespace

// The socket table against real loopback listeners.
#include "Untfunction.h"
#include "pty_peer.h"
#include "tcp_peer.h"
#include "zq83k.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zq83k;
using zqtest::Bytes;
using zqtest::Hex;
using zqtest::TcpPeer;
using namespace std::chrono_literals;

namespace {

// The bytes that send() below puts on the wire: command 0xCF, address 1 and no data.
const auto kRequest = Bytes("02 00 06 00 01 CF C8 03");

class Network : public ::testing::Test {
protected:
  void SetUp() override {
    // Opening with port 0 creates the table and sets its port to the default, so the peer's port
    // must be stored afterwards.
    ASSERT_EQ(ZQ_ComInitial(0, 0), 1);
    ASSERT_EQ(ZQ_SetSocketPort(peer.port()), 1);
  }
  void TearDown() override { CloseTransport(); }
  // Valid only while the table exists; after closing, the pointer is null.
  SocketTable &table() { return *Connection().socketTable; }
  // Returns the number of bytes sent, or 0 while the host is not connected.
  std::int32_t send(const char *ip) {
    return SendToHost(0xCF, ip, 0, nullptr);
  }
  // Sends until the connection is established (the first send only starts it).
  std::int32_t sendWhenUp(const char *ip) {
    // Tries for about half a second. It stops at the first send that goes out, so the peer
    // receives the request exactly once; a result of 0 means the connection never came up.
    std::int32_t r = 0;
    for (int i = 0; i < 100 && r <= 0; ++i) {
      r = send(ip);
      if (r <= 0) std::this_thread::sleep_for(5ms);
    }
    return r;
  }
  TcpPeer peer;
};

TEST_F(Network, FirstSendStartsTheConnectionAndSendsNothing) {
  EXPECT_EQ(table().Port(), peer.port());
  EXPECT_EQ(send("127.0.0.1"), 0);
  EXPECT_EQ(table().Used(), 1);
  EXPECT_EQ(table().CurrentSlot(), 0);
  std::uint8_t b[16];
  // Receiving while the connection is still being set up must give 0 at once and not an error.
  EXPECT_EQ(table().NetReceive(b, sizeof b), 0);
  ASSERT_TRUE(peer.accept());
  EXPECT_TRUE(peer.read(50ms).empty()) << "first send put bytes on the wire";
}

TEST_F(Network, LaterSendsUseTheSameSlotAndReachThePeer) {
  send("127.0.0.1");
  ASSERT_TRUE(peer.accept());
  EXPECT_EQ(sendWhenUp("127.0.0.1"), static_cast<std::int32_t>(kRequest.size()));
  EXPECT_EQ(table().Used(), 1);
  EXPECT_EQ(table().StateOf(0), SocketState::Established);
  EXPECT_EQ(Hex(peer.read()), Hex(kRequest));

  const auto reply = Bytes("02 00 0B 00 01 CF 00 11 22 33 44 C6 03");
  peer.write(reply);
  std::uint8_t b[64];
  // The receive names no host: it reads the slot that the last send made current.
  EXPECT_EQ(ReceiveFrame(b, sizeof b, kCommandWait), static_cast<std::int32_t>(reply.size()));
}

TEST_F(Network, NewPortAppliesOnlyToNewAddresses) {
  TcpPeer second("127.0.0.2");
  send("127.0.0.1");
  ASSERT_EQ(ZQ_SetSocketPort(second.port()), 1);
  // Slot 0 already exists for this address and keeps the port it was created with; only the new
  // address picks up the changed one.
  send("127.0.0.1");
  send("127.0.0.2");
  EXPECT_EQ(table().Used(), 2);
  EXPECT_EQ(table().PortOf(0), peer.port());
  EXPECT_EQ(table().PortOf(1), second.port());
  EXPECT_TRUE(second.accept());
  EXPECT_EQ(sendWhenUp("127.0.0.2"), static_cast<std::int32_t>(kRequest.size()));
  EXPECT_EQ(table().CurrentSlot(), 1);
}

TEST_F(Network, AddressTextsAreComparedByteForByte) {
  send("127.0.0.1");
  // The trailing space makes this a different text, so it takes a second slot.
  send("127.0.0.1 ");
  EXPECT_EQ(table().Used(), 2);
}

TEST_F(Network, ReopeningResetsThePortAndSlots) {
  send("127.0.0.1");
  // Opens again without closing first, which must discard the old slots and the stored port.
  ASSERT_EQ(ZQ_ComInitial(0, 0), 1);
  EXPECT_EQ(table().Port(), kDefaultTcpPort);
  EXPECT_EQ(table().Used(), 0);
  EXPECT_EQ(table().CurrentSlot(), -1);
}

TEST_F(Network, PeerCloseMakesLaterSendsReturnZeroAndTheProcessLives) {
  // a default SIGPIPE disposition would kill the process on a send to a
  // closed connection
  const auto old = std::signal(SIGPIPE, SIG_DFL);
  send("127.0.0.1");
  ASSERT_TRUE(peer.accept());
  ASSERT_GT(sendWhenUp("127.0.0.1"), 0);
  peer.closeClient();
  std::this_thread::sleep_for(20ms);
  // The first send after the close may be the one that discovers it, yet it too must return 0, as
  // must the repeats.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(send("127.0.0.1"), 0);
  EXPECT_EQ(table().StateOf(0), SocketState::NotConnected);
  std::uint8_t b[16];
  EXPECT_EQ(table().NetReceive(b, sizeof b), 0);
  // The disposition applies to the whole process, so it is put back for the tests that follow.
  std::signal(SIGPIPE, old);
}

TEST_F(Network, ReplyThenCloseIsStillRead) {
  send("127.0.0.1");
  ASSERT_TRUE(peer.accept());
  ASSERT_GT(sendWhenUp("127.0.0.1"), 0);
  EXPECT_EQ(Hex(peer.read()), Hex(kRequest));
  const auto reply = Bytes("02 00 07 00 01 CF 00 C9 03");
  peer.write(reply);
  // The reply is already queued when the close arrives, so the receiver must read the waiting
  // bytes before it treats the connection as ended.
  peer.closeClient();
  std::uint8_t b[64];
  EXPECT_EQ(ReceiveFrame(b, sizeof b, kCommandWait), static_cast<std::int32_t>(reply.size()));
}

TEST_F(Network, RefusedConnectionStaysNotConnected) {
  // a port that is bound but not listening refuses connections
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in the address is 0, so the system picks a free one, and getsockname() then tells
  // which. The socket stays open until the end so that nobody else can listen on that port.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  ASSERT_EQ(ZQ_SetSocketPort(ntohs(a.sin_port)), 1);
  send("127.0.0.1");
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(send("127.0.0.1"), 0);
  EXPECT_EQ(table().StateOf(0), SocketState::NotConnected);
  close(s);
}

TEST_F(Network, BadAddressTextFillsASlotThatNeverConnects) {
  EXPECT_EQ(send("reader.local"), 0);
  EXPECT_EQ(send(""), 0);
  EXPECT_EQ(table().Used(), 2);
  EXPECT_EQ(send("reader.local"), 0);
  EXPECT_EQ(table().Used(), 2);
  const std::string tooLong(200, '1');
  // A text of 200 characters is refused before it takes a slot, unlike the short bad texts above,
  // which are stored and found again.
  EXPECT_EQ(send(tooLong.c_str()), 0);
  EXPECT_EQ(table().Used(), 2);
}

TEST_F(Network, TheTwoHundredAndFirstAddressIsRefused) {
  for (int i = 0; i < kMaxSockets; ++i) {
    const std::string ip = "127.0.1." + std::to_string(i);
    ASSERT_EQ(send(ip.c_str()), 0);
  }
  ASSERT_EQ(table().Used(), kMaxSockets);
  ASSERT_EQ(table().CurrentSlot(), kMaxSockets - 1);
  EXPECT_EQ(send("127.0.2.1"), 0);
  EXPECT_EQ(table().Used(), kMaxSockets);
  // A refused address must leave the current slot as it was, or the next receive would read a
  // different host.
  EXPECT_EQ(table().CurrentSlot(), kMaxSockets - 1);
  // an address already in the table still works
  send("127.0.1.7");
  EXPECT_EQ(table().CurrentSlot(), 7);
}

TEST_F(Network, ReceiveTakesAtMostItsCapacity) {
  send("127.0.0.1");
  ASSERT_TRUE(peer.accept());
  ASSERT_GT(sendWhenUp("127.0.0.1"), 0);
  peer.write(Bytes("01 02 03 04 05 06 07"));
  std::this_thread::sleep_for(20ms);
  std::uint8_t b[8];
  EXPECT_EQ(table().NetReceive(b, 5), 5);
  // The two bytes that did not fit stay queued in the socket for the next call.
  EXPECT_EQ(table().NetReceive(b, 5), 2);
}

// Does not use the fixture, whose SetUp() would create the table. The second half repeats the
// check after an open and close, where the pointer must be null again.
TEST(NetworkWithoutTable, EverythingFindsNoTable) {
  CloseTransport();
  EXPECT_EQ(SendToHost(0xCF, "127.0.0.1", 0, nullptr), 0);
  EXPECT_EQ(ZQ_SetSocketPort(7000), 0);
  std::uint8_t b[8];
  EXPECT_EQ(ReceiveFrame(b, sizeof b, 0), 0);
  ASSERT_EQ(ZQ_ComInitial(0, 0), 1);
  EXPECT_EQ(ZQ_ComFree(), 1);
  EXPECT_EQ(Connection().socketTable, nullptr);
  EXPECT_EQ(SendToHost(0xCF, "127.0.0.1", 0, nullptr), 0);
}

} // namespace

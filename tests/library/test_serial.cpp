// The serial transport and the connection state over a real
// pseudo-terminal.
#include "Untfunction.h"
#include "pty_peer.h"
#include "zq83k.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zq83k;
using zqtest::Bytes;
using zqtest::ComOverride;
using zqtest::Hex;
using zqtest::PtyPeer;

namespace {

// Tests reach the pseudo-terminal as port 3. peer is declared before com because com takes its
// path on construction. Opening is left to each test, since many of them check the opening itself;
// TearDown closes what a test left open before com and peer are destroyed.
class Serial : public ::testing::Test {
protected:
  void TearDown() override { CloseTransport(); }
  PtyPeer peer;
  ComOverride com{3, peer.path()};
};

TEST(SerialName, ComesFromEnvironmentOrTtyS) {
  char name[64];
  // Any value already set in the environment would win over the default name. Without one, port 7
  // gives ttyS6, because ports count from 1 and the kernel's devices from 0.
  unsetenv("ZQ83K_COM7");
  ASSERT_TRUE(SerialDeviceName(7, name, sizeof name));
  EXPECT_STREQ(name, "/dev/ttyS6");
  {
    ComOverride o(7, "/dev/ttyUSB0");
    ASSERT_TRUE(SerialDeviceName(7, name, sizeof name));
    EXPECT_STREQ(name, "/dev/ttyUSB0");
  }
  // Ports below 1 have no device: by the same subtraction port 0 would become ttyS-1.
  EXPECT_FALSE(SerialDeviceName(-1, name, sizeof name));
  EXPECT_FALSE(SerialDeviceName(0, name, sizeof name));
}

// Two ways to fail: port -1 has no device name at all, while port 9 has a name that leads to no
// file. Both return 0 and leave no transport behind.
TEST(SerialName, NegativeOrMissingPortFailsToOpen) {
  EXPECT_EQ(ZQ_ComInitial(-1, 9600), 0);
  ComOverride o(9, "/nonexistent/tty");
  EXPECT_EQ(ZQ_ComInitial(9, 9600), 0);
  EXPECT_EQ(Connection().transportKind, TransportKind::None);
}

TEST_F(Serial, OpensAtStandardAndArbitraryRates) {
  // Linux's termios has no B constant for 14400 and 28800, so these two cannot be set by picking a
  // standard speed. Each round also reopens the port that the round before left open.
  for (int baud : {9600, 19200, 115200, 14400, 28800}) {
    SCOPED_TRACE(baud);
    EXPECT_EQ(ZQ_ComInitial(3, baud), 1);
    EXPECT_EQ(Connection().transportKind, TransportKind::Serial);
  }
  EXPECT_EQ(ZQ_ComInitial(3, 0), 0) << "a rate of 0 is refused";
  // The connection at 28800 from the last round is gone too: a failed opening does not keep the
  // earlier one.
  EXPECT_EQ(Connection().transportKind, TransportKind::None);
}

// ZQ_ComInitial has to let go of the port it holds to get it again, since a plain SerialOpen on a
// held port is refused as Busy (see the next test).
TEST_F(Serial, ReopeningTheHeldPortSucceeds) {
  ASSERT_EQ(ZQ_ComInitial(3, 9600), 1);
  EXPECT_EQ(ZQ_ComInitial(3, 9600), 1);
}

TEST_F(Serial, SecondOpenerIsRefusedInThisAndAnotherProcess) {
  ASSERT_EQ(ZQ_ComInitial(3, 9600), 1);
  SerialOpenError why{};
  // SerialOpen is called directly because ZQ_ComInitial would replace the held connection instead
  // of competing with it.
  EXPECT_EQ(SerialOpen(3, 9600, &why), kNoSerial);
  EXPECT_EQ(why, SerialOpenError::Busy);

  const pid_t child = fork();
  // The child starts with a copy of the parent's connection, but the parent still holds the port,
  // so opening must fail. The answer travels as the exit status, 0 for refused. _exit keeps the
  // child from running the rest of the tests and the parent's cleanup.
  if (child == 0) _exit(ZQ_ComInitial(3, 9600) == 0 ? 0 : 1);
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "other process opened it";
}

TEST_F(Serial, BytesPassUnchangedBothWays) {
  ASSERT_EQ(ZQ_ComInitial(3, 19200), 1);
  // bytes a cooked terminal would translate or swallow
  const auto raw = Bytes("02 0D 0A 11 13 7F 03 1A 04 FF 00 10");
  ASSERT_EQ(SerialWrite(Connection().serialHandle, raw.data(), static_cast<int>(raw.size())),
            static_cast<int>(raw.size()));
  EXPECT_EQ(Hex(peer.readExactly(raw.size())), Hex(raw));

  peer.write(raw);
  std::uint8_t got[64];
  // The seventh byte is 03, an ETX, yet all 12 bytes are expected back, including the five behind
  // it.
  ASSERT_EQ(ReceiveText(got, sizeof got, 1), static_cast<int>(raw.size()));
  EXPECT_EQ(Hex({got, got + raw.size()}), Hex(raw));
}

TEST_F(Serial, BytesPendingBeforeARequestAreDiscarded) {
  ASSERT_EQ(ZQ_ComInitial(3, 9600), 1);
  peer.write(Bytes("41 42 43 44"));
  // Gives the four bytes time to reach the input queue; otherwise they could arrive after the
  // request has emptied it.
  usleep(20000);
  ASSERT_EQ(SendToReader(0x03, 1, 0, nullptr), 9);
  // The command byte 03 is sent as 10 03, so an eight-byte frame takes nine on the wire. 04 is the
  // XOR of 00 06 00 01 03, taken without the inserted 10.
  EXPECT_EQ(Hex(peer.readExactly(9)), "02 00 06 00 01 10 03 04 03");
  std::uint8_t got[16];
  EXPECT_EQ(SerialRead(Connection().serialHandle, got, sizeof got), 0);
}

TEST_F(Serial, ReadTakesAtMostTheCapacity) {
  ASSERT_EQ(ZQ_ComInitial(3, 9600), 1);
  peer.write(Bytes("01 02 03 04 05 06"));
  usleep(20000);
  std::uint8_t got[4];
  // Bytes beyond the capacity stay queued for the next call: six bytes come as 4, then 2, and then
  // 0 for an empty line.
  EXPECT_EQ(SerialRead(Connection().serialHandle, got, 4), 4);
  EXPECT_EQ(SerialRead(Connection().serialHandle, got, 4), 2);
  EXPECT_EQ(SerialRead(Connection().serialHandle, got, 4), 0);
}

TEST_F(Serial, FreeClosesAndCommandsFailAtOnce) {
  ASSERT_EQ(ZQ_ComInitial(3, 9600), 1);
  EXPECT_EQ(ZQ_ComFree(), 1);
  EXPECT_EQ(Connection().transportKind, TransportKind::None);
  // Freeing with nothing open also counts as success, so callers need not track whether they are
  // connected.
  EXPECT_EQ(ZQ_ComFree(), 1);
  EXPECT_EQ(SendToReader(0x03, 0, 0, nullptr), -1);
  // free really released it: the port can be opened again
  EXPECT_EQ(ZQ_ComInitial(3, 9600), 1);
}

TEST_F(Serial, CloseLeavesTheTerminalOpenToOthers) {
  ASSERT_EQ(ZQ_ComInitial(3, 9600), 1);
  ZQ_ComFree();
  // the peer still holds the terminal; an exclusive mark left behind would
  // refuse every later unprivileged opener
  const int fd = open(peer.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  int exclusive = -1;
  // The open above does not prove enough when the tests run as root, which may open a marked
  // terminal, so the mark itself is read.
  ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  close(fd);
}

TEST_F(Serial, HangUpIsReportedAtOnceAndOnlyWhenItHappened) {
  ASSERT_EQ(ZQ_ComInitial(3, 9600), 1);
  const SerialHandle h = Connection().serialHandle;
  EXPECT_FALSE(SerialHungUp(h));
  EXPECT_EQ(SerialWait(h, 50), SerialWaitResult::TimedOut);
  peer.write(Bytes("41"));
  EXPECT_EQ(SerialWait(h, 1000), SerialWaitResult::Ready);
  EXPECT_FALSE(SerialHungUp(h)) << "bytes waiting are read first";

  peer.hangUp();
  // The byte 41 was never read, and the hang-up is reported all the same.
  EXPECT_TRUE(SerialHungUp(h));
  const auto t = std::chrono::steady_clock::now();
  EXPECT_EQ(SerialWait(h, 2000), SerialWaitResult::HungUp);
  // Half of the 2000 ms window: a wait that merely ran out could not pass.
  EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::milliseconds(1000));
  // A request on the lost line fails, and says why to whoever can ask.
  EXPECT_EQ(SendToReader(0x03, 1, 0, nullptr), -1);
  EXPECT_TRUE(Connection().lineHungUp);
  EXPECT_EQ(ZQ_ComFree(), 1);
  EXPECT_FALSE(Connection().lineHungUp);
  EXPECT_FALSE(SerialHungUp(kNoSerial));
}

// Whether the terminal at path carries the exclusive mark, asked through a
// descriptor of its own (root passes through the mark, as the tests may run).
int ExclusiveMark(const std::string &path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  // EBUSY is how the kernel turns away an unprivileged open of a marked terminal, so it counts as
  // marked. -1 means the mark could not be found out and matches neither expected value.
  if (fd < 0) return errno == EBUSY ? 1 : -1;
  int exclusive = -1;
  if (ioctl(fd, TIOCGEXCL, &exclusive) != 0) exclusive = -1;
  close(fd);
  return exclusive;
}

TEST_F(Serial, FailedOpenLeavesNoExclusiveMark) {
  // Settings the terminal refuses fail the open after the mark was set.
  for (int baud : {0, -9600}) {
    SCOPED_TRACE(baud);
    SerialOpenError why{};
    EXPECT_EQ(SerialOpen(3, baud, &why), kNoSerial);
    EXPECT_EQ(why, SerialOpenError::Refused);
    EXPECT_EQ(ExclusiveMark(peer.path()), 0) << "the failed open left the terminal locked";
    EXPECT_EQ(ZQ_ComInitial(3, baud), 0);
    EXPECT_EQ(ExclusiveMark(peer.path()), 0);
  }
  // and the port opens normally afterwards
  EXPECT_EQ(ZQ_ComInitial(3, 9600), 1);
  // Also shows that ExclusiveMark can see a mark, which gives the zeros above their meaning.
  EXPECT_EQ(ExclusiveMark(peer.path()), 1);
}

TEST_F(Serial, ChildClosingAfterForkLeavesTheParentsMark) {
  ASSERT_EQ(ZQ_ComInitial(3, 9600), 1);
  // The handle is the file descriptor here. The parent queries its own descriptor, as opening
  // another could be refused by the very mark under test.
  const int fd = static_cast<int>(Connection().serialHandle);
  const pid_t child = fork();
  if (child == 0) {
    // the child inherited the open port; what it closes is its own copy
    ZQ_ComFree();
    _exit(0);
  }
  int status = -1;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  int exclusive = -1;
  // The mark belongs to the terminal and not to a descriptor, so clearing it in the child would
  // clear it for the parent as well.
  ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1) << "the child unlocked the terminal its parent uses";
  EXPECT_EQ(SerialOpen(3, 9600), kNoSerial) << "a second opener got in";
  // the parent's own close still clears it
  ZQ_ComFree();
  EXPECT_EQ(ExclusiveMark(peer.path()), 0);
}

TEST_F(Serial, HandleRules) {
  std::uint8_t b[1] = {0};
  EXPECT_EQ(SerialWrite(kNoSerial, b, 1), -1);
  // A read without a port gives 0, the same as a silent line, whereas write and close report -1.
  EXPECT_EQ(SerialRead(kNoSerial, b, 1), 0);
  EXPECT_EQ(SerialClose(kInvalidSerial), -1);
}

TEST_F(Serial, EncryptModeChangesNothingOnTheWire) {
  ASSERT_EQ(ZQ_ComInitial(3, 9600), 1);
  ZQ_SetComEncryptMode(1);
  ASSERT_EQ(SendToReader(0x03, 1, 0, nullptr), 9);
  // The same nine bytes that BytesPendingBeforeARequestAreDiscarded expects with the mode left
  // alone.
  EXPECT_EQ(Hex(peer.readExactly(9)), "02 00 06 00 01 10 03 04 03");
  EXPECT_EQ(ZQ_GetDLLVersion(), 4);
}

TEST_F(Serial, OpeningSerialReleasesTheSocketTable) {
  // Port 0 selects the network transport, where a rate of 0 is accepted although a serial port
  // refuses it.
  ASSERT_EQ(ZQ_ComInitial(0, 0), 1);
  ASSERT_NE(Connection().socketTable, nullptr);
  ASSERT_EQ(ZQ_ComInitial(3, 9600), 1);
  EXPECT_EQ(Connection().socketTable, nullptr);
  EXPECT_EQ(Connection().transportKind, TransportKind::Serial);
  ASSERT_EQ(ZQ_ComInitial(0, 9600), 1);
  EXPECT_EQ(Connection().serialHandle, kNoSerial) << "serial port left open under Network";
  // and the port is free for another opener
  const SerialHandle h = SerialOpen(3, 9600);
  EXPECT_NE(h, kNoSerial);
  SerialClose(h);
}

} // namespace

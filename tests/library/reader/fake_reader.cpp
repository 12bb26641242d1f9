/*
 * Plays the far side of one exchange: a thread reads a request, keeps its bytes and writes the
 * scripted reply. The pseudo-terminal and TCP variants supply only the read and write functions.
 * The thread fills request_, so it is read only after a join. The peer is held by reference and
 * must outlive the answer object.
 */
#include "fake_reader.h"

#include <poll.h>
#include <unistd.h>

namespace readertest {

long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// When the limit passes or the read fails, returns whatever has arrived, perhaps nothing or half a
// frame.
ByteVec ReadRequest(int fd, std::chrono::milliseconds limit) {
  ByteVec got;
  bool escaped = false;
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd p{fd, POLLIN, 0};
    // The remaining time is cut to whole milliseconds; adding one avoids zero-wait polls in the
    // last fraction.
    if (poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
    // One byte at a time: a request is short, and nothing after its ETX may
    // be taken from the line.
    std::uint8_t b = 0;
    if (::read(fd, &b, 1) != 1) break;
    got.push_back(b);
    if (got.size() == 1) continue;
    if (escaped) {
      // The byte after 0x10 is data, so in 10 03 04 03 only the last 03 ends the request.
      escaped = false;
    } else if (b == 0x10) {
      escaped = true;
    } else if (b == 0x03 && got.front() == 0x02) {
      break;
    }
  }
  return got;
}

ScriptedAnswer::ScriptedAnswer(ReadFn read, WriteFn write, ByteVec reply)
    : thread_([this, read = std::move(read), write = std::move(write), reply = std::move(reply)] {
        request_ = read();
        if (!request_.empty() && !reply.empty()) write(reply);
      }) {}

// The thread uses this object, and destroying a std::thread that is still joinable ends the
// program.
ScriptedAnswer::~ScriptedAnswer() {
  if (thread_.joinable()) thread_.join();
}

const ByteVec &ScriptedAnswer::request() {
  if (thread_.joinable()) thread_.join();
  return request_;
}

PtyAnswer::PtyAnswer(const zqtest::PtyPeer &peer, ByteVec reply)
    : ScriptedAnswer([&peer] { return ReadRequest(peer.masterFd()); },
                     [&peer](const ByteVec &bytes) { peer.write(bytes); }, std::move(reply)) {}

TcpAnswer::TcpAnswer(const zqtest::TcpPeer &peer, ByteVec reply)
    : ScriptedAnswer(
          [&peer] {
            ByteVec request;
            const auto end = Clock::now() + std::chrono::seconds(3);
            while (request.empty() && Clock::now() < end) {
              request = peer.read(std::chrono::milliseconds(10), std::chrono::milliseconds(200));
              // Keeps the loop from spinning when a read comes back empty at once.
              if (request.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return request;
          },
          [&peer](const ByteVec &bytes) { peer.write(bytes); }, std::move(reply)) {}

} // namespace readertest

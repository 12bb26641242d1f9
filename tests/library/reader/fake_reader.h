// A reader on the far end of a pseudo-terminal or a loopback connection that
// answers one request with scripted bytes, recording what it was sent.
#pragma once

#include "pty_peer.h"
#include "reader_wire.h"
#include "tcp_peer.h"

#include <chrono>
#include <functional>
#include <thread>

namespace readertest {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t);

// Reads one request frame from fd (up to its unstuffed ETX, or until limit).
ByteVec ReadRequest(int fd, std::chrono::milliseconds limit = std::chrono::seconds(3));

// On its own thread: reads the next request and answers it with reply (or
// with nothing when reply is empty).
class ScriptedAnswer {
public:
  using ReadFn = std::function<ByteVec()>;
  using WriteFn = std::function<void(const ByteVec &)>;
  ScriptedAnswer(ReadFn read, WriteFn write, ByteVec reply);
  ~ScriptedAnswer();
  ScriptedAnswer(const ScriptedAnswer &) = delete;
  ScriptedAnswer &operator=(const ScriptedAnswer &) = delete;
  // Waits for the exchange to finish; the request's wire bytes.
  const ByteVec &request();

private:
  ByteVec request_;
  std::thread thread_;
};

class PtyAnswer : public ScriptedAnswer {
public:
  PtyAnswer(const zqtest::PtyPeer &peer, ByteVec reply);
};

// On a connection the peer has accepted.
class TcpAnswer : public ScriptedAnswer {
public:
  TcpAnswer(const zqtest::TcpPeer &peer, ByteVec reply);
};

} // namespace readertest

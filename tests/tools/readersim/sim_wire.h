// Test-side access to readersim's wire: the terminal side of its line opened
// raw, a plain TCP client, and cutting what arrives into frames and records.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// One read's bytes and when they came.
struct Arrival {
  Clock::time_point at;
  Bytes bytes;
};

// A byte pipe to readersim: the terminal side of its pty, or a TCP client.
class SimWire {
public:
  static SimWire Terminal(const std::string &path);
  static SimWire Tcp(std::uint16_t port);
  SimWire(SimWire &&other) noexcept;
  SimWire &operator=(SimWire &&) = delete;
  SimWire(const SimWire &) = delete;
  ~SimWire();

  void write(const Bytes &bytes) const;
  // Everything that arrives within span.
  std::vector<Arrival> readFor(std::chrono::milliseconds span) const;
  // Reads until a whole frame (STX .. unstuffed ETX) has arrived or limit passes.
  Bytes readFrame(std::chrono::milliseconds limit = std::chrono::seconds(2)) const;
  // True when the peer closed the connection within limit.
  bool closedWithin(std::chrono::milliseconds limit) const;
  int fd() const { return fd_; }

private:
  explicit SimWire(int fd) : fd_(fd) {}
  int fd_ = -1;
};

Bytes Joined(const std::vector<Arrival> &arrivals);

// Cuts a byte stream into frames, walking the stuffing; bytes outside
// frames are dropped.
std::vector<Bytes> CutFrames(const Bytes &stream);
// Cuts an ASCII record stream at every STX ... ETX.
std::vector<Bytes> CutRecords(const Bytes &stream);

struct Parsed {
  int address = -1;
  std::uint8_t command = 0;
  std::uint8_t status = 0;
  Bytes data;
};
// The library's own ParseReply on a wire frame; empty when it rejects it.
std::optional<Parsed> Parse(const Bytes &wire);
// A request in wire form, made by the library's own BuildRequest.
Bytes Request(std::uint8_t command, std::uint16_t address, const Bytes &data = {});

} // namespace simtest

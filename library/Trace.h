// Frame trace: every frame a link sends and every run of bytes it receives,
// handed to a caller's callback and/or written as a hex dump where the
// environment's ZQ83K_TRACE says (stderr, or a file path).
//
// Off is the common case and must cost nothing: the link asks Active(), one
// test of a flag, before building anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zq83k {

enum class TraceDirection : std::uint8_t { Sent = 0, Received = 1 };

using TraceCallback = void (*)(void *user, int direction, const std::uint8_t *bytes,
                               std::size_t length, std::int64_t timeUs);

class Trace {
public:
  Trace() = default;
  ~Trace();
  Trace(const Trace &) = delete;
  Trace &operator=(const Trace &) = delete;

  // Reads ZQ83K_TRACE again (at every open, so a test or a technician can
  // switch it without restarting the caller).
  void ReadEnvironment();
  void SetCallback(TraceCallback fn, void *user);
  // The name the dump shows before each line ("COM1 (/dev/ttyS0)").
  void SetLabel(std::string label) { label_ = std::move(label); }

  bool Active() const { return active_; }
  void Record(TraceDirection direction, const std::uint8_t *bytes, std::size_t length) const;

  // One dump line: "12:34:56.789 COM1 [02 00 06 ...]" (sent) or "<...>"
  // (received); timeUs since 1970 UTC.
  static std::string DumpLine(const std::string &label, TraceDirection direction,
                              const std::uint8_t *bytes, std::size_t length, std::int64_t timeUs);

private:
  void CloseDump();
  void Update() { active_ = fn_ != nullptr || dump_ != nullptr; }

  bool active_ = false;
  TraceCallback fn_ = nullptr;
  void *user_ = nullptr;
  std::FILE *dump_ = nullptr;
  bool ownsDump_ = false;
  std::string label_;
};

} // namespace zq83k

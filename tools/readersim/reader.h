// One simulated reader: its identity, its parameter block and how it answers
// each command.
#pragma once

#include "wire_units.h"

#include "Untfunction.h"
#include "Untreader.h"

#include <array>
#include <string>

namespace readersim {

// The codes the library sends; the simulator answers each with the same code.
namespace cmd {
using enum zq83k::Command;
} // namespace cmd

// The most a host takes in one reply frame, stuffed, and the most UIDs such
// a frame carries (its DATA is at most 4087 bytes).
inline constexpr std::size_t kHostFrameArea = zq83k::kWorkArea;
inline constexpr std::size_t kMaxSearchUids = (kHostFrameArea - 9) / 4;

inline constexpr std::uint8_t kAccepted = 0;
inline constexpr std::uint8_t kRefused = 1;

enum class WorkMode : std::uint8_t { AsciiActive = 0, ProtocolActive = 1, Passive = 2 };

struct ReaderSettings {
  std::uint8_t workMode = 2;
  std::uint8_t interval = 5; // units of 100 ms
  std::uint8_t power = 30;
};

class Reader {
public:
  static constexpr std::size_t kParamBlockSize = 12;
  static constexpr std::size_t kParamWorkMode = 0;
  static constexpr std::size_t kParamInterval = 5;
  static constexpr std::size_t kParamPower = 7;
  static constexpr std::uint8_t kMaxPower = 63;

  Reader(std::uint16_t id, const ReaderSettings &settings);

  // The reply to request, made from the reader's state, which set commands
  // change. Tags are those in range now.
  Reply Handle(const Request &request, const std::vector<Uid> &tags);

  std::uint16_t Id() const { return id_; }
  std::uint8_t WorkModeByte() const { return params_[kParamWorkMode]; }
  std::uint8_t IntervalByte() const { return params_[kParamInterval]; }

private:
  std::uint16_t id_;
  std::uint16_t version_ = 0x0102;
  std::array<std::uint8_t, 8> serial_{};
  std::string model_ = "ZQ83k-R24";
  std::array<std::uint8_t, kParamBlockSize> params_{};
  std::uint8_t baudIndex_ = 3;
};

Bytes PackUids(const std::vector<Uid> &uids, std::size_t from, std::size_t count);

} // namespace readersim

// Tagscope's library calls and what it makes of their results, free of any
// toolkit. The calls run on the LibraryWorker's thread; the rest on the
// window's. Texts meant for the window are UTF-16, as both faces show them.
#pragma once

#include "PortProbe.h"

#include <zq83k.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tagscope {

// What one tag-reading call delivered.
struct TagCall {
  std::int32_t result = 0;
  std::int32_t count = 0;
  std::int32_t readerID = 0;
  std::array<unsigned char, ZQ_TAG_BUFFER_SIZE> buffer{}; // zeroed: ASCII records read as text
};

// What "获取参数" read: the reader ID, then (only when that worked) the block.
struct ParamCall {
  std::int32_t id = 0;
  std::int32_t query = 0;
  // Zeroed and as large as the library's biggest block, so a short or odd
  // reply can neither overrun it nor leave stale bytes in the boxes.
  std::array<unsigned char, ZQ_BLOCK_BUFFER_SIZE> block{};
};

// What "开端口" got: ZQ_ComInitial's result and, for a serial port that
// failed to open, why.
struct OpenCall {
  std::int32_t result = 0;
  PortTrouble trouble = PortTrouble::Unknown;
};

// ZQ_ComInitial for "开端口": the network (then its TCP port) or COMn.
OpenCall OpenPort(bool net, std::int32_t tcpPort, std::int32_t port, std::int32_t baud);
// One passive poll: of the reader at ip on the network, else of readerID.
TagCall SearchPassive(bool net, const std::string &ip, std::int32_t readerID);
// One collection of an active mode's pushed reports (0 ASCII, 1 protocol).
TagCall SearchActive(std::int32_t mode);
// Both reads of "获取参数" in one go, as the library saw them from a window
// that waited for each.
ParamCall ReadParameters();

// The raw UID texts of a successful call: 8 hex characters per 4 bytes,
// never more than the buffer holds, whatever the count says.
std::vector<std::string> UidTexts(const TagCall &c);
// The ASCII mode's pieces: up to 8 characters each, from the zero-ended text;
// a count larger than the text provides ends at the text's end.
std::vector<std::string> AsciiPieces(const TagCall &c);

// The status line's words for a failed passive poll, as far as the library
// tells the reason.
std::u16string PollFailure(bool net, std::int32_t result);
// The status line's words for a serial port that did not open.
std::u16string OpenFailure(PortTrouble trouble);
// The refusal of a box whose text is not an integer.
std::u16string NumberRefusal(std::u16string_view what);
// Empty when 0 <= value <= highest; else the refusal naming the range.
std::u16string RangeRefusal(std::int32_t value, std::int32_t highest, std::u16string_view what);

} // namespace tagscope

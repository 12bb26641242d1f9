/*
 * Wraps the reader library's calls so that each returns its result and data together in one struct
 * by value, which can be passed between threads without shared buffers. The other functions turn
 * those structs into UID texts, or result codes and input values into status and refusal messages.
 */
#include "ReaderCalls.h"

#include "UidText.h"
#include "WideText.h"

#include <algorithm>
#include <cstring>

namespace tagscope {

OpenCall OpenPort(bool net, std::int32_t tcpPort, std::int32_t port, std::int32_t baud) {
  OpenCall c;
  if (!net) {
    c.result = ZQ_ComInitial(port, baud);
    // Only a failed open is probed, since the probe opens the port itself; trouble otherwise stays
    // Unknown.
    if (c.result < 1) c.trouble = ProbePort(port);
    return c;
  }
  // Port 0 with baud 0 selects the network, and the TCP port is set only once that has succeeded.
  c.result = ZQ_ComInitial(0, 0);
  if (c.result >= 1) ZQ_SetSocketPort(tcpPort);
  return c;
}

TagCall SearchPassive(bool net, const std::string &ip, std::int32_t readerID) {
  TagCall c;
  c.result = net ? ZQ_SearchTag(ip.c_str(), &c.count, c.buffer.data())
                 : ZQ_SearchTagByID(readerID, &c.count, c.buffer.data());
  return c;
}

TagCall SearchActive(std::int32_t mode) {
  TagCall c;
  c.result = ZQ_SearchTagActive_(&c.readerID, mode, &c.count, c.buffer.data());
  return c;
}

ParamCall ReadParameters() {
  ParamCall p;
  p.id = ZQ_GetReaderID(0);
  // query stays 0 when the ID read failed, so check id before query.
  if (p.id > 0) p.query = ZQ_QueryParam(0, p.block.data());
  return p;
}

std::vector<std::string> UidTexts(const TagCall &c) {
  // The library never delivers more than the buffer holds; the bound keeps a
  // wrong count from reading past it all the same.
  const auto n =
      static_cast<std::size_t>(std::clamp<std::int32_t>(c.count, 0, ZQ_TAG_BUFFER_SIZE / 4));
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(BytesToHex(c.buffer.data() + 4 * i, 4));
  return out;
}

std::vector<std::string> AsciiPieces(const TagCall &c) {
  const auto *chars = reinterpret_cast<const char *>(c.buffer.data());
  // strnlen stops at the buffer's end if no zero byte is found.
  const std::string_view text(chars, strnlen(chars, c.buffer.size()));
  std::vector<std::string> out;
  // With 20 characters and a count of 5, the pieces start at 0, 8 and 16, the last holding 4; a
  // count of 0 or less gives none.
  for (std::size_t i = 0; static_cast<std::int64_t>(i) < c.count && 8 * i < text.size(); ++i)
    out.emplace_back(text.substr(8 * i, 8));
  return out;
}

std::u16string PollFailure(bool net, std::int32_t result) {
  // On the network the result code is not looked at.
  if (net) return u"寻卡失败：读写器没有应答，或网络连接尚未建立";
  switch (result) {
  case -1: return u"寻卡失败：读写器在7.5秒内没有应答";
  case -2: return u"寻卡失败：无法发送，端口未打开";
  case -3: return u"寻卡失败：读写器的应答有误";
  case -4: return u"寻卡失败：读写器拒绝了寻卡命令";
  default: return u"寻卡失败（结果 " + Decimal(result) + u"）";
  }
}

std::u16string OpenFailure(PortTrouble trouble) {
  switch (trouble) {
  case PortTrouble::NoSuchPort: return u"串口打开失败：没有这个串口";
  case PortTrouble::Busy: return u"串口打开失败：串口正被其他程序占用";
  case PortTrouble::Permission: return u"串口打开失败：没有使用这个串口的权限";
  case PortTrouble::Unknown: break;
  }
  return u"串口打开失败";
}

std::u16string NumberRefusal(std::u16string_view what) {
  return std::u16string(what) + u"必须是整数！";
}

std::u16string RangeRefusal(std::int32_t value, std::int32_t highest, std::u16string_view what) {
  // Both ends are allowed: with highest 255, 255 passes and 256 is refused.
  if (value >= 0 && value <= highest) return {};
  return std::u16string(what) + u"超出范围，只能是0～" + Decimal(highest) + u"！";
}

} // namespace tagscope

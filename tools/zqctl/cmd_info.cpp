// zqctl info: who the reader is and how it is set up.
#include "command_common.h"
#include "outcome.h"
#include "work_mode.h"
#include "zq83k.h"

#include <algorithm>
#include <array>
#include <vector>

namespace zqctl {

namespace {

using Block = std::vector<std::uint8_t>;

// Block queries report the DATA length even when the reader refuses, and then
// leave the buffer alone. So the buffer is pre-filled with a marker: if the
// marker survives, ask again with another one; real data cannot equal both.
template <class Query>
Outcome QueryBlock(const std::string &what, int retries, Query query, Block &out) {
  for (const std::uint8_t marker : {std::uint8_t{0xA5}, std::uint8_t{0x5A}}) {
    std::array<std::uint8_t, ZQ_BLOCK_BUFFER_SIZE> buf{};
    buf.fill(marker);
    const Timed call = CallCommand(retries, [&] { return query(buf.data()); });
    if (call.result < 0) return CommandFailure(what, call, false);
    const auto n =
        static_cast<std::size_t>(std::min<std::int32_t>(call.result, ZQ_BLOCK_BUFFER_SIZE));
    const auto end = buf.begin() + static_cast<std::ptrdiff_t>(n);
    if (n == 0 ||
        !std::all_of(buf.begin(), end, [marker](std::uint8_t b) { return b == marker; })) {
      out.assign(buf.begin(), end);
      return std::nullopt;
    }
  }
  return Failure{Exit::Refused, what, "the reader refused"};
}

template <class Query>
Outcome QueryWord(const std::string &what, int retries, Query query, int &out) {
  const Timed call = CallCommand(retries, query);
  if (call.result < 0) return CommandFailure(what, call, false);
  out = call.result;
  return std::nullopt;
}

std::string TrimmedText(const Block &block) {
  std::size_t n = block.size();
  while (n > 0 && (block[n - 1] == 0 || block[n - 1] == ' '))
    --n;
  return Printable(block.data(), n);
}

void AddParameters(Report &report, const Block &params) {
  // Only bytes 0, 5 and 7 have a known meaning; a short block simply lacks
  // the fields it does not reach.
  if (params.size() > 0) {
    const int mode = params[0];
    report.add("mode", "work mode", mode, std::to_string(mode) + " (" + WorkModeName(mode) + ")");
    report.add("mode_name", "", WorkModeName(mode));
  }
  if (params.size() > 5) report.add("interval", "reading interval", params[5]);
  if (params.size() > 7) report.add("power", "RF power", params[7]);
  report.add("params", "parameter block", Hex(params.data(), params.size()),
             params.empty() ? "(empty)" : Hex(params.data(), params.size(), true));
}

} // namespace

Outcome RunInfo(const Context &ctx) {
  ExpectPositionals(ctx, 0, "");
  const PortChoice port = SerialPortFor(ctx);
  const int reader = ReaderAddress(ctx, 0);
  const int retries = Retries(ctx);
  PortSession session;
  if (Outcome failed = session.open(port)) return failed;

  const std::string to = " to " + ReaderLabel(reader);
  int id = 0;
  int version = 0;
  Block serial;
  Block model;
  Block params;
  Outcome failed = QueryWord(
      "reader ID query" + to, retries, [&] { return ZQ_GetReaderID(reader); }, id);
  if (!failed) {
    failed = QueryWord(
        "firmware version query" + to, retries, [&] { return ZQ_GetReaderVersion(reader); },
        version);
  }
  if (!failed) {
    failed = QueryBlock(
        "serial number query" + to, retries,
        [&](unsigned char *buf) { return ZQ_GetReaderSerial(reader, buf); }, serial);
  }
  if (!failed) {
    failed = QueryBlock(
        "model query" + to, retries,
        [&](unsigned char *buf) { return ZQ_GetReaderModel(reader, buf); }, model);
  }
  if (!failed) {
    failed = QueryBlock(
        "parameter query" + to, retries,
        [&](unsigned char *buf) { return ZQ_QueryParam(reader, buf); }, params);
  }
  if (failed) return failed;

  Report report;
  report.add("reader", "reader address", reader);
  // A refusing reader answers 0 here, like a reader whose ID is 0; the block
  // queries above would have caught a reader that refuses everything.
  report.add("reader_id", "reader ID", id);
  const std::uint8_t versionBytes[2] = {static_cast<std::uint8_t>(version >> 8),
                                        static_cast<std::uint8_t>(version & 0xFF)};
  report.add("firmware", "firmware version", version,
             std::to_string(version) + " (0x" + Hex(versionBytes, 2) + ")");
  report.add("serial", "serial number", Hex(serial.data(), serial.size()));
  report.add("model", "model", TrimmedText(model));
  AddParameters(report, params);
  Print(ctx.out, report, ctx.json);
  return std::nullopt;
}

} // namespace zqctl

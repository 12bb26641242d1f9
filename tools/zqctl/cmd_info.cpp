// zqctl info: who the reader is and how it is set up.
#include "command_common.h"
#include "outcome.h"
#include "work_mode.h"
#include "zqlink.h"

#include <algorithm>
#include <array>
#include <vector>

namespace zqctl {

namespace {

using Block = std::vector<std::uint8_t>;

using BlockQuery = int (*)(zq_link *, uint16_t, uint8_t *, size_t, size_t *);
using WordQuery = int (*)(zq_link *, uint16_t, uint16_t *);

// Runs one query that fills a byte block and copies just the length it reported into out, not the
// whole buffer. Nullopt means success. Any other code leaves out as it was and is returned as a
// failure; that includes a refusal, which QueryWord lets pass as 0.
Outcome QueryBlock(zq_link *link, const std::string &what, int retries, int reader,
                   BlockQuery query, Block &out) {
  std::array<std::uint8_t, ZQ_MAX_BLOCK> buf{};
  std::size_t length = 0;
  const int code = CallCommand(retries, [&] {
    return query(link, static_cast<std::uint16_t>(reader), buf.data(), buf.size(), &length);
  });
  if (code != ZQ_OK) return LinkFailure(what, code, CommandWindow(link));
  out.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(length));
  return std::nullopt;
}

Outcome QueryWord(zq_link *link, const std::string &what, int retries, int reader, WordQuery query,
                  int &out) {
  std::uint16_t word = 0;
  const int code =
      CallCommand(retries, [&] { return query(link, static_cast<std::uint16_t>(reader), &word); });
  // A refusing reader reads as 0 here, as through the exports; the block
  // queries that follow say it refused.
  if (code == ZQ_EREFUSED) {
    out = 0;
    return std::nullopt;
  }
  if (code != ZQ_OK) return LinkFailure(what, code, CommandWindow(link));
  out = word;
  return std::nullopt;
}

// Cuts the padding of a text field: trailing zero bytes and spaces go, those inside the text stay,
// so "A B" followed by a space and two zero bytes gives "A B". Testing n first keeps the index
// valid when the block is empty or nothing but padding.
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
  // The size must exceed the index: a block of six bytes reaches byte 5 and gets an interval, but
  // no power.
  if (params.size() > 5) report.add("interval", "reading interval", params[5]);
  if (params.size() > 7) report.add("power", "RF power", params[7]);
  report.add("params", "parameter block", Hex(params.data(), params.size()),
             params.empty() ? "(empty)" : Hex(params.data(), params.size(), true));
}

} // namespace

// Reads the whole command line before opening the port, then runs five queries one after the
// other. The report is built only once they have all come through, so a failure half way prints no
// partial report.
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
  zq_link *link = session.link();
  // A filled Outcome means failure, so each later query runs only while failed is empty, and the
  // first failure is the one returned. A refusal of this query or the next does not stop the
  // chain: the value becomes 0 and the block queries still run.
  Outcome failed = QueryWord(link, "reader ID query" + to, retries, reader, zq_reader_get_id, id);
  if (!failed) {
    failed = QueryWord(link, "firmware version query" + to, retries, reader, zq_reader_get_version,
                       version);
  }
  if (!failed) {
    failed =
        QueryBlock(link, "serial number query" + to, retries, reader, zq_reader_get_serial, serial);
  }
  if (!failed) {
    failed = QueryBlock(link, "model query" + to, retries, reader, zq_reader_get_model, model);
  }
  if (!failed) {
    failed =
        QueryBlock(link, "parameter query" + to, retries, reader, zq_reader_get_params, params);
  }
  if (failed) return failed;

  Report report;
  report.add("reader", "reader address", reader);
  // A refusing reader reads as ID 0, like a reader whose ID is 0; the block
  // queries above would have caught a reader that refuses everything.
  report.add("reader_id", "reader ID", id);
  // High byte first, so that the hexadecimal form reads like the number: version 258 splits into
  // the bytes 1 and 2.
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

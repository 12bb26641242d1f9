// zqctl buzzer B1 B2 B3 and zqctl led B1..B5: pass the bytes to the reader's
// buzzer or LEDs unchanged. What each byte means is the reader's business.
#include "cli_values.h"
#include "command_common.h"
#include "outcome.h"
#include "zqlink.h"

#include <array>
#include <vector>

namespace zqctl {

namespace {

// N sets both how many positionals are expected and the usage text: for N = 3 the shape is "B1 B2
// B3".
template <std::size_t N> std::array<std::uint8_t, N> ReadBytes(const Context &ctx) {
  std::string shape;
  for (std::size_t i = 1; i <= N; ++i)
    shape += (i > 1 ? " B" : "B") + std::to_string(i);
  ExpectPositionals(ctx, N, shape);
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    // The range 0 to 255 makes the cast lossless, and the name points at the bad word: 300 as the
    // second value is reported against B2.
    bytes[i] = static_cast<std::uint8_t>(
        ParseInteger(ctx.args.positionals[i], 0, 255, "B" + std::to_string(i + 1)));
  }
  return bytes;
}

// Shared course of both commands; send receives the link, the reader address and the N bytes. The
// bytes are read first, so a bad value throws before the port is opened.
template <std::size_t N, class Send>
Outcome Signal(const Context &ctx, const std::string &name, Send send) {
  const auto bytes = ReadBytes<N>(ctx);
  const PortChoice port = SerialPortFor(ctx);
  const int reader = ReaderAddress(ctx, 0);
  const int retries = Retries(ctx);
  PortSession session;
  if (Outcome failed = session.open(port)) return failed;
  zq_link *link = session.link();
  // The lambda captures by reference and changes nothing, so a repeated attempt sends the same
  // bytes to the same reader.
  const int code = CallCommand(retries, [&] { return send(link, reader, bytes); });
  if (code != ZQ_OK)
    return LinkFailure(name + " command to " + ReaderLabel(reader), code, CommandWindow(link));
  // Widened from bytes to integers so that the values are reported as numbers, not characters.
  const std::vector<long long> values(bytes.begin(), bytes.end());
  std::string shown;
  // Each value brings its own leading space, so the name can be joined directly: "buzzer" with 1,
  // 2, 3 reads "buzzer 1 2 3 accepted".
  for (const long long v : values)
    shown += " " + std::to_string(v);
  Report report;
  report.add("reader", "", reader).add("command", "", name).add("bytes", "", values);
  PrintDone(ctx, report, ReaderLabel(reader) + ": " + name + shown + " accepted");
  return std::nullopt;
}

} // namespace

Outcome RunBuzzer(const Context &ctx) {
  return Signal<3>(
      ctx, "buzzer", [](zq_link *link, int reader, const std::array<std::uint8_t, 3> &b) {
        return zq_reader_buzzer(link, static_cast<std::uint16_t>(reader), b[0], b[1], b[2]);
      });
}

Outcome RunLed(const Context &ctx) {
  return Signal<5>(ctx, "led", [](zq_link *link, int reader, const std::array<std::uint8_t, 5> &b) {
    return zq_reader_led(link, static_cast<std::uint16_t>(reader), b[0], b[1], b[2], b[3], b[4]);
  });
}

} // namespace zqctl

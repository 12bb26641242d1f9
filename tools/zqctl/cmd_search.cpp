// zqctl search: ask one reader in passive mode for the tags it holds.
#include "command_common.h"
#include "outcome.h"
#include "tag_list.h"
#include "uid_format.h"
#include "zqlink.h"

#include <vector>

namespace zqctl {

Outcome RunSearch(const Context &ctx) {
  ExpectPositionals(ctx, 0, "");
  const PortChoice port = ChoosePort(ctx.args);
  if (port.network() && ctx.args.has("--reader")) {
    throw UsageError("--reader applies to serial ports; over the network the reader is its IP");
  }
  // A networked reader answers its own connection at whatever address; the
  // exports always sent 1.
  const int reader = ReaderAddress(ctx, 1);
  const std::optional<UidFormat> format = UidFormatOption(ctx.args);
  PortSession session;
  if (Outcome failed = session.open(port)) return failed;

  std::vector<std::uint8_t> uids(4 * ZQ_MAX_SEARCH_UIDS);
  std::size_t count = 0;
  const int code = zq_search(session.link(), static_cast<std::uint16_t>(reader), uids.data(),
                             ZQ_MAX_SEARCH_UIDS, &count);
  const std::string what =
      port.network() ? "tag search at " + port.label() : "tag search on " + ReaderLabel(reader);
  if (code != ZQ_OK) return LinkFailure(what, code, SearchWindow(session.link()));

  Report report;
  if (port.kind == PortChoice::Kind::Network) {
    report.add("host", "reader at", port.ip);
    report.add("tcp_port", "TCP port", port.tcpPort);
  } else if (port.kind == PortChoice::Kind::Place) {
    report.add("place", "reader at", port.url);
  } else {
    report.add("reader", "reader address", reader);
  }
  const auto found = PackedUids(uids.data(), uids.size(), static_cast<std::int32_t>(count));
  report.add("count", "tags", static_cast<long long>(found.size()));
  if (!format) {
    report.add("tags", found.empty() ? "" : "UIDs", found);
  } else {
    report.add("tags", "", found);
    AddFormatted(report, *format,
                 PackedUids(uids.data(), uids.size(), static_cast<std::int32_t>(count), format),
                 found.empty() ? "" : "UIDs (" + UidFormatName(*format) + ")");
  }
  Print(ctx.out, report, ctx.json);
  return std::nullopt;
}

} // namespace zqctl

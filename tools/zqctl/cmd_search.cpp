// zqctl search: ask one reader in passive mode for the tags it holds.
#include "command_common.h"
#include "network_search.h"
#include "outcome.h"
#include "tag_list.h"
#include "uid_format.h"
#include "zq83k.h"

namespace zqctl {

Outcome RunSearch(const Context &ctx) {
  ExpectPositionals(ctx, 0, "");
  const PortChoice port = ChoosePort(ctx.args);
  // Rejected before the session opens, so a contradictory command line never reaches a reader.
  if (port.network() && ctx.args.has("--reader")) {
    throw UsageError("--reader applies to serial ports; over the network the reader is its IP");
  }
  const int reader = ReaderAddress(ctx, 1);
  const std::optional<UidFormat> format = UidFormatOption(ctx.args);
  PortSession session;
  if (Outcome failed = session.open(port)) return failed;

  FoundTags found;
  Report report;
  // Both branches fill found and report where the reader is, which lets the code after them treat
  // network and serial results alike.
  if (port.network()) {
    if (Outcome failed = SearchOverNetwork(port, found)) return failed;
    report.add("host", "reader at", port.ip);
    report.add("tcp_port", "TCP port", port.tcpPort);
  } else {
    // Takes the reader address alone, with no link passed in as the other serial commands do.
    const std::int32_t code = ZQ_SearchTagByID(reader, &found.count, found.tags.data());
    if (Outcome failed = SearchByIdOutcome("tag search on " + ReaderLabel(reader), code)) {
      return failed;
    }
    report.add("reader", "reader address", reader);
  }
  const auto uids = PackedUids(found.tags.data(), found.tags.size(), found.count);
  // Counts the unpacked list rather than repeating found.count, so the number agrees with the UIDs
  // listed below it.
  report.add("count", "tags", static_cast<long long>(uids.size()));
  if (!format) {
    report.add("tags", uids.empty() ? "" : "UIDs", uids);
  } else {
    // The UIDs as read stay under "tags" even when a format is chosen; the formatted ones,
    // unpacked from the same bytes, are added beside them.
    report.add("tags", "", uids);
    AddFormatted(report, *format,
                 PackedUids(found.tags.data(), found.tags.size(), found.count, format),
                 uids.empty() ? "" : "UIDs (" + UidFormatName(*format) + ")");
  }
  Print(ctx.out, report, ctx.json);
  return std::nullopt;
}

} // namespace zqctl

// A site's request to send reads again: {"epoch":"E","after":N} on
// <base>/<gw>/replay. The gateway answers from the reads it keeps after
// sending (Spool::SetKeepSent): those of epoch E with seq above N, in seq
// order, unchanged; and when E is not its own epoch (the site has not heard
// of this spool yet), every one it keeps, since the site never saw them.
#pragma once

#include "publisher.h"
#include "spool.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zqgate {

struct ReplayRequest {
  std::string epoch;
  std::int64_t after = 0;
};

// nullopt, with the reason in words, for anything but that object.
std::optional<ReplayRequest> ParseReplayRequest(const std::string &payload, std::string &why);

// Puts the asked reads back in the spool, behind what waits, through the
// normal path (QoS 1, sent again until acknowledged); how many.
std::size_t AnswerReplay(Spool &spool, const ReplayRequest &request);

// Both, with the log lines: what was sent again, or why a request was
// ignored.
void HandleReplay(Spool &spool, const std::string &topic, const std::string &payload);

// Sets the spool to keep sent reads for keepSentS and the publisher to
// answer requests on <root>/replay from it.
void ServeReplays(PublisherSettings &settings, Spool &spool, const std::string &root,
                  int keepSentS);

} // namespace zqgate

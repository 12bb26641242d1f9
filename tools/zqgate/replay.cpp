/*
 * Answers requests to send kept reads again. ServeReplays hooks HandleReplay into the publisher's
 * settings; each request is parsed there, and AnswerReplay appends copies of the kept messages to
 * the spool, from which the publisher's pump sends them like new ones. A request that does not
 * parse is logged and leaves the spool as it was.
 */
#include "replay.h"

#include "gate_log.h"
#include "topics.h"

#include <nlohmann/json.hpp>

namespace zqgate {

std::optional<ReplayRequest> ParseReplayRequest(const std::string &payload, std::string &why) {
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next test
  // catches.
  const nlohmann::json j = nlohmann::json::parse(payload, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    why = "not a JSON object";
    return std::nullopt;
  }
  const auto epoch = j.find("epoch");
  if (epoch == j.end() || !epoch->is_string()) {
    why = "\"epoch\" is missing or not a string";
    return std::nullopt;
  }
  const auto after = j.find("after");
  // The type is tested before get, which would throw on a string; 5.0 is refused too, since it
  // parses as a float.
  if (after == j.end() || !after->is_number_integer() || after->get<std::int64_t>() < 0) {
    why = "\"after\" is missing or not a whole number of 0 or more";
    return std::nullopt;
  }
  return ReplayRequest{epoch->get<std::string>(), after->get<std::int64_t>()};
}

std::size_t AnswerReplay(Spool &spool, const ReplayRequest &request) {
  // A spool has one epoch for its whole life, so what it keeps is all of
  // its own epoch: another epoch's reads are not here, and a site that
  // names another has seen none of these.
  const std::int64_t after = request.epoch == spool.Epoch() ? request.after : 0;
  std::vector<Outgoing> again;
  for (Spooled &m : spool.KeptAfter(after)) {
    Outgoing o;
    o.kind = MessageKind::Read;
    o.topic = std::move(m.topic);
    o.qos = 1;
    o.again = true;
    // The number handed to render is ignored: the message goes out with the payload it was kept
    // with.
    o.render = [payload = std::move(m.payload)](std::uint64_t) { return payload; };
    again.push_back(std::move(o));
  }
  if (!again.empty()) spool.Append(again);
  return again.size();
}

void HandleReplay(Spool &spool, const std::string &topic, const std::string &payload) {
  std::string why;
  const auto request = ParseReplayRequest(payload, why);
  if (!request) {
    LogWarning(topic + ": replay request ignored: " + why + " (expected " +
               R"({"epoch":"...","after":N}))");
    return;
  }
  const std::size_t n = AnswerReplay(spool, *request);
  const bool ours = request->epoch == spool.Epoch();
  LogInfo(topic + ": " + std::to_string(n) + " kept reads message(s) sent again" +
          (ours ? " (epoch " + request->epoch + ", after " + std::to_string(request->after) + ")"
                : " (asked for epoch " + (request->epoch.empty() ? "(none)" : request->epoch) +
                      ", not this spool's " + spool.Epoch() + ": all it keeps)"));
}

// Call this before constructing the Publisher, which takes its own copy of the settings. The
// handler holds spool by reference, so the spool must outlive every copy of the settings that may
// still call it.
void ServeReplays(PublisherSettings &settings, Spool &spool, const std::string &root,
                  int keepSentS) {
  spool.SetKeepSent(std::chrono::seconds(keepSentS));
  settings.replayTopic = Topics{root}.Replay();
  settings.onReplay = [&spool, topic = settings.replayTopic](const std::string &payload) {
    HandleReplay(spool, topic, payload);
  };
}

} // namespace zqgate

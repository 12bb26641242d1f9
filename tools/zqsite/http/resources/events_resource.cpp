// Live events as Server-Sent Events: the latest from memory, an older
// resume point from storage.
#include "http/resources/resources.h"

#include "http/reply.h"
#include "state/event_hub.h"
#include "state/site.h"

#include <httplib.h>

#include <chrono>
#include <memory>

namespace zqsite {

namespace {

constexpr auto kSseWait = std::chrono::seconds(10);

void Events(ApiContext &api, const httplib::Request &req, httplib::Response &res,
            const Principal &) {
  // A client that names no resume point starts at the latest ID and gets just what happens from
  // now on. The Last-Event-ID header wins over the query parameter.
  std::int64_t last = api.hub.LastId();
  std::string resume = req.get_header_value("Last-Event-ID");
  if (resume.empty() && req.has_param("last_event_id"))
    resume = req.get_param_value("last_event_id");
  if (!resume.empty()) {
    const auto id = ParseId(resume);
    if (!id) return Error(res, 400, "Last-Event-ID is not an event ID");
    last = *id;
  }
  // The provider runs after this function has returned, so the position lives on the heap, shared
  // with the lambda that advances it.
  auto cursor = std::make_shared<std::int64_t>(last);
  // Counted after the ID check, so a request refused with 400 is not included. The release
  // callback at the end takes the count back down.
  ++api.sseClients;
  res.set_header("Cache-Control", "no-store");
  // The context outlives every stream: the server is stopped before it goes.
  ApiContext *ctx = &api;
  res.set_chunked_content_provider(
      "text/event-stream",
      [ctx, cursor](std::size_t, httplib::DataSink &sink) {
        if (ctx->stopping) return false;
        bool gap = false;
        auto events = ctx->hub.After(*cursor, kSseWait, gap);
        // On a gap the events come from storage, at most 1000 a round. The cursor then stands at
        // the last one sent, so the next round carries on from there.
        if (gap) events = ctx->site.Store().EventsAfter(*cursor, 1000);
        std::string out;
        for (const auto &[id, json] : events) {
          // The id line is what a browser sends back as Last-Event-ID when it reconnects. The
          // blank line ends the event, so json must hold no line break.
          out += "id: " + std::to_string(id) + "\ndata: " + json + "\n\n";
          *cursor = id;
        }
        // A line starting with a colon is a comment that event stream clients ignore. It keeps a
        // quiet connection in use and lets a failed write show that the client has gone.
        if (out.empty()) out = ": still here\n\n";
        return !ctx->stopping && sink.write(out.data(), out.size());
      },
      [ctx](bool) { --ctx->sseClients; });
}

} // namespace

const std::vector<RouteEntry> &EventRoutes() {
  static const std::vector<RouteEntry> routes = {
      {"GET", "/api/events", "/api/events", Role::Viewer, Events},
  };
  return routes;
}

} // namespace zqsite

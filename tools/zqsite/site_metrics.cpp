/*
 * Collects counts from the running service and writes them out as Prometheus text. The plain
 * counters are public atomics that other code raises directly, while events by type and the
 * latency histogram go through methods that share one mutex. Render joins both with gauges handed
 * in by its caller, so this class keeps no view of zones, alarms or clients.
 */
#include "site_metrics.h"

#include <sstream>

namespace zqsite {

void SiteMetrics::CountEvent(const std::string &type) {
  std::lock_guard lock(mutex_);
  ++events_[type];
}

// Buckets are stored cumulatively, as the format wants them, so Render prints them without
// summing. A latency of 0.03 s raises the seven buckets from 0.05 up to 10; one of 12 s raises
// none of them and shows only in the count, which Render also prints as the +Inf bucket.
void SiteMetrics::ObserveIngestLatency(double seconds) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < kBuckets.size(); ++i) {
    if (seconds <= kBuckets[i]) ++bucketCounts_[i];
  }
  ++latencyCount_;
  latencySum_ += seconds;
}

namespace {
// Must be written once per metric name, ahead of its samples, which is why loops over labels call
// it before they start.
void Head(std::ostringstream &o, const char *name, const char *type, const char *help) {
  o << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
}
// Label values are zone IDs and fixed words; escape anyway.
std::string Label(const std::string &v) {
  std::string out;
  for (const char c : v) {
    // Backslash, quote and newline are the three characters the text format requires to be escaped
    // in a label value. A newline becomes a backslash and the letter n, since a real one would end
    // the sample line.
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}
} // namespace

// The atomics are read one after another while the service keeps counting, so the figures of one
// page need not belong to exactly the same moment.
std::string SiteMetrics::Render(std::size_t tagsOnSite,
                                const std::map<std::string, std::size_t> &alarms,
                                const std::map<std::string, std::size_t> &zoneCounts,
                                std::size_t sseClients) const {
  std::ostringstream o;
  Head(o, "zqsite_messages_received_total", "counter", "MQTT messages received, by kind");
  o << "zqsite_messages_received_total{kind=\"reads\"} " << readsMessages << '\n'
    << "zqsite_messages_received_total{kind=\"availability\"} " << availabilityMessages << '\n'
    << "zqsite_messages_received_total{kind=\"bridge_state\"} " << bridgeMessages << '\n';
  Head(o, "zqsite_repeats_dropped_total", "counter",
       "reads messages dropped as repeats by (gw, epoch, seq)");
  o << "zqsite_repeats_dropped_total " << repeatsDropped << '\n';
  Head(o, "zqsite_read_gaps_total", "counter",
       "runs of a gateway's reads messages that never arrived (given up after ingest.gap_wait_s)");
  o << "zqsite_read_gaps_total " << readGaps << '\n';
  Head(o, "zqsite_messages_rejected_total", "counter", "messages refused as malformed");
  o << "zqsite_messages_rejected_total " << messagesRejected << '\n';
  Head(o, "zqsite_stale_messages_total", "counter", "reads messages older than stale_after_s");
  o << "zqsite_stale_messages_total " << staleMessages << '\n';
  Head(o, "zqsite_storage_errors_total", "counter", "commits that failed");
  o << "zqsite_storage_errors_total " << storageErrors << '\n';
  Head(o, "zqsite_pass_errors_total", "counter", "passes that stopped short on an error");
  o << "zqsite_pass_errors_total " << passErrors << '\n';
  Head(o, "zqsite_commits_total", "counter", "storage transactions committed");
  o << "zqsite_commits_total " << commits << '\n';
  Head(o, "zqsite_takeovers_total", "counter",
       "times this instance became active after standing by (not the start-up's own lease)");
  o << "zqsite_takeovers_total " << takeovers << '\n';
  Head(o, "zqsite_role_active", "gauge",
       "1 while this instance ingests, 0 while it stands by for another on the same database");
  o << "zqsite_role_active " << (roleActive ? 1 : 0) << '\n';
  Head(o, "zqsite_tags_on_site", "gauge", "tags on site now");
  o << "zqsite_tags_on_site " << tagsOnSite << '\n';
  Head(o, "zqsite_zone_tags", "gauge", "tags in each zone now");
  for (const auto &[zone, n] : zoneCounts)
    o << "zqsite_zone_tags{zone=\"" << Label(zone) << "\"} " << n << '\n';
  Head(o, "zqsite_alarms", "gauge", "alarms by state (cleared: since the start)");
  for (const auto &[state, n] : alarms)
    o << "zqsite_alarms{state=\"" << Label(state) << "\"} " << n << '\n';
  Head(o, "zqsite_sse_clients", "gauge", "clients on /api/events");
  o << "zqsite_sse_clients " << sseClients << '\n';
  // Needed from here on, because the event map and the histogram are changed by other threads
  // through CountEvent and ObserveIngestLatency. Holding it to the end keeps buckets, sum and
  // count consistent with each other.
  std::lock_guard lock(mutex_);
  Head(o, "zqsite_events_total", "counter", "events by type");
  for (const auto &[type, n] : events_)
    o << "zqsite_events_total{type=\"" << Label(type) << "\"} " << n << '\n';
  Head(o, "zqsite_ingest_latency_seconds", "histogram",
       "from a reads message's time to its commit");
  for (std::size_t i = 0; i < kBuckets.size(); ++i)
    o << "zqsite_ingest_latency_seconds_bucket{le=\"" << kBuckets[i] << "\"} " << bucketCounts_[i]
      << '\n';
  o << "zqsite_ingest_latency_seconds_bucket{le=\"+Inf\"} " << latencyCount_ << '\n'
    << "zqsite_ingest_latency_seconds_sum " << latencySum_ << '\n'
    << "zqsite_ingest_latency_seconds_count " << latencyCount_ << '\n';
  return o.str();
}

} // namespace zqsite

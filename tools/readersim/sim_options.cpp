#include "sim_options.h"

#include "UidFormat.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace readersim {

namespace {

std::optional<unsigned long long> ParseUnsigned(const std::string &text, unsigned long long max) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  errno = 0;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0); // decimal or 0x...
  if (errno != 0 || end == text.c_str() || *end != '\0' || v > max) return std::nullopt;
  return v;
}

std::optional<double> ParseRate(const std::string &text, double max) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !(v >= 0 && v <= max)) return std::nullopt;
  return v;
}

std::vector<std::string> SplitCommas(const std::string &text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ','))
    parts.push_back(part);
  return parts;
}

std::string Trimmed(const std::string &s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string Bad(const std::string &option, const std::string &value) {
  return "bad value for " + option + ": '" + value + "'";
}

std::string ParseTcp(const std::string &value, SimOptions &out) {
  std::string portText = value;
  const auto colon = value.rfind(':');
  if (colon != std::string::npos) {
    out.tcpHost = value.substr(0, colon);
    portText = value.substr(colon + 1);
  }
  const auto port = ParseUnsigned(portText, 0xFFFF);
  if (!port || out.tcpHost.empty()) return Bad("--tcp", value);
  out.tcpPort = static_cast<std::uint16_t>(*port);
  out.tcp = true;
  return {};
}

std::string ReadTagsFile(const std::string &path, SimOptions &out) {
  std::ifstream in(path);
  if (!in) return "cannot read tags file " + path;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string t = Trimmed(line);
    if (t.empty() || t[0] == '#') continue;
    const auto uid = ParseUid(t);
    if (!uid) return path + ":" + std::to_string(number) + ": not a tag UID: '" + t + "'";
    out.tags.push_back(*uid);
  }
  out.tagsNamed = true;
  return {};
}

// Options that take a value; each returns an empty string or the complaint.
std::string ApplyValued(const std::string &option, const std::string &value, SimOptions &out) {
  if (option == "--link") {
    if (value.empty()) return Bad(option, value);
    out.linkPath = value;
    out.pty = true;
  } else if (option == "--tcp") {
    return ParseTcp(value, out);
  } else if (option == "--id") {
    out.ids.clear();
    for (const auto &part : SplitCommas(value)) {
      const auto id = ParseUnsigned(Trimmed(part), 0xFFFF);
      if (!id) return Bad(option, value);
      out.ids.push_back(static_cast<std::uint16_t>(*id));
    }
    if (out.ids.empty()) return Bad(option, value);
  } else if (option == "--mode") {
    const auto v = ParseUnsigned(value, 2);
    if (!v) return Bad(option, value);
    out.settings.workMode = static_cast<std::uint8_t>(*v);
  } else if (option == "--interval") {
    const auto v = ParseUnsigned(value, 255);
    if (!v) return Bad(option, value);
    out.settings.interval = static_cast<std::uint8_t>(*v);
  } else if (option == "--interval-ms") {
    const auto v = ParseUnsigned(value, 3600000);
    if (!v) return Bad(option, value);
    out.intervalOverride = Millis(static_cast<Millis::rep>(*v));
  } else if (option == "--power") {
    const auto v = ParseUnsigned(value, Reader::kMaxPower);
    if (!v) return Bad(option, value);
    out.settings.power = static_cast<std::uint8_t>(*v);
  } else if (option == "--tags") {
    for (const auto &part : SplitCommas(value)) {
      const auto uid = ParseUid(Trimmed(part));
      if (!uid) return Bad(option, value);
      out.tags.push_back(*uid);
    }
    out.tagsNamed = true;
  } else if (option == "--tags-file") {
    return ReadTagsFile(value, out);
  } else if (option == "--random") {
    const auto v = ParseUnsigned(value, 100000);
    if (!v) return Bad(option, value);
    out.randomTags = static_cast<std::size_t>(*v);
    out.randomNamed = true;
  } else if (option == "--count-from") {
    const auto uid = ParseUid(value);
    if (!uid) return Bad(option, value);
    out.countFrom = (std::uint32_t{(*uid)[0]} << 24) | (std::uint32_t{(*uid)[1]} << 16) |
                    (std::uint32_t{(*uid)[2]} << 8) | (*uid)[3];
  } else if (option == "--churn") {
    const auto v = ParseRate(value, 1e6);
    if (!v) return Bad(option, value);
    out.churnPerSecond = *v;
  } else if (option == "--push-log") {
    if (value.empty()) return Bad(option, value);
    out.pushLog = value;
  } else if (option == "--seed") {
    const auto v = ParseUnsigned(value, ~0ULL);
    if (!v) return Bad(option, value);
    out.seed = *v;
  } else {
    struct RateOption {
      const char *name;
      double FaultRates::*rate;
    };
    static const RateOption rates[] = {
        {"--fault-bcc", &FaultRates::badCheck},    {"--fault-refuse", &FaultRates::refuse},
        {"--fault-split", &FaultRates::split},     {"--fault-delay", &FaultRates::delay},
        {"--fault-garbage", &FaultRates::garbage}, {"--fault-drop", &FaultRates::drop},
        {"--fault-close", &FaultRates::close},
    };
    for (const auto &r : rates) {
      if (option == r.name) {
        const auto v = ParseRate(value, 1.0);
        if (!v) return Bad(option, value);
        out.faults.*r.rate = *v;
        return {};
      }
    }
    return "unknown option " + option;
  }
  return {};
}

} // namespace

std::optional<Uid> ParseUid(const std::string &text) { return zq83k::ParseUidHex(text); }

std::string ParseOptions(int argc, const char *const *argv, SimOptions &out) {
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    std::optional<std::string> inlineValue;
    if (const auto eq = option.find('='); option.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = option.substr(eq + 1);
      option.resize(eq);
    }
    if (option == "--pty" || option == "--verbose" || option == "--help" || option == "-h" ||
        option == "--version" || option == "--exit-on-stdin-eof") {
      if (inlineValue) return option + " takes no value";
      if (option == "--pty")
        out.pty = true;
      else if (option == "--verbose")
        out.verbose = true;
      else if (option == "--exit-on-stdin-eof")
        out.exitOnStdinEof = true;
      else if (option == "--version")
        out.version = true;
      else
        out.help = true;
      continue;
    }
    if (option.rfind("--", 0) != 0) return "unexpected argument " + option;
    std::string value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return option + " needs a value";
    }
    if (std::string why = ApplyValued(option, value, out); !why.empty()) return why;
  }
  if (out.randomNamed && out.tagsNamed) return "--random does not mix with --tags or --tags-file";
  if (out.countFrom && (out.randomNamed || out.tagsNamed))
    return "--count-from does not mix with --tags, --tags-file or --random";
  if (!out.tcp) out.pty = true;
  return {};
}

const char *UsageText() {
  return R"(usage: readersim [options]
Plays one or more tag readers on a pseudo-terminal and/or a TCP port.

Where:
  --pty                   attach to a new pseudo-terminal (default without --tcp)
  --link PATH             also make PATH a symlink to the terminal (implies --pty);
                          a symlink already at PATH is replaced, anything else
                          there is refused
  --tcp [HOST:]PORT       listen on HOST (default 127.0.0.1); PORT 0 picks one
Readers:
  --id ID[,ID...]         reader IDs on the line (default 1); over TCP the first answers
  --mode 0|1|2            work mode: 0 ASCII active, 1 protocol active, 2 passive (default)
  --interval N            reading interval byte, N x 100 ms (default 5)
  --interval-ms MS        push period in ms whatever the interval byte (floor 50)
  --power N               RF power 0..63 (default 30)
Tags in range:
  --tags UID[,UID...]     fixed tags, 8 hex digits each
  --tags-file PATH        fixed tags, one UID per line (# comments)
  --random N              N random tags
  --churn PER_SECOND      random tags entering and leaving per second
  --seed N                seed for tags and faults (default: from the clock)
                          A passive search is answered with the first 1021 tags
                          at most (fewer when their bytes need stuffing): what
                          one reply frame of 4096 bytes holds.
  --count-from UID        active modes: every push carries one new UID, counting
                          up from UID across the line's readers, and only when a
                          host is there to receive it (a stream with nothing
                          missing is then one without gaps)
Faults, each a probability 0..1 per reply or report:
  --fault-bcc R           wrong check byte (ASCII records: wrong check value)
  --fault-refuse R        STATUS 1 instead of 0
  --fault-split R         written in 2-4 pieces, 5-20 ms apart
  --fault-delay R         held back 80-150 ms
  --fault-garbage R       noise (no STX/ETX/DLE) written before it
  --fault-drop R          not sent at all
  --fault-close R         TCP: the connection is closed instead of replying
Other:
  --push-log PATH         one line per active push that went to a host:
                          "NS READS", NS its CLOCK_MONOTONIC time in ns, READS
                          the tag reads it carried (written out at the end)
  --verbose               log every exchange in hex to stderr: <received> [sent]
  --exit-on-stdin-eof     end when stdin closes (for test harnesses)
  --help                  this text
  --version               show the version

On start it prints 'pty PATH', 'link PATH', 'tcp HOST:PORT' as they apply, then
'ready', one per line. SIGINT or SIGTERM ends it.
)";
}

} // namespace readersim

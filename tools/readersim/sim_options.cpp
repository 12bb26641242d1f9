/*
 * Turns the command line into SimOptions and produces the help text. Describe registers the flags
 * and the table from ValuedOptions with CLI11; while it parses, each value given goes to
 * ApplyValued, which checks it and stores it. Complaints travel as strings, an empty one meaning
 * success, and are thrown as a ValidationError to end the parse. ParseOptions then checks what
 * depends on several options together. UsageText builds the same description, so the help and the
 * parser cannot drift apart.
 */
#include "sim_options.h"

#include "UidFormat.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace readersim {

namespace {

// The whole text must be one number no greater than max; anything else gives nullopt.
std::optional<unsigned long long> ParseUnsigned(const std::string &text, unsigned long long max) {
  // strtoull accepts a sign and wraps negatives: "-1" would become the largest value, which --seed
  // allows.
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  // strtoull sets errno on overflow but does not clear it, so an old error would look like a new
  // one.
  errno = 0;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0); // decimal or 0x...
  // An end still at the start means no digits were found; one short of the terminator means
  // trailing text, as in "12ab".
  if (errno != 0 || end == text.c_str() || *end != '\0' || v > max) return std::nullopt;
  return v;
}

std::optional<double> ParseRate(const std::string &text, double max) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Written as a negated range so that "nan", which strtod accepts, is refused: every comparison
  // with it is false. Text without a number is caught by *end, which then still points at its
  // first character.
  if (errno != 0 || *end != '\0' || !(v >= 0 && v <= max)) return std::nullopt;
  return v;
}

// Empty parts in the middle are kept, so "1,,2" gives three and the empty one is refused by the
// callers' parsing. A trailing comma adds nothing, and empty text gives no parts.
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
  // Blank text has to leave here, as substr throws when started at npos.
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string Bad(const std::string &option, const std::string &value) {
  return "bad value for " + option + ": '" + value + "'";
}

std::string ParseTcp(const std::string &value, SimOptions &out) {
  std::string portText = value;
  // The last colon divides, so a host may contain colons itself: "::1:4000" gives host "::1" and
  // port 4000. Without a colon the host set before stays.
  const auto colon = value.rfind(':');
  if (colon != std::string::npos) {
    out.tcpHost = value.substr(0, colon);
    portText = value.substr(colon + 1);
  }
  const auto port = ParseUnsigned(portText, 0xFFFF);
  // An empty host comes from a value such as ":4000".
  if (!port || out.tcpHost.empty()) return Bad("--tcp", value);
  out.tcpPort = static_cast<std::uint16_t>(*port);
  out.tcp = true;
  return {};
}

std::string ReadTags(const std::string &path, SimOptions &out) {
  TagSource source;
  source.file = path;
  // Stamped before it is read: a change while it is read is seen later.
  source.stamp = StampOf(path);
  if (std::string why = ReadTagsFile(path, out.tags); !why.empty()) return why;
  // Recorded after the file was read without complaint; the loop hands these sources to its file
  // watch, which rereads them.
  out.tagSources.push_back(std::move(source));
  out.tagsNamed = true;
  return {};
}

// Options that take a value; each returns an empty string or the complaint.
std::string ApplyValued(const std::string &option, const std::string &value, SimOptions &out) {
  if (option == "--link") {
    // PtyLine takes an empty path to mean no link, so an empty value would be ignored silently.
    if (value.empty()) return Bad(option, value);
    out.linkPath = value;
    out.pty = true;
  } else if (option == "--tcp") {
    return ParseTcp(value, out);
  } else if (option == "--id") {
    // A later --id replaces an earlier one, unlike --tags, which adds to the list: "--id 1 --id 2"
    // leaves just 2.
    out.ids.clear();
    for (const auto &part : SplitCommas(value)) {
      const auto id = ParseUnsigned(Trimmed(part), 0xFFFF);
      if (!id) return Bad(option, value);
      out.ids.push_back(static_cast<std::uint16_t>(*id));
    }
    // An empty value splits into no parts. The loop needs at least one reader, since it takes the
    // first for address 0 and for TCP.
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
    // The upper bound is one hour.
    const auto v = ParseUnsigned(value, 3600000);
    if (!v) return Bad(option, value);
    out.intervalOverride = Millis(static_cast<Millis::rep>(*v));
  } else if (option == "--power") {
    const auto v = ParseUnsigned(value, Reader::kMaxPower);
    if (!v) return Bad(option, value);
    out.settings.power = static_cast<std::uint8_t>(*v);
  } else if (option == "--tags") {
    TagSource source;
    for (const auto &part : SplitCommas(value)) {
      const auto uid = ParseUid(Trimmed(part));
      if (!uid) return Bad(option, value);
      source.listed.push_back(*uid);
    }
    // Added after every UID has parsed, so a bad one leaves the list as it was. The tags go both
    // into the list used at start and into a source of their own.
    out.tags.insert(out.tags.end(), source.listed.begin(), source.listed.end());
    out.tagSources.push_back(std::move(source));
    // Set even when the value held no tags, so an empty list means none in range and not the
    // default ones.
    out.tagsNamed = true;
  } else if (option == "--tags-file") {
    return ReadTags(value, out);
  } else if (option == "--random") {
    const auto v = ParseUnsigned(value, 100000);
    if (!v) return Bad(option, value);
    out.randomTags = static_cast<std::size_t>(*v);
    out.randomNamed = true;
  } else if (option == "--count-from") {
    const auto uid = ParseUid(value);
    if (!uid) return Bad(option, value);
    // The first byte is the highest: 00 00 01 02 gives 258. PushDue splits the number in the same
    // order, so the first push carries the UID as given. Each high byte is widened first, as
    // shifting a plain int could run into its sign bit.
    out.countFrom = (std::uint32_t{(*uid)[0]} << 24) | (std::uint32_t{(*uid)[1]} << 16) |
                    (std::uint32_t{(*uid)[2]} << 8) | (*uid)[3];
  } else if (option == "--churn") {
    const auto v = ParseRate(value, 1e6);
    if (!v) return Bad(option, value);
    out.churnPerSecond = *v;
  } else if (option == "--push-log") {
    // PushLog takes an empty path to mean no log.
    if (value.empty()) return Bad(option, value);
    out.pushLog = value;
  } else if (option == "--seed") {
    const auto v = ParseUnsigned(value, ~0ULL);
    if (!v) return Bad(option, value);
    out.seed = *v;
  } else {
    // Ties an option name to the field of FaultRates it sets, so that the fault options share one
    // piece of code.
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
    // Reached when ValuedOptions lists a name that no branch above handles.
    return "unknown option " + option;
  }
  return {};
}

} // namespace

std::optional<Uid> ParseUid(const std::string &text) { return zq83k::ParseUidHex(text); }

namespace {

struct Described {
  const char *name;
  const char *value; // how --help names the value
  const char *text;
};

// The options that take a value, by group, as --help lists them; each is
// applied by ApplyValued, occurrence by occurrence.
struct Group {
  const char *name;
  std::vector<Described> options;
};

// Built once, at the first call, and kept for the whole run. A new option needs an entry here and
// a branch in ApplyValued.
const std::vector<Group> &ValuedOptions() {
  static const std::vector<Group> groups = {
      {"Where",
       {{"--link", "PATH",
         "also make PATH a symlink to the terminal (implies --pty); a symlink already at PATH "
         "is replaced, anything else there is refused"},
        {"--tcp", "[HOST:]PORT", "listen on HOST (default 127.0.0.1); PORT 0 picks one"}}},
      {"Readers",
       {{"--id", "ID[,ID...]", "reader IDs on the line (default 1); over TCP the first answers"},
        {"--mode", "0|1|2", "work mode: 0 ASCII active, 1 protocol active, 2 passive (default)"},
        {"--interval", "N", "reading interval byte, N x 100 ms (default 5)"},
        {"--interval-ms", "MS", "push period in ms whatever the interval byte (floor 50)"},
        {"--power", "N", "RF power 0..63 (default 30)"}}},
      {"Tags in range",
       {{"--tags", "UID[,UID...]", "fixed tags, 8 hex digits each"},
        {"--tags-file", "PATH",
         "fixed tags, one UID per line (# comments); read again within a second when the "
         "file changes (rewritten, or replaced by a rename): a bad or missing file is said "
         "on stderr and the tags before are kept"},
        {"--random", "N", "N random tags"},
        {"--churn", "PER_SECOND", "random tags entering and leaving per second"},
        {"--seed", "N", "seed for tags and faults (default: from the clock)"},
        {"--count-from", "UID",
         "active modes: every push carries one new UID, counting up from UID across the line's "
         "readers, and only when a host is there to receive it (a stream with nothing missing "
         "is then one without gaps)"}}},
      {"Faults, each a probability 0..1 per reply or report",
       {{"--fault-bcc", "R", "wrong check byte (ASCII records: wrong check value)"},
        {"--fault-refuse", "R", "STATUS 1 instead of 0"},
        {"--fault-split", "R", "written in 2-4 pieces, 5-20 ms apart"},
        {"--fault-delay", "R", "held back 80-150 ms"},
        {"--fault-garbage", "R", "noise (no STX/ETX/DLE) written before it"},
        {"--fault-drop", "R", "not sent at all"},
        {"--fault-close", "R", "TCP: the connection is closed instead of replying"}}},
      {"Other",
       {{"--push-log", "PATH",
         "one line per active push that went to a host: \"NS READS\", NS its CLOCK_MONOTONIC "
         "time in ns, READS the tag reads it carried (written out at the end)"}}},
  };
  return groups;
}

const char *const kFooter =
    R"(A passive search is answered with the first 1021 tags at most (fewer when
their bytes need stuffing): what one reply frame of 4096 bytes holds.

On start it prints 'pty PATH', 'link PATH', 'tcp HOST:PORT' as they apply, then
'ready', one per line. SIGINT or SIGTERM ends it.)";

// The command line as CLI11 reads it. Values are checked by ApplyValued in
// readersim's own words; a bad one ends the parse as a ValidationError.
void Describe(CLI::App &app, SimOptions &out) {
  // Called without arguments, this removes CLI11's own help flag, which would end the parse with
  // an exception; --help is added below as a plain flag.
  app.set_help_flag();
  // Unknown words are collected rather than thrown, so ParseOptions can report them in its own
  // words.
  app.allow_extras();
  app.footer(kFooter);
  app.get_formatter()->column_width(30);
  // Without the override a flag cannot be switched off by value: "--pty=false" is refused.
  app.add_flag("--pty", out.pty, "attach to a new pseudo-terminal (default without --tcp)")
      ->group("Where")
      ->disable_flag_override();
  for (const Group &group : ValuedOptions()) {
    for (const Described &d : group.options) {
      // The callback runs during the parse, after this loop has ended, so it keeps its own copy of
      // the name.
      const std::string name = d.name;
      // Each occurrence takes exactly one value and repeats are gathered: "--tags A --tags B"
      // calls this once with both. It writes through the reference to out, which must therefore
      // outlive the parse.
      app.add_option_function<std::vector<std::string>>(
             name,
             [&out, name](const std::vector<std::string> &values) {
               for (const std::string &value : values) {
                 if (std::string why = ApplyValued(name, value, out); !why.empty())
                   throw CLI::ValidationError(why);
               }
             },
             d.text)
          ->expected(1)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
          ->type_name(d.value)
          ->group(group.name);
    }
  }
  const auto flag = [&app](const char *name, bool &to, const char *text) {
    app.add_flag(name, to, text)->group("Other")->disable_flag_override();
  };
  app.add_flag("--own-tags", out.ownTags,
               "each reader on the line has tags of its own, as people who stay at one reader: "
               "--random N gives each its own N, fixed tags are dealt out among them in turn "
               "(default: every reader hears the same tags)")
      ->group("Tags in range")
      ->disable_flag_override();
  flag("--verbose", out.verbose, "log every exchange in hex to stderr: <received> [sent]");
  flag("--exit-on-stdin-eof", out.exitOnStdinEof, "end when stdin closes (for test harnesses)");
  flag("--help,-h", out.help, "this text");
  flag("--version", out.version, "show the version");
}

// CLI11 names the option at the start of its own words ("--id: 1 required
// TEXT missing", "pty was given a disallowed flag override").
std::string Worded(const CLI::ParseError &e) {
  const std::string what = e.what();
  // Other errors pass through unchanged, among them the complaints from ApplyValued.
  if (dynamic_cast<const CLI::ArgumentMismatch *>(&e) == nullptr) return what;
  // Cuts at the first colon or space, which leaves "--id" or "pty" from the two forms above; the
  // missing dashes are then put back.
  std::string name = what.substr(0, what.find_first_of(": "));
  if (name.rfind("--", 0) != 0) name = "--" + name;
  // A flag added in Describe must be named here too, or a value given to it is reported as one
  // missing.
  const bool flag = name == "--pty" || name == "--own-tags" || name == "--verbose" ||
                    name == "--exit-on-stdin-eof" || name == "--help" || name == "--version";
  return name + (flag ? " takes no value" : " needs a value");
}

} // namespace

// Returns an empty string on success, otherwise the complaint; out may then be partly filled.
std::string ParseOptions(int argc, const char *const *argv, SimOptions &out) {
  CLI::App app("Plays one or more tag readers on a pseudo-terminal and/or a TCP port.",
               "readersim");
  Describe(app, out);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    return Worded(e);
  }
  // Both branches return, so the first leftover word is the one reported. "--foo=3" is named as
  // --foo, and a word with a single dash counts as an argument.
  for (const std::string &word : app.remaining()) {
    if (word.rfind("--", 0) != 0) return "unexpected argument " + word;
    return "unknown option " + word.substr(0, word.find('='));
  }
  // Checked after the parse, so the order of the options makes no difference. The loop would use
  // the random tags and leave the named ones aside.
  if (out.randomNamed && out.tagsNamed) return "--random does not mix with --tags or --tags-file";
  if (out.countFrom && (out.randomNamed || out.tagsNamed))
    return "--count-from does not mix with --tags, --tags-file or --random";
  if (out.countFrom && out.ownTags) return "--count-from does not mix with --own-tags";
  // Without a port the terminal is the one way in, so it is switched on; with --tcp it takes --pty
  // or --link to have both.
  if (!out.tcp) out.pty = true;
  return {};
}

std::string UsageText() {
  // Gives the flags and callbacks something to refer to; nothing is parsed here, so it keeps its
  // defaults.
  SimOptions unused;
  CLI::App app("Plays one or more tag readers on a pseudo-terminal and/or a TCP port.",
               "readersim");
  Describe(app, unused);
  return app.help();
}

} // namespace readersim

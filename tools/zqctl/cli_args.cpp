#include "cli_args.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace zqctl {

namespace {

struct OptionRule {
  std::string_view name;
  bool takesValue;
  // Commands that accept the option; empty means every command.
  std::vector<std::string_view> commands;
};

const std::array<std::string_view, 6> kCommands = {"info", "search", "watch",
                                                   "set",  "buzzer", "led"};

const std::vector<OptionRule> &Options() {
  static const std::vector<OptionRule> rules = {
      {"--port", true, {}},
      {"--device", true, {}},
      {"--baud", true, {}},
      {"--net", true, {}},
      {"--tcp-port", true, {}},
      {"--url", true, {}},
      {"--trace", false, {}},
      {"--json", false, {}},
      {"--reader", true, {"info", "search", "set", "buzzer", "led"}},
      {"--retries", true, {"info", "set", "buzzer", "led"}},
      {"--mode", true, {"watch"}},
      {"--count", true, {"watch"}},
      {"--duration", true, {"watch"}},
      {"--changes", false, {"watch"}},
      {"--format", true, {"search", "watch"}},
  };
  return rules;
}

const OptionRule *FindOption(std::string_view name) {
  for (const OptionRule &rule : Options()) {
    if (rule.name == name) return &rule;
  }
  return nullptr;
}

// "-5" is a (bad) value for the command to judge, not an option.
bool LooksLikeNumber(const std::string &word) {
  return word.size() > 1 && word[0] == '-' && std::isdigit(static_cast<unsigned char>(word[1]));
}

bool IsOptionWord(const std::string &word) {
  return word.size() > 1 && word[0] == '-' && !LooksLikeNumber(word);
}

// The command line as CLI11 sees it. Every option belongs to zqctl itself
// and the commands fall through to it, so that options may stand before or
// after the command; which command takes which option is checked after
// parsing, with zqctl's own words. Help is an ordinary flag: it must win
// over mistakes on the same line rather than end the parse.
class Line {
public:
  Line() {
    app_.set_help_flag();
    app_.allow_extras();
    app_.require_subcommand(0, 1);
    help_ = app_.add_flag("--help,-h");
    version_ = app_.add_flag("--version");
    for (const OptionRule &rule : Options()) {
      const std::string name(rule.name);
      CLI::Option *option = nullptr;
      if (rule.takesValue) {
        // Every occurrence is kept, so that a repeated option is named.
        option = app_.add_option(name)->expected(1)->multi_option_policy(
            CLI::MultiOptionPolicy::TakeAll);
      } else {
        option = app_.add_flag(name)->disable_flag_override();
      }
      options_.push_back(option);
    }
    for (const std::string_view name : kCommands) {
      CLI::App *command = app_.add_subcommand(std::string(name))->fallthrough();
      command->add_option("arguments", positionals_);
      commands_.push_back(command);
    }
    helpCommand_ = app_.add_subcommand("help")->fallthrough();
    helpCommand_->add_option("topic", topic_);
  }

  ParsedArgs parse(const std::vector<std::string> &args) {
    ParsedArgs out;
    try {
      app_.parse(Reversed(args));
    } catch (const CLI::ParseError &e) {
      // CLI11 stops at the first malformed option; --help and the command
      // are still wanted from the rest of the line.
      out.error = Worded(e);
      out.help = std::any_of(args.begin(), args.end(),
                             [](const std::string &w) { return w == "--help" || w == "-h"; });
      const auto command = std::find_if(args.begin(), args.end(), IsCommand);
      if (command != args.end()) out.command = *command;
      return out;
    }
    collect(out);
    return out;
  }

private:
  // CLI11 wants the words last first. It reads "--format=" as an option
  // whose value is still to come; zqctl gives it the empty value the user
  // typed, for the option's own check to refuse in words.
  static std::vector<std::string> Reversed(const std::vector<std::string> &args) {
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (const std::string &word : args) {
      const std::string name = word.substr(0, word.find('='));
      const OptionRule *rule = FindOption(name);
      if (!optionsEnded && rule != nullptr && rule->takesValue && word == name + "=") {
        words.push_back(name);
        words.emplace_back();
      } else {
        words.push_back(word);
      }
      optionsEnded = optionsEnded || word == "--";
    }
    return {words.rbegin(), words.rend()};
  }

  // CLI11 names the option in its own words ("--port: 1 required TEXT
  // missing", "json was given a disallowed flag override").
  static std::string Worded(const CLI::ParseError &e) {
    std::string what = e.what();
    const std::size_t end = what.find_first_of(": ");
    std::string name = what.substr(0, end);
    if (name.rfind("--", 0) != 0) name = "--" + name;
    const OptionRule *rule = FindOption(name);
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&e) != nullptr && rule != nullptr)
      return name + (rule->takesValue ? " needs a value" : " takes no value");
    return what;
  }

  void collect(ParsedArgs &out) {
    out.help = help_->count() > 0;
    out.version = version_->count() > 0;
    for (std::size_t i = 0; i < commands_.size(); ++i) {
      if (commands_[i]->parsed()) out.command = std::string(kCommands[i]);
    }
    out.positionals = positionals_;
    if (helpCommand_->parsed()) {
      out.help = true;
      if (!topic_.empty()) {
        if (IsCommand(topic_.front())) {
          out.command = topic_.front();
        } else {
          out.unknownCommand = true;
          out.error = "no help on '" + topic_.front() + "': not a command";
          return;
        }
      }
    }
    for (const std::string &word : app_.remaining()) {
      if (!IsOptionWord(word)) {
        out.unknownCommand = true;
        out.error = "unknown command '" + word + "'";
        return;
      }
      if (word != "--") fail(out, "unknown option '" + word.substr(0, word.find('=')) + "'");
    }
    for (std::size_t i = 0; i < options_.size(); ++i) {
      const OptionRule &rule = Options()[i];
      const CLI::Option &option = *options_[i];
      if (option.count() == 0) continue;
      if (option.count() > 1) fail(out, std::string(rule.name) + " is given twice");
      out.options[std::string(rule.name)] = rule.takesValue ? option.results().front() : "";
    }
    checkOptionsFitCommand(out);
    if (!out.help && !out.version && out.error.empty() && out.command.empty())
      out.error = "no command given";
  }

  // The first problem is the one told. Kept rather than thrown so that
  // --help still works on a command line that is otherwise wrong.
  static void fail(ParsedArgs &out, const std::string &message) {
    if (out.error.empty()) out.error = message;
  }

  static void checkOptionsFitCommand(ParsedArgs &out) {
    for (const auto &[name, value] : out.options) {
      const OptionRule *rule = FindOption(name);
      if (rule == nullptr || rule->commands.empty()) continue;
      const auto &allowed = rule->commands;
      if (out.command.empty() ||
          std::find(allowed.begin(), allowed.end(), out.command) == allowed.end()) {
        fail(out, name + " does not apply to " +
                      (out.command.empty() ? std::string("zqctl without a command")
                                           : "'" + out.command + "'"));
      }
    }
  }

  CLI::App app_{"zqctl"};
  CLI::Option *help_ = nullptr;
  CLI::Option *version_ = nullptr;
  std::vector<CLI::Option *> options_; // in the order of Options()
  std::vector<CLI::App *> commands_;   // in the order of kCommands
  CLI::App *helpCommand_ = nullptr;
  std::vector<std::string> positionals_;
  std::vector<std::string> topic_;
};

} // namespace

const std::string *ParsedArgs::get(const std::string &name) const {
  const auto it = options.find(name);
  return it == options.end() ? nullptr : &it->second;
}

bool IsCommand(const std::string &word) {
  return std::find(kCommands.begin(), kCommands.end(), word) != kCommands.end();
}

ParsedArgs ParseArgs(const std::vector<std::string> &args) { return Line().parse(args); }

} // namespace zqctl

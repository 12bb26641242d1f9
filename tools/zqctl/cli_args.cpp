#include "cli_args.h"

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
      {"--json", false, {}},
      {"--reader", true, {"info", "search", "set", "buzzer", "led"}},
      {"--retries", true, {"info", "set", "buzzer", "led"}},
      {"--mode", true, {"watch"}},
      {"--count", true, {"watch"}},
      {"--duration", true, {"watch"}},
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

class Parser {
public:
  explicit Parser(ParsedArgs &out) : out_(out) {}

  void fail(const std::string &message) {
    if (out_.error.empty()) out_.error = message;
  }

  void positional(const std::string &word) {
    if (out_.command.empty() && !out_.unknownCommand) {
      if (word == "help") {
        out_.help = true;
        helpWord_ = true;
      } else if (IsCommand(word)) {
        // After "help" the word names the command whose help is wanted.
        out_.command = word;
      } else {
        out_.unknownCommand = true;
        out_.error = helpWord_ ? "no help on '" + word + "': not a command"
                               : "unknown command '" + word + "'";
      }
      return;
    }
    out_.positionals.push_back(word);
  }

  // Returns how many extra words the option used.
  std::size_t option(const std::vector<std::string> &args, std::size_t i) {
    const std::string &word = args[i];
    if (word == "--help" || word == "-h") {
      out_.help = true;
      return 0;
    }
    if (word == "--version") {
      out_.version = true;
      return 0;
    }
    const std::size_t eq = word.find('=');
    const std::string name = word.substr(0, eq);
    const OptionRule *rule = FindOption(name);
    if (rule == nullptr) {
      fail("unknown option '" + name + "'");
      return 0;
    }
    std::string value;
    std::size_t used = 0;
    if (!rule->takesValue) {
      if (eq != std::string::npos) fail(name + " takes no value");
    } else if (eq != std::string::npos) {
      value = word.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[i + 1];
      used = 1;
    } else {
      fail(name + " needs a value");
      return 0;
    }
    if (out_.has(name)) fail(name + " is given twice");
    out_.options[name] = value;
    return used;
  }

  void checkOptionsFitCommand() {
    for (const auto &[name, value] : out_.options) {
      const OptionRule *rule = FindOption(name);
      if (rule == nullptr || rule->commands.empty()) continue;
      const auto &allowed = rule->commands;
      if (out_.command.empty() ||
          std::find(allowed.begin(), allowed.end(), out_.command) == allowed.end()) {
        fail(name + " does not apply to " +
             (out_.command.empty() ? std::string("zqctl without a command")
                                   : "'" + out_.command + "'"));
      }
    }
  }

private:
  ParsedArgs &out_;
  bool helpWord_ = false;
};

} // namespace

const std::string *ParsedArgs::get(const std::string &name) const {
  const auto it = options.find(name);
  return it == options.end() ? nullptr : &it->second;
}

bool IsCommand(const std::string &word) {
  return std::find(kCommands.begin(), kCommands.end(), word) != kCommands.end();
}

ParsedArgs ParseArgs(const std::vector<std::string> &args) {
  ParsedArgs out;
  Parser parser(out);
  bool onlyPositionals = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &word = args[i];
    if (onlyPositionals || word.size() < 2 || word[0] != '-' || LooksLikeNumber(word)) {
      parser.positional(word);
    } else if (word == "--") {
      onlyPositionals = true;
    } else {
      i += parser.option(args, i);
    }
  }
  parser.checkOptionsFitCommand();
  if (!out.help && !out.version && out.error.empty() && out.command.empty()) {
    out.error = "no command given";
  }
  return out;
}

} // namespace zqctl

// zqctl: command-line client for the tag readers, built on the library's
// public interface only.
#include "cli_args.h"
#include "commands.h"
#include "help_text.h"
#include "zq83k.h"
#include "zq_version.h"

#include <exception>
#include <iostream>
#include <map>
#include <string>
#include <vector>

using namespace zqctl;

namespace {

int Code(Exit e) { return static_cast<int>(e); }

// An empty command makes the hint "zqctl --help"; "set" makes it "zqctl set --help".
int UsageFailure(const std::string &message, const std::string &command) {
  std::cerr << "zqctl: " << message << "\nTry 'zqctl " << (command.empty() ? "" : command + " ")
            << "--help'.\n";
  return Code(Exit::Usage);
}

int Run(const std::vector<std::string> &words) {
  const ParsedArgs args = ParseArgs(words);
  // Checked first and reported with no command name, since an unknown command has no help page to
  // point to.
  if (args.unknownCommand) return UsageFailure(args.error, "");
  // Help comes before the error test, so --help still works beside a faulty option, whereas
  // --version below gives way to the error.
  if (args.help) {
    std::cout << HelpText(args.command);
    return Code(Exit::Ok);
  }
  if (args.version && args.error.empty()) {
    std::cout << "zqctl " << ZQ_VERSION << " (library interface " << ZQ_GetDLLVersion() << ")\n";
    return Code(Exit::Ok);
  }
  if (!args.error.empty()) return UsageFailure(args.error, args.command);

  static const std::map<std::string, Outcome (*)(const Context &)> kRun = {
      {"info", RunInfo}, {"search", RunSearch}, {"watch", RunWatch},
      {"set", RunSet},   {"buzzer", RunBuzzer}, {"led", RunLed},
  };
  const Context ctx{args, args.has("--json"), std::cout, std::cerr};
  try {
    // at() throws for a name absent from the table; that is no UsageError, so it reaches main()
    // and exits with 6.
    const Outcome failed = kRun.at(args.command)(ctx);
    if (!failed) return Code(Exit::Ok);
    std::cerr << "zqctl: " << failed->what << ": " << failed->why << '\n';
    return Code(failed->code);
  } catch (const UsageError &e) {
    // Catches what the subcommands throw while checking arguments and adds the hint for that
    // command's help.
    return UsageFailure(e.what(), args.command);
  }
}

} // namespace

int main(int argc, char **argv) {
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception &e) {
    std::cerr << "zqctl: internal error: " << e.what() << '\n';
    return Code(Exit::Other);
  }
}

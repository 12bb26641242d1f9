/*
 * Runs the simulator with --pty and points COM1 at its path.
 */
#include "sim_on_com1.h"

namespace zqtest {

namespace {
std::vector<std::string> OnPty(std::vector<std::string> args) {
  args.insert(args.begin(), "--pty");
  return args;
}
} // namespace

// sim must stay declared before com1, which needs its path.
SimOnCom1::SimOnCom1(std::vector<std::string> args)
    : sim(OnPty(std::move(args))), com1(1, sim.ptyPath()) {}

} // namespace zqtest

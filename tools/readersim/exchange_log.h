// The --verbose trace on stderr: "<..>" for bytes received, "[..]" for
// bytes sent, each line led by the connection's name.
#pragma once

#include "sim_types.h"

#include <string>

namespace readersim {

class ExchangeLog {
public:
  explicit ExchangeLog(bool verbose) : verbose_(verbose) {}
  void Received(const std::string &where, const Bytes &wire) const;
  void Sent(const std::string &where, const Bytes &wire, const std::string &note = {}) const;
  void Note(const std::string &where, const std::string &text) const;

private:
  bool verbose_;
};

// Unconditional messages: "readersim: ...".
void Complain(const std::string &text);

} // namespace readersim

// Helpers for tests of zqlink against readersim: a link that closes itself,
// and calls retried when a loaded machine let a 50 ms window pass.
#pragma once

#include "zqlink.h"

#include <functional>
#include <memory>
#include <string>

namespace linktest {

struct LinkCloser {
  void operator()(zq_link *link) const { zq_link_close(link); }
};
using LinkPtr = std::unique_ptr<zq_link, LinkCloser>;

// Opens where; the result code goes to *code when given.
inline LinkPtr Open(const std::string &where, int *code = nullptr) {
  zq_link *link = nullptr;
  const int r = zq_link_open(where.c_str(), &link);
  if (code != nullptr) *code = r;
  return LinkPtr(link);
}

// A command's window is real time and the simulators share a loaded machine
// with sanitizers: a call that saw no reply at all is tried again.
inline int Answered(const std::function<int()> &call, int tries = 3) {
  int r = ZQ_ENOREPLY;
  for (int i = 0; i < tries && r == ZQ_ENOREPLY; ++i)
    r = call();
  return r;
}

} // namespace linktest

/*
 * Ties trace setup and transport closing to link lifetime.
 */
#include "Link.h"

#include "Untfunction.h"

namespace zq83k {

Link::Link() { trace.ReadEnvironment(); }

Link::~Link() { CloseTransport(*this); }

Link &DefaultLink() {
  // Destroyed at normal exit, closing its transport.
  static Link link;
  return link;
}

} // namespace zq83k

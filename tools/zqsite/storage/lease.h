// The right to ingest, when several zqsite instances share one database:
// whoever holds the lease is the active instance, the others stand by. The
// lease lives with a connection of its own, so the database frees it the
// moment its holder is gone, killed or not.
#pragma once

#include <string>

namespace zqsite {

class Lease {
public:
  virtual ~Lease() = default;
  // True when this instance holds the lease now (taken now or before);
  // false when another holds it or the database cannot be reached (the
  // reason in why). Never throws.
  virtual bool TryTake(std::string &why) = 0;
  // True while the lease's connection is alive and so the lease still ours;
  // false once it is lost (then TryTake competes again). Never throws.
  virtual bool StillHeld(std::string &why) = 0;
  // Lets it go (for another instance to take).
  virtual void Release() = 0;
};

} // namespace zqsite

// Drops the repeats that at-least-once delivery brings: a gateway's seq
// grows by one per reads message within an epoch, so anything at or below
// the high-water mark of its (gw, epoch) has been seen. The marks that
// changed are handed to storage with the state they produced, in one
// transaction, so a restart neither loses nor counts a message twice.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace zqsite {

using MarkKey = std::pair<std::string, std::string>; // gw, epoch ("" when none)
using Marks = std::map<MarkKey, std::int64_t>;

class Dedup {
public:
  void Load(const Marks &marks) { marks_ = marks; }
  // True when (gw, epoch, seq) is new; then it becomes the mark.
  bool Accept(const std::string &gw, const std::string &epoch, std::int64_t seq);
  // The marks changed since the last call.
  Marks TakeChanged();
  std::size_t Size() const { return marks_.size(); }

private:
  Marks marks_;
  Marks changed_;
};

} // namespace zqsite

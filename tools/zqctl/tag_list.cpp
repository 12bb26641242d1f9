#include "tag_list.h"

#include "report.h"

#include <algorithm>

namespace zqctl {

namespace {

template <class Render>
std::vector<std::string> Split(const std::uint8_t *buf, std::size_t capacity, std::int32_t count,
                               std::size_t unit, Render render) {
  const std::size_t fits = capacity / unit;
  const std::size_t n = count <= 0 ? 0 : std::min(static_cast<std::size_t>(count), fits);
  std::vector<std::string> uids;
  uids.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    uids.push_back(render(buf + i * unit, unit));
  return uids;
}

} // namespace

std::vector<std::string> PackedUids(const std::uint8_t *buf, std::size_t capacity,
                                    std::int32_t count) {
  return Split(buf, capacity, count, 4,
               [](const std::uint8_t *p, std::size_t n) { return Hex(p, n); });
}

std::vector<std::string> TextUids(const std::uint8_t *buf, std::size_t capacity,
                                  std::int32_t count) {
  // The characters come as the reader sent them; only the record's check
  // vouches for them, so they are shown escaped where not printable.
  return Split(buf, capacity, count, 8,
               [](const std::uint8_t *p, std::size_t n) { return Printable(p, n); });
}

} // namespace zqctl

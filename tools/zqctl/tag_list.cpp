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
                                    std::int32_t count, std::optional<UidFormat> format) {
  return Split(buf, capacity, count, 4, [format](const std::uint8_t *p, std::size_t n) {
    return format ? FormatUid(Hex(p, n), *format) : Hex(p, n);
  });
}

std::vector<std::string> TextUids(const std::uint8_t *buf, std::size_t capacity, std::int32_t count,
                                  std::optional<UidFormat> format) {
  // The characters come as the reader sent them; only the record's check
  // vouches for them, so they are shown escaped where not printable. The
  // format works on them as received, as Tagscope's does.
  return Split(buf, capacity, count, 8, [format](const std::uint8_t *p, std::size_t n) {
    if (!format) return Printable(p, n);
    const std::string shown = FormatUid(std::string(reinterpret_cast<const char *>(p), n), *format);
    return Printable(reinterpret_cast<const std::uint8_t *>(shown.data()), shown.size());
  });
}

} // namespace zqctl

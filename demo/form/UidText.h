// Tagscope's names for the UID texts, which live in the library layer
// (library/UidFormat.h) so that every program of the kit shows a UID alike.
#pragma once

#include <UidFormat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tagscope {

// Display formats of the UID column, numbered as the pop-up menu's items.
enum UidFormat : int {
  kHexForward = static_cast<int>(zq83k::UidFormat::HexForward),
  kHexReverse = static_cast<int>(zq83k::UidFormat::HexReverse),
  kDecForward = static_cast<int>(zq83k::UidFormat::DecForward),
  kDecReverse = static_cast<int>(zq83k::UidFormat::DecReverse),
};

using zq83k::BytesToHex;
using zq83k::TrimText;

// The caption of a row for the raw UID text under menu item f; an item the
// menu does not have shows the text as read.
inline std::string FormatUID(std::string_view raw, int f) {
  return zq83k::IsUidFormat(f) ? zq83k::FormatUid(raw, static_cast<zq83k::UidFormat>(f))
                               : std::string(raw);
}

} // namespace tagscope

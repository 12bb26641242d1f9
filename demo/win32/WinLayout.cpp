/*
 * Sums a control's offsets up its chain of parents, as far as the nearest page or the window.
 */
#include "WinLayout.h"

namespace tagscope::win32 {

Placement PlaceOf(const ControlEntry &entry) {
  Placement p{ControlId::None, entry.left, entry.top, entry.width, entry.height};
  for (const ControlEntry *parent = FindControl(entry.parent); parent != nullptr;
       parent = FindControl(parent->parent)) {
    if (parent->kind == ControlKind::Page) {
      // Stop before adding the page's own offset, as places count from its client area.
      p.host = parent->id;
      break;
    }
    p.left += parent->left;
    p.top += parent->top;
  }
  return p;
}

bool IsWindowControl(const ControlEntry &entry) {
  return entry.kind != ControlKind::Menu && entry.kind != ControlKind::MenuItem;
}

} // namespace tagscope::win32

#include "WinLayout.h"

namespace tagscope::win32 {

Placement PlaceOf(const ControlSpec &spec) {
  Placement p{ControlId::None, spec.left, spec.top, spec.width, spec.height};
  for (const ControlSpec *parent = FindControl(spec.parent); parent != nullptr;
       parent = FindControl(parent->parent)) {
    if (parent->kind == ControlKind::Page) {
      p.host = parent->id;
      break;
    }
    p.left += parent->left;
    p.top += parent->top;
  }
  return p;
}

bool IsWindowControl(const ControlSpec &spec) {
  return spec.kind != ControlKind::Menu && spec.kind != ControlKind::MenuItem;
}

} // namespace tagscope::win32

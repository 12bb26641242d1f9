// Qt widgets made from the window's layout table.
#pragma once

#include "FormLayout.h"

#include <QObject>
#include <QString>

#include <string_view>

namespace tagscope {

QString ToQString(std::u16string_view text);

// Makes the control of entry under parent (a widget; a page control for its
// pages, a menu for its items) with its name, place, start text and start
// state. Fixed-size labels grow to the left where the font needs more room
// than the layout gives: a caption ends where its box begins.
QObject *MakeControl(const ControlEntry &entry, QObject *parent);

} // namespace tagscope

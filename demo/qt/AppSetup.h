// What the application object needs before Tagscope's window is made: the
// same style on every desktop, and Qt's own Chinese texts for standard
// buttons and menus ("确定" rather than "OK").
#pragma once

class QApplication;

namespace tagscope {

void SetUpApplication(QApplication &app);

} // namespace tagscope

// The real main window for tests, with its message boxes recorded instead of
// shown, and the application object the widgets need.
#pragma once

#include "untFrmMain.h"

#include <QMessageBox>
#include <QString>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <vector>

// Readable QStrings in test failures.
void PrintTo(const QString &s, std::ostream *os);

namespace zqtest {

struct Notice {
  QMessageBox::Icon icon;
  QString text;
  friend bool operator==(const Notice &, const Notice &) = default;
};

void PrintTo(const Notice &n, std::ostream *os);

// The window's notices: the port-open guard's warning and the parameter
// page's two errors.
Notice PortNotOpen();
Notice GetFailed();
Notice SetFailed();

class RecordingForm : public TForm1 {
public:
  // The notices shown since the last call.
  std::vector<Notice> TakeNotices();

protected:
  void ShowNotice(QMessageBox::Icon icon, const QString &text) override;

private:
  std::vector<Notice> notices_;
};

// Creates the process's QApplication (offscreen unless a platform is set).
void EnsureApplication();

// Runs the event loop until pred holds or limit passes; returns pred().
bool WaitUntil(const std::function<bool()> &pred,
               std::chrono::milliseconds limit = std::chrono::seconds(5));
// Runs the event loop for d.
void Pump(std::chrono::milliseconds d);

} // namespace zqtest

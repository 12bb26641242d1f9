// The real main window for tests, with its message boxes recorded instead of
// shown, and the application object the widgets need.
#pragma once

#include "QtForm1.h"
#include "pty_peer.h"
#include "sim_on_com1.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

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
// The parameter page's refusal of a value the reader cannot hold.
Notice OutOfRange(const char16_t *text);

class RecordingForm : public QtForm1 {
public:
  // The notices shown since the last call.
  std::vector<Notice> TakeNotices();
  // The questions asked since the last call; each is answered with answer.
  std::vector<QString> TakeQuestions() { return std::exchange(questions_, {}); }
  bool answer = true;

protected:
  void ShowNoticeBox(QMessageBox::Icon icon, const QString &text) override;
  bool AskBox(const QString &text) override {
    questions_.push_back(text);
    return answer;
  }

private:
  std::vector<Notice> notices_;
  std::vector<QString> questions_;
};

// One row of the list as shown.
struct ShownRow {
  QString caption;
  long long count;
  QString reader;
};
std::vector<ShownRow> Rows(const QtForm1 &form);
long long TotalReads(const QtForm1 &form);

// Creates the process's QApplication (offscreen unless a platform is set).
void EnsureApplication();

inline const char *const kModeButtons[] = {"btn6B", "btnActive0", "btnActive1"};
inline const QString kSearch = QStringLiteral("寻卡");
inline const QString kStop = QStringLiteral("停止");

// A shown window per test, driven through its controls by name.
class FormTest : public testing::Test {
protected:
  static void SetUpTestSuite() { EnsureApplication(); }
  void SetUp() override { form.show(); }

  template <typename W> W *Find(const char *name) {
    auto *w = form.findChild<W *>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // Clicks and waits until the window has taken the answers of the library
  // calls issued so far (a user sees the result a moment later).
  void Click(const char *button) {
    Find<QPushButton>(button)->click();
    Settle();
  }
  void Settle();
  QString Caption(const char *button) { return Find<QPushButton>(button)->text(); }
  static void SetText(SpinEdit *spin, const QString &text);

  RecordingForm form;
};

// Runs the event loop until pred holds or limit passes; returns pred().
bool WaitUntil(const std::function<bool()> &pred,
               std::chrono::milliseconds limit = std::chrono::seconds(5));
// Runs the event loop for d.
void Pump(std::chrono::milliseconds d);

} // namespace zqtest

/*
 * Runs the real window in tests with no screen and no message box waiting for a click. Notices the
 * window would show go into a list that tests empty, and the list's rows are read back from its
 * model. Waiting means turning Qt's event loop, since the window takes its answers there.
 * EnsureApplication has to run before the first widget is made.
 */
#include "form_harness.h"

#include "AppSetup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

#include <ostream>

void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace zqtest {

void PrintTo(const Notice &n, std::ostream *os) {
  *os << "{icon " << static_cast<int>(n.icon) << ", \"" << n.text.toStdString() << "\"}";
}

Notice PortNotOpen() {
  return {QMessageBox::Warning, QStringLiteral("端口未打开，请先打开端口！")};
}
Notice GetFailed() { return {QMessageBox::Critical, QStringLiteral("获取参数失败！")}; }
Notice SetFailed() { return {QMessageBox::Critical, QStringLiteral("设置参数失败！")}; }
Notice OutOfRange(const char16_t *text) { return {QMessageBox::Warning, QString::fromUtf16(text)}; }

// Swapping in an empty list is what makes the next call return only newer notices.
std::vector<Notice> RecordingForm::TakeNotices() { return std::exchange(notices_, {}); }

void RecordingForm::ShowNoticeBox(QMessageBox::Icon icon, const QString &text) {
  notices_.push_back({icon, text});
}

std::vector<ShownRow> Rows(const QtForm1 &form) {
  std::vector<ShownRow> rows;
  const QAbstractItemModel *m = form.lst6B->model();
  for (int r = 0; r < m->rowCount(); ++r)
    rows.push_back({m->index(r, 0).data().toString(), m->index(r, 1).data().toString().toLongLong(),
                    m->index(r, 2).data().toString()});
  return rows;
}

long long TotalReads(const QtForm1 &form) {
  long long total = 0;
  for (const ShownRow &r : Rows(form))
    total += r.count;
  return total;
}

void FormTest::Settle() {
  // Read once, before the wait, so calls issued later, say by a running timer, cannot prolong it.
  const std::uint64_t issued = form.worker().issued();
  EXPECT_TRUE(
      WaitUntil([&] { return form.worker().answered() >= issued; }, std::chrono::seconds(10)))
      << "library calls still unanswered";
}

// Goes past setValue to the inner line edit, so text that is no integer can be entered too.
void FormTest::SetText(SpinEdit *spin, const QString &text) {
  spin->findChild<QLineEdit *>()->setText(text);
}

void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  // Has to precede the constructor below, which picks the platform.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Static because QApplication keeps referring to argc and argv after its constructor returns.
  static int argc = 1;
  static char name[] = "tagscope-test";
  static char *argv[] = {name, nullptr};
  auto *app = new QApplication(argc, argv); // lives as long as the process
  tagscope::SetUpApplication(*app);
}

bool WaitUntil(const std::function<bool()> &pred, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  while (!pred()) {
    // Checked after pred, so a condition that already holds succeeds even with a limit of zero.
    if (clock.elapsed() > limit.count()) return false;
    QTest::qWait(10);
  }
  return true;
}

void Pump(std::chrono::milliseconds d) { QTest::qWait(static_cast<int>(d.count())); }

} // namespace zqtest

// fontconfig keeps its caches until the process ends; anything else left
// allocated at exit is still reported.
extern "C" const char *__lsan_default_suppressions() { // NOLINT(bugprone-reserved-identifier)
  return "leak:libfontconfig.so\n";
}

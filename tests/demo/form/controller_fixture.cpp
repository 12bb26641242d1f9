/*
 * Drives a real TForm1 through a RecordingView, which stands in for the screen. A click goes to
 * the form and is followed by Settle, which runs the view until the worker has answered. The
 * constructor routes the view's timer ticks back into the form, so polling proceeds only while the
 * view is being run.
 */
#include "controller_fixture.h"

namespace zqtest {

using tagscope::ControlId;

ShownNotice PortNotOpenNotice() {
  return {tagscope::NoticeIcon::Warning, u"端口未打开，请先打开端口！"};
}

ControllerTest::ControllerTest() {
  view.onTick = [this](tagscope::TimerId id) { form.TimerTick(id); };
}

void ControllerTest::Click(ControlId id) {
  EXPECT_TRUE(form.Click(id)) << static_cast<int>(id) << " has no handler";
  Settle();
}

void ControllerTest::Choose(ControlId radio) {
  view.SetChecked(radio, true);
  Click(radio);
}

void ControllerTest::Settle() {
  // Taken once before waiting, so calls issued while the view runs are not covered; a follow-up
  // read needs another Settle.
  const std::uint64_t issued = form.worker().issued();
  EXPECT_TRUE(
      view.RunUntil([&] { return form.worker().answered() >= issued; }, std::chrono::seconds(10)))
      << "library calls still unanswered";
}

std::vector<std::u16string> ControllerTest::Column(int column) const {
  std::vector<std::u16string> out;
  for (std::size_t r = 0; r < view.shownRows(); ++r)
    out.push_back(form.TagCell(r, column));
  return out;
}

long long ControllerTest::TotalReads() const {
  long long total = 0;
  for (std::size_t r = 0; r < form.TagRowCount(); ++r)
    total += form.tags().row(r).count;
  return total;
}

bool ControllerTest::WaitForRows(std::size_t rows, long long reads) {
  return view.RunUntil([&] {
    // The form's row count and the view's last reported one must agree before counts are compared.
    if (form.TagRowCount() != rows || view.shownRows() != rows) return false;
    for (std::size_t r = 0; r < rows; ++r)
      if (form.tags().row(r).count < reads) return false;
    return true;
  });
}

void ControllerTest::OpenPort() {
  Click(ControlId::Button1);
  ASSERT_EQ(Text(ControlId::lbTips), u"串口打开成功");
  Settle(); // the parameter page's read that a successful open starts
}

} // namespace zqtest

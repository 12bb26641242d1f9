// How long Tagscope takes to answer a click while it polls a reader that
// never answers (every passive poll waits out the library's 7.5 s).
//
// A second thread waits a random while, then posts a real mouse press and
// release on the "参数设置" tab, as the window system would; the time runs
// until the page has changed. Each iteration is one click. The window is
// real (offscreen platform), the line is a real pseudo-terminal with nobody
// reading its far end.
//
//   build-rel/bench/bench_tagscope_response
#include "QtForm1.h"
#include "pty_peer.h"

#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTabBar>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Click {
  QMouseEvent *press;
  QMouseEvent *release;
};

// Made on the window's thread (events find their pointing device there);
// posting them is safe from any thread.
Click MakeClick(QWidget *target, QPoint at) {
  const QPointF local(at);
  const QPointF global(target->mapToGlobal(at));
  return {
      new QMouseEvent(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, {}),
      new QMouseEvent(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, {})};
}

void BM_ClickWhilePollingSilentReader(benchmark::State &state) {
  zqtest::PtyPeer silent;
  zqtest::ComOverride com1(1, silent.path());
  QtForm1 form;
  form.show();
  form.Button1->click();
  // A window that hands its calls to a worker shows the result a little later.
  const auto openedBy = Clock::now() + std::chrono::seconds(2);
  while (form.lbTips->text().isEmpty() && Clock::now() < openedBy)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  if (form.lbTips->text() != QStringLiteral("串口打开成功")) {
    state.SkipWithError("COM1 did not open");
    return;
  }
  form.edt6BInterval->setValue(100);
  form.btn6B->click();

  QTabBar *tabs = form.PageControl1->tabBar();
  const QPoint second = tabs->tabRect(1).center();
  std::mt19937 random(1);
  std::uniform_int_distribution<int> delayMs(0, 1000);
  std::vector<double> seconds;

  for (auto _ : state) {
    form.PageControl1->setCurrentIndex(0);
    std::atomic<Clock::rep> posted{0};
    Clock::time_point answered;
    QEventLoop loop;
    const auto connection =
        QObject::connect(form.PageControl1, &QTabWidget::currentChanged, &loop, [&] {
          answered = Clock::now();
          loop.quit();
        });
    const int delay = delayMs(random);
    const Click click = MakeClick(tabs, second);
    std::thread clicker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      posted = Clock::now().time_since_epoch().count();
      QCoreApplication::postEvent(tabs, click.press);
      QCoreApplication::postEvent(tabs, click.release);
    });
    loop.exec();
    clicker.join();
    QObject::disconnect(connection);
    const double s =
        std::chrono::duration<double>(answered - Clock::time_point(Clock::duration(posted.load())))
            .count();
    seconds.push_back(s);
    state.SetIterationTime(s);
  }
  form.btn6B->click();
  std::sort(seconds.begin(), seconds.end());
  state.counters["median_ms"] = 1000 * seconds[seconds.size() / 2];
  state.counters["max_ms"] = 1000 * seconds.back();
}
BENCHMARK(BM_ClickWhilePollingSilentReader)
    ->Iterations(12)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

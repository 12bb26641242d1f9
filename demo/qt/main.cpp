/*
 * Starts the demo window and runs its event loop, or prints the version and exits if an argument
 * is exactly --version.
 */
#include "AppSetup.h"
#include "QtForm1.h"
#include "zq_version.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[]) {
  // Answered before QApplication so that it works without a display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("tagscope %s\n", ZQ_VERSION);
      return 0;
    }
  }
  QApplication app(argc, argv);
  tagscope::SetUpApplication(app);
  QApplication::setApplicationVersion(QStringLiteral(ZQ_VERSION));
  // Built after app, because widgets need a live QApplication.
  QtForm1 Form1;
  Form1.show();
  return QApplication::exec();
}

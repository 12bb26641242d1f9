/*
 * Sets up the application before building the window, then runs events.
 */
#include "AppSetup.h"
#include "untFrmMain.h"

#include <QApplication>

int main(int argc, char *argv[]) {
  QApplication app(argc, argv);
  tagscope::SetUpApplication(app);
  TForm1 Form1;
  Form1.show();
  return QApplication::exec();
}

#include "AppSetup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QStyleFactory>
#include <QTranslator>

namespace tagscope {

void SetUpApplication(QApplication &app) {
  // The window's pixel layout is checked against this style's metrics.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // The window speaks Chinese whatever the user's locale, so Qt's own texts
  // should too. Without the translation files the buttons stay English.
  auto *qt = new QTranslator(&app);
  if (qt->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(qt);
}

} // namespace tagscope

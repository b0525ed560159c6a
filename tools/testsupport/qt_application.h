// The one application object of a test program of the windowed programs (Qt allows one
// per process), made at the first call and kept to the end: on the offscreen platform
// unless one is set, with the forms' font map (data/fonts) unless a fontconfig file is.
#pragma once

#include <QApplication>
#include <cstdlib>

namespace orvtest {

inline QApplication *qt_application() {
  static int argc = 1;
  static char name[] = "orvantis_tests";
  static char *argv[] = {name, nullptr};
  static QApplication *app = [] {
    if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const char *root = std::getenv("ORV_SOURCE_ROOT");
    if (root && !std::getenv("FONTCONFIG_FILE"))
      qputenv("FONTCONFIG_FILE", QByteArray(root) + "/data/fonts/orvantis-fonts.conf");
    return new QApplication(argc, argv);
  }();
  return app;
}

}  // namespace orvtest

// The one application object of a test program of the windowed programs (Qt allows one
// per process), made at the first call and kept to the end.
#pragma once

#include <QApplication>

namespace orvtest {

inline QApplication *qt_application() {
  static int argc = 1;
  static char name[] = "orvantis_tests";
  static char *argv[] = {name, nullptr};
  static QApplication *app = new QApplication(argc, argv);
  return app;
}

}  // namespace orvtest

// OrvantisConfig: the configuration program.
#include "configtool/application.h"

// Checks the command line before creating the application, whose constructor runs the program, and
// returns its exit code.
int main(int argc, char **argv) {
  int checked = configtool_check_options(argc, argv);
  if (checked >= 0) return checked;
  QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
  QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
  MyApplication app(argc, argv);
  return app.result();
}

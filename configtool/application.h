// The configuration program's application object: its constructor runs the program,
// from the start-up through the event loop to the teardown.
#pragma once

#include <QApplication>
#include <QString>

class mainwin_class;

class MyApplication : public QApplication {
  Q_OBJECT

 public:
  MyApplication(int &argc, char **argv);
  ~MyApplication() override;

  bool event(QEvent *event) override;
  // 0 after a run that ended normally; 1 when the start failed; else the run's own code
  int result() const { return exit_code; }

 private:
  int run();

  QString file_path;
  mainwin_class *main_window = nullptr;
  int exit_code = 0;
};

// "--help" and unknown options of the command line, before the application starts:
// -1 to go on, else the exit code
int configtool_check_options(int argc, char **argv);

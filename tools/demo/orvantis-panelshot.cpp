// orvantis-panelshot: the Mosaicor's window started without a print job on the machine's
// printers, one printer after the other, with a picture of the window showing that
// printer's print-settings panel and the print-settings dock.
// the engine's headers first: Qt's keyword macros are off for this program
#include "mosaicor/engine/printjob.h"
#include "mosaicor/engine/qvfilter.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QPixmap>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/config/prefs.h"
#include "mosaicor/app/window/mainclass.h"
#include "platform/program.h"

namespace {

const char k_usage[] =
    "usage: orvantis-panelshot --printer=NAME --shot=PICTURE.png [--printer=NAME --shot=PICTURE.png ...]\n"
    "Starts the Mosaicor's window without a print job, as OrvantisMosaicor does, on the\n"
    "printer configuration of each NAME (the queue's name) and keeps a picture of the window\n"
    "with that printer's print-settings panel and dock in the PICTURE that follows it.\n"
    "Needs an X server (xvfb-run) for a picture.\n"
    "Exit codes: 0 every picture taken; 1 a printer is missing or a picture failed;\n"
    "2 bad command line.\n"
    "Needs a machine root (PLATFORM_ROOT) laid out by `orv-machine install`.\n";

// Runs the event loop for at least ms milliseconds. The short sleep keeps the wait from spinning,
// and a last round of events can make it a little longer.
void settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(20);
  }
}

// One window on the printer named; false when it has no configuration or no picture came.
bool shoot(const std::string &printer, const std::string &shot) {
  // Args, scene and window are made anew for each printer and destroyed on return, the window
  // first, since it is declared last and was given pointers to the other two.
  qvfilter_args args;
  qvfilter_default_args(&args);
  args.no_arguments = 1;
  QGraphicsScene scene;
  scene.setSceneRect(0, 0, 1900, 3040);
  Main m(&scene, &args);
  m.mainWindow.resize(1542, 891);
  // The configuration is looked at only after the set-up has returned 0; the code below uses it
  // without a further check.
  if (m.initPrintjobClass(true, false) != 0 || !args.configuration) {
    fputs("orvantis-panelshot: the window could not be set up, see the log\n", stderr);
    return false;
  }
  prefs_class *p = args.configuration;
  int index = -1;
  // The first configuration with this name wins, as the loop ends once index is set; -1 remains
  // when none matches. The name is compared exactly, including case.
  for (int i = 0; i < p->get_config_count() && index < 0; ++i)
    if (printer == p->get_config_strval(i, QVI_NAME)) index = i;
  if (index < 0) {
    fprintf(stderr, "orvantis-panelshot: no printer '%s' on this machine\n", printer.c_str());
    return false;
  }
  // the start's printer choice, preselected by the last printer and taken with OK
  m.lastPrinter = QString::fromUtf8(p->get_config_strval(index, QVI_SHORT));
  // A modal dialog holds up runPrinterSelection until it is closed, so the timer must be running
  // beforehand; its ticks arrive through the dialog's own event loop. Each tick accepts whatever
  // modal QDialog is active, and does nothing while there is none.
  QTimer ok;
  QObject::connect(&ok, &QTimer::timeout, [] {
    if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) d->accept();
  });
  ok.start(100);
  m.runPrinterSelection(true);
  // Stopped at once, so that a dialog opened later is not accepted unseen.
  ok.stop();
  m.initMainClass();
  // Gives the window 1.5 seconds of event handling to lay out and paint itself before the grab.
  settle(1500);
  if (!m.mainWindow.grab().save(QString::fromStdString(shot))) {
    fprintf(stderr, "orvantis-panelshot: no picture in %s\n", shot.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (platform::asks_for_help(argc, argv)) return platform::print_usage(k_usage, true);
  // Paired by position, not by adjacency: --printer=A --printer=B --shot=a.png --shot=b.png puts A
  // in a.png and B in b.png.
  std::vector<std::string> printers, shots;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--printer=", 10) == 0) printers.push_back(argv[i] + 10);
    else if (strncmp(argv[i], "--shot=", 7) == 0) shots.push_back(argv[i] + 7);
    else return platform::print_usage(k_usage, false, "orvantis-panelshot", argv[i]);
  }
  // Equal, non-zero counts are what make shots[i] valid for every printer in the loop at the end.
  if (printers.empty() || printers.size() != shots.size()) {
    fputs("orvantis-panelshot: give each --printer= a --shot= of its own\n", stderr);
    return platform::print_usage(k_usage, false);
  }
  if (platform::require_machine("orvantis-panelshot") != 0) return 1;
  qvfilter_args start;
  qvfilter_default_args(&start);
  // The engine's parser gets a command line with only the program's name, as the options were
  // already consumed above. The array is writable because argv takes char pointers, and it ends
  // with a null as argv does.
  char name[] = "orvantis-panelshot";
  char *start_argv[] = {name, nullptr};
  int rc = qvfilter_parse_command_line(1, start_argv, &start);
  if (rc != 0) return 1;
  // One application serves all the windows; it is deleted after the last shoot has returned and
  // destroyed its window.
  auto *app = new myApplication(argc, argv);
  QCoreApplication::setApplicationName("Mosaicor");
  QCoreApplication::setOrganizationName("Kalmoor");
  int exit_code = 0;
  // A printer that fails does not stop the others, but the exit code stays 1 from then on.
  for (size_t i = 0; i < printers.size(); ++i)
    if (!shoot(printers[i], shots[i])) exit_code = 1;
  delete app;
  qvfilter_exit();
  return exit_code;
}

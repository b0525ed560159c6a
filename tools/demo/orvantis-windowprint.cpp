// orvantis-windowprint: the Mosaicor's window started on a print job, as OrvantisMosaicor
// starts it; once the job's pages are the window's sheets, its Print action prints them
// through the print monitor and the refine thread, and a picture of the screen is taken
// while the monitor shows the finished spooling.
// the engine's headers first: Qt's keyword macros are off for this program
#include "mosaicor/engine/printjob.h"
#include "mosaicor/engine/qvfilter.h"

#include <QAction>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include <cstdio>
#include <cstring>
#include <string>

#include "mosaicor/app/print/printmonitor.h"
#include "mosaicor/app/window/mainclass.h"
#include "platform/program.h"
#include "tools/demo/window_job.h"

namespace {

const char k_usage[] =
    "usage: orvantis-windowprint --psfile=JOB --printer=NAME [--queue=0007] [--ppdfile=QUEUE.ppd]\n"
    "           [--options=\"Key=value ...\"] [--jobname=NAME] [--copies=N]\n"
    "           (--output=FILE | --outprinter=QUEUE) [--logfile=FILE] --shot=PICTURE.png\n"
    "Opens the Mosaicor's window on the print job JOB, as OrvantisMosaicor does, waits until\n"
    "the job's pages are its sheets and presses its Print button: the sheets go through the\n"
    "window's XML job file and the print job engine to the job's output. The picture of the\n"
    "screen is taken when the print monitor shows the finished spooling; the monitor is\n"
    "then closed and the window ends. Needs an X server (xvfb-run) for a picture.\n"
    "Exit codes: 0 printed; 1 not started (set-up failed); 2 bad command line; 3 the print\n"
    "failed.\n"
    "Needs a machine root (PLATFORM_ROOT) laid out by `orv-machine install`.\n";

const char *const k_valued[] = {"--printer=", "--queue=",   "--jobname=", "--user=",   "--ppdfile=",    "--psfile=",
                                "--options=", "--jobid=",   "--copies=",  "--logfile=", "--output=",
                                "--outprinter=", "--shot="};

}  // namespace

int main(int argc, char **argv) {
  if (platform::asks_for_help(argc, argv)) return platform::print_usage(k_usage, true);
  std::string shot;
  // the engine's parser takes the job's own options; the picture's path is this tool's
  std::vector<char *> job_argv;
  const int bad = window_job::split_command_line(argc, argv, k_valued, "orvantis-windowprint", k_usage, "PICTURE.png",
                                                 shot, job_argv);
  if (bad >= 0) return bad;
  if (platform::require_machine("orvantis-windowprint") != 0) return QVFILTER_EXIT_NOT_STARTED;
  qvfilter_args args;
  int rc = window_job::parse_job(job_argv, args, "orvantis-windowprint");
  if (rc != 0) return rc;
  auto *app = new myApplication(argc, argv);
  QCoreApplication::setApplicationName("Mosaicor");
  QCoreApplication::setOrganizationName("Kalmoor");
  int exit_code = QVFILTER_EXIT_NOT_STARTED;
  {
    QGraphicsScene scene;
    scene.setSceneRect(0, 0, 1900, 3040);
    Main m(&scene, &args);
    if ((rc = m.initPrintjobClass(false, true)) != 0) {
      fprintf(stderr, "orvantis-windowprint: the print job could not be set up (%d), see the log\n", rc);
    } else if (m.initMainClass() != 0) {
      fputs("orvantis-windowprint: the window could not be made ready, see the log\n", stderr);
    } else if (window_job::job_pages_in(m, "orvantis-windowprint")) {
      // the Print button is the user's once the job's pages are in
      m.printAction->setEnabled(true);
      m.printAction->trigger();
      const bool spooled =
          m.printMonitor && window_job::wait_for([&] { return m.printPhase == 0; }, 600) && m.printResult == 0 && m.printMonitor;
      if (spooled) {
        // the monitor's next poll shows the end
        window_job::wait_for([&] { return m.printMonitor->ui.but_close->isEnabled(); }, 5);
        QCoreApplication::processEvents();
        QScreen *screen = QGuiApplication::primaryScreen();
        if (!screen || !screen->grabWindow(0).save(QString::fromStdString(shot)))
          fprintf(stderr, "orvantis-windowprint: no picture in %s\n", shot.c_str());
        m.printMonitor->ui.but_close->click();
        QCoreApplication::processEvents();
        exit_code = QVFILTER_EXIT_PRINTED;
      } else {
        fprintf(stderr, "orvantis-windowprint: the print failed (%d), see the log\n", m.printResult);
        exit_code = QVFILTER_EXIT_PRINT_FAILED;
      }
    }
  }
  delete app;
  qvfilter_exit();
  return exit_code;
}

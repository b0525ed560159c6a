// orvantis-windowprint: the Mosaicor's window started on a print job, as OrvantisMosaicor
// starts it; once the job's pages are the window's sheets, its Print action prints them
// through the print monitor and the refine thread, and a picture of the screen is taken
// while the monitor shows the finished spooling.
// the engine's headers first: Qt's keyword macros are off for this program
#include "mosaicor/engine/printjob.h"
#include "mosaicor/engine/qvfilter.h"

#include <QAction>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "mosaicor/app/print/printmonitor.h"
#include "mosaicor/app/window/mainclass.h"
#include "platform/program.h"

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

bool known_option(const char *arg) {
  for (const char *v : k_valued)
    if (strncmp(arg, v, strlen(v)) == 0) return true;
  return false;
}

// runs the event loop until done() holds; false when the time ran out first
bool wait_for(const std::function<bool()> &done, int seconds) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > seconds * 1000LL) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(20);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (platform::asks_for_help(argc, argv)) return platform::print_usage(k_usage, true);
  std::string shot;
  // the engine's parser takes the job's own options; the picture's path is this tool's
  int job_argc = 0;
  std::vector<char *> job_argv;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && !known_option(argv[i])) return platform::print_usage(k_usage, false, "orvantis-windowprint", argv[i]);
    if (strncmp(argv[i], "--shot=", 7) == 0) shot = argv[i] + 7;
    else job_argv.push_back(argv[i]), ++job_argc;
  }
  job_argv.push_back(nullptr);
  if (shot.empty()) {
    fputs("orvantis-windowprint: no picture given: use --shot=PICTURE.png\n", stderr);
    return platform::print_usage(k_usage, false);
  }
  if (platform::require_machine("orvantis-windowprint") != 0) return QVFILTER_EXIT_NOT_STARTED;
  qvfilter_args args;
  qvfilter_default_args(&args);
  int rc = qvfilter_parse_command_line(job_argc, job_argv.data(), &args);
  if (rc != 0) return rc;
  if (!args.psfile || !args.psfile[0]) {
    fputs("orvantis-windowprint: no print job given: use --psfile=FILE\n", stderr);
    qvfilter_exit();
    return platform::EXIT_USAGE;
  }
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
    } else {
      // the job counts its pages while the input thread delivers them
      auto pages = [&] { return m.job ? m.job->get_num_pages() : 0; };
      const bool in = wait_for(
          [&] {
            if (pages() <= 0 || m.document.pages.size() < pages()) return false;
            for (page *p : m.document.pages)
              if (p->objects.isEmpty() || p->objects.first()->img->base_width <= 0) return false;
            return true;
          },
          300);
      if (!in) {
        fprintf(stderr, "orvantis-windowprint: %d of the job's %d pages arrived, see the log\n",
                int(m.document.pages.size()), pages());
      } else {
        // the Print button is the user's once the job's pages are in
        m.printAction->setEnabled(true);
        m.printAction->trigger();
        const bool spooled =
            m.printMonitor && wait_for([&] { return m.printPhase == 0; }, 600) && m.printResult == 0 && m.printMonitor;
        if (spooled) {
          // the monitor's next poll shows the end
          wait_for([&] { return m.printMonitor->ui.but_close->isEnabled(); }, 5);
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
  }
  delete app;
  qvfilter_exit();
  return exit_code;
}

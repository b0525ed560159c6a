// orvantis-layoutshot: the Mosaicor's window on a print job, its pages laid out again 2-up,
// 4-up and in cells of three columns, with a picture of the window after each relayout.
// the engine's headers first: Qt's keyword macros are off for this program
#include "mosaicor/engine/printjob.h"
#include "mosaicor/engine/qvfilter.h"

#include <QGraphicsScene>
#include <QPixmap>

#include <functional>
#include <string>

#include "mosaicor/app/window/canvas.h"
#include "mosaicor/app/window/mainclass.h"
#include "platform/program.h"
#include "tools/demo/window_job.h"

namespace {

const char k_usage[] =
    "usage: orvantis-layoutshot --psfile=JOB --printer=NAME [--queue=0007] [--ppdfile=QUEUE.ppd]\n"
    "           [--options=\"Key=value ...\"] --shot=PREFIX\n"
    "Opens the Mosaicor's window on the print job JOB, as OrvantisMosaicor does, waits until\n"
    "the job's pages are its sheets, lays them out again 2-up, 4-up and in cells of three\n"
    "columns and keeps a picture of the window after each as PREFIX-2up.png, PREFIX-4up.png\n"
    "and PREFIX-cells.png. Needs an X server (xvfb-run) for a picture.\n"
    "Exit codes: 0 every picture taken; 1 not started or a picture failed; 2 bad command line.\n"
    "Needs a machine root (PLATFORM_ROOT) laid out by `orv-machine install`.\n";

// The prefixes split_command_line accepts; an argument that matches none of them ends the program
// with the usage text. --shot= has to be listed too, although it is taken out before the engine's
// parser sees the rest.
const char *const k_valued[] = {"--printer=", "--queue=", "--ppdfile=", "--psfile=", "--options=", "--shot="};

}  // namespace

int main(int argc, char **argv) {
  if (platform::asks_for_help(argc, argv)) return platform::print_usage(k_usage, true);
  std::string shot;
  std::vector<char *> job_argv;
  const int bad =
      window_job::split_command_line(argc, argv, k_valued, "orvantis-layoutshot", k_usage, "PREFIX", shot, job_argv);
  // A good command line gives -1, so 0 and above are exit codes to return as they are.
  if (bad >= 0) return bad;
  if (platform::require_machine("orvantis-layoutshot") != 0) return 1;
  qvfilter_args args;
  if (const int rc = window_job::parse_job(job_argv, args, "orvantis-layoutshot")) return rc;
  // Made on the heap so that it can be deleted by hand after the block below has destroyed the
  // window and the scene, which need a living application, and before qvfilter_exit.
  auto *app = new myApplication(argc, argv);
  QCoreApplication::setApplicationName("Mosaicor");
  QCoreApplication::setOrganizationName("Kalmoor");
  int exit_code = 1;
  {
    // the page scene, as the program's window has it
    myCanvas scene;
    scene.setSceneRect(0, 0, 1900, 3040);
    // The window is given the addresses of the scene and args, so both are declared before it and
    // outlive it.
    Main m(&scene, &args);
    m.mainWindow.resize(1542, 891);
    if (m.initPrintjobClass(false, true) != 0 || m.initMainClass() != 0) {
      fputs("orvantis-layoutshot: the window could not be set up, see the log\n", stderr);
    } else if (window_job::job_pages_in(m, "orvantis-layoutshot")) {
      // Success is assumed only once the job's pages are in; a picture that fails sets the code
      // back to 1, and the remaining layouts are still tried.
      exit_code = 0;
      // The order matters: each relayout works on the document the one before it left, so 4up
      // starts from the 2-up sheets and cells from the 4-up ones. The lambdas hold m by reference
      // and are called only while it lives.
      const struct {
        const char *name;
        std::function<void()> layout;
      } layouts[] = {{"2up", [&] { m.on_relayoutDocument(2, nullptr); }},
                     {"4up", [&] { m.on_relayoutDocument(4, nullptr); }},
                     {"cells", [&] { m.on_relayoutImages_Cells(3, 0, 0, 0, false, false); }}};
      for (const auto &l : layouts) {
        l.layout();
        // The condition never holds, so this runs the event loop for about a second, letting the
        // window repaint before the grab; the false it returns means nothing here.
        window_job::wait_for([] { return false; }, 1);
        const std::string path = shot + "-" + l.name + ".png";
        if (!m.mainWindow.grab().save(QString::fromStdString(path))) {
          fprintf(stderr, "orvantis-layoutshot: no picture in %s\n", path.c_str());
          exit_code = 1;
        }
      }
    }
  }
  delete app;
  qvfilter_exit();
  return exit_code;
}

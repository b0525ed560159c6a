// The OrvantisMosaicor program: the console print road with "--nogui", the windowed
// Mosaicor otherwise.
// the engine's headers first: Qt's keyword macros are off for this program
#include "mosaicor/engine/qvfilter.h"

#include <cstdio>
#include <cstring>

#include "mosaicor/app/window/mainclass.h"
#include "platform/program.h"

namespace {

qvfilter_args job_args;

const char k_usage[] =
    "usage: OrvantisMosaicor [--jobid=-1]\n"
    "       OrvantisMosaicor --psfile=JOB [options as below, without --nogui]\n"
    "       OrvantisMosaicor --nogui (--psfile=JOB | --stdin) [--ppdfile=QUEUE.ppd]\n"
    "           [--printer=NAME] [--queue=0007] [--jobname=NAME] [--user=NAME] [--jobid=N]\n"
    "           [--copies=N] [--options=\"Key=value Key='value with blanks' ...\"]\n"
    "           [--output=FILE | --stdout | --outprinter=QUEUE] [--logfile=FILE]\n"
    "Prints one PostScript or PDF job through the job engine to a file, standard output or a\n"
    "print queue. The options come from the PPD's defaults, the job's markers and --options,\n"
    "the later winning. Without --nogui the window opens: without a job on the first\n"
    "printer set up, with --psfile on that job, with --jobid=-1 empty.\n"
    "Exit codes of the console road: 0 printed; 1 not started (set-up or output failed);\n"
    "2 bad command line; 3 the print failed. Of the window: 0 printed; 1 closed without\n"
    "printing; 2 bad command line; 256 plus the failure's negative code when it could\n"
    "not start (255 also for no printer set up and for codes below -255).\n"
    "Needs a machine root (PLATFORM_ROOT) laid out by `orv-machine install`.\n";

// The options the console road reads: a whole word, or a prefix its value follows.
const char *const k_switches[] = {"--nogui", "--stdin", "--stdout"};
const char *const k_valued[] = {"--printer=", "--queue=",   "--jobname=", "--user=",      "--ppdfile=",
                                "--psfile=",  "--options=", "--jobid=",   "--copies=",    "--logfile=",
                                "--output=",  "--outprinter=", "--outsocket="};

bool known_option(const char *arg) {
  for (const char *s : k_switches)
    if (strcmp(arg, s) == 0) return true;
  for (const char *v : k_valued)
    if (strncmp(arg, v, strlen(v)) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  if (platform::asks_for_help(argc, argv)) return platform::print_usage(k_usage, true);
  for (int i = 1; i < argc; ++i)
    if (!known_option(argv[i]))
      return platform::print_usage(k_usage, false, "OrvantisMosaicor", argv[i]);
  if (platform::require_machine("OrvantisMosaicor") != 0) return QVFILTER_EXIT_NOT_STARTED;
  qvfilter_default_args(&job_args);
  int rc = qvfilter_parse_command_line(argc, argv, &job_args);
  if (rc != 0) return rc;
  int exit_code;
  if (!job_args.gui) {
    // the print's result is the exit code, so a spooler or a script sees a failed job
    exit_code = qvfilter_exit_code(qvfilter_print(&job_args));
  } else {
    if (!job_args.no_arguments && job_args.jobid != -1 && !job_args.psfile[0]) {
      // a window for a print job needs the job, as the console road does
      fputs("OrvantisMosaicor: no print job given: use --psfile=FILE, or no argument for an empty window\n", stderr);
      qvfilter_exit();
      return QVFILTER_EXIT_USAGE;
    }
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    auto *app = new myApplication(argc, argv);
    QCoreApplication::setApplicationName("Mosaicor");
    QCoreApplication::setApplicationVersion("1.0");
    QCoreApplication::setOrganizationName("Kalmoor");
    QCoreApplication::setOrganizationDomain("orvantis.invalid");
    exit_code = run(argc, argv, *app, &job_args);
    qDebug("run result = %d", exit_code);
    // a failed start's code is negative; one that would wrap past the byte of an exit
    // status must never read as a success
    if (exit_code < -255) exit_code = -1;
    delete app;
  }
  qvfilter_exit();
  return exit_code;
}

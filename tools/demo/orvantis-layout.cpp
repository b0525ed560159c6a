// orvantis-layout: prints an XML job file of the Mosaicor (sheets with placed pages of the
// print job and images) through the print job facade, the road of the Mosaicor's print
// action, onto the printer configuration of a command-line job.
// the engine's headers first
#include "mosaicor/engine/printjob.h"

#include <cstdio>
#include <cstring>

#include "core/os/core.h"
#include "platform/program.h"

namespace {

const char k_usage[] =
    "usage: orvantis-layout --psfile=JOB --printer=NAME [--queue=0007] [--ppdfile=QUEUE.ppd]\n"
    "           [--options=\"Key=value ...\"] [--jobname=NAME] [--copies=N]\n"
    "           (--output=FILE | --stdout | --outprinter=QUEUE) [--logfile=FILE] JOBFILE.xml\n"
    "Prints the sheets of a Mosaicor XML job file, with the pages of the print job JOB and the\n"
    "images it places, through the print job engine as the Mosaicor's print action does. The\n"
    "XML job file is removed after the print, as the Mosaicor's temporary job file is.\n"
    "Exit codes: 0 printed; 1 not started (set-up or output failed); 2 bad command line;\n"
    "3 the print failed.\n"
    "Needs a machine root (PLATFORM_ROOT) laid out by `orv-machine install`.\n";

const char *const k_valued[] = {"--printer=", "--queue=",   "--jobname=", "--user=",   "--ppdfile=",   "--psfile=",
                                "--options=", "--jobid=",   "--copies=",  "--logfile=", "--output=",
                                "--outprinter="};

bool known_option(const char *arg) {
  if (strcmp(arg, "--stdout") == 0) return true;
  for (const char *v : k_valued)
    if (strncmp(arg, v, strlen(v)) == 0) return true;
  return false;
}

// progress on standard error: a line for every sheet and every quarter of it, with the
// bytes written where the printer's output counts them
int progress(void *, int page, int percent, uint64_t bytes) {
  static int last_page = -1, last_quarter = -1;
  int quarter = percent / 25;
  if (page != last_page || quarter != last_quarter) {
    if (bytes)
      fprintf(stderr, "orvantis-layout: sheet %d: %d %% (%llu bytes)\n", page + 1, percent,
              static_cast<unsigned long long>(bytes));
    else
      fprintf(stderr, "orvantis-layout: sheet %d: %d %%\n", page + 1, percent);
    last_page = page, last_quarter = quarter;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (platform::asks_for_help(argc, argv)) return platform::print_usage(k_usage, true);
  const char *job_file = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && !known_option(argv[i]))
      return platform::print_usage(k_usage, false, "orvantis-layout", argv[i]);
    if (argv[i][0] != '-') {
      if (job_file) {
        fprintf(stderr, "orvantis-layout: one XML job file only ('%s' and '%s')\n", job_file, argv[i]);
        return platform::EXIT_USAGE;
      }
      job_file = argv[i];
    }
  }
  if (!job_file) {
    fputs("orvantis-layout: no XML job file given\n", stderr);
    return platform::print_usage(k_usage, false);
  }
  if (platform::require_machine("orvantis-layout") != 0) return QVFILTER_EXIT_NOT_STARTED;
  qvfilter_args args;
  qvfilter_default_args(&args);
  int rc = qvfilter_parse_command_line(argc, argv, &args);
  if (rc != 0) return rc;
  int exit_code = QVFILTER_EXIT_NOT_STARTED;
  if (!args.psfile || !args.psfile[0]) {
    fputs("orvantis-layout: no print job given: use --psfile=FILE\n", stderr);
    exit_code = platform::EXIT_USAGE;
  } else {
    printjob job;
    int32_t id = -1;
    if ((rc = job.init_from_job_args(&args)) != 0) {
      fprintf(stderr, "orvantis-layout: the print job could not be set up (%d), see the log\n", rc);
    } else if (!job.get_prefs_class()) {
      // the job's printer configuration, as the window shows it before a print
      fputs("orvantis-layout: the job's printer configuration could not be made, see the log\n", stderr);
    } else if ((rc = job.open_job_printer(&args, &id)) != 0) {
      fprintf(stderr, "orvantis-layout: the output could not be opened (%d), see the log\n", rc);
    } else {
      rc = job.print_layout(job_file, progress, nullptr);
      // the pages running out is the normal end
      exit_code = rc == 0 || rc == QVFILTER_NO_FURTHER_PAGE ? QVFILTER_EXIT_PRINTED : QVFILTER_EXIT_PRINT_FAILED;
      if (exit_code != QVFILTER_EXIT_PRINTED) fprintf(stderr, "orvantis-layout: the print failed (%d), see the log\n", rc);
    }
    job.free_classes();
  }
  qvfilter_exit();
  return exit_code;
}

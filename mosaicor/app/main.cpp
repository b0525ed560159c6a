// The OrvantisMosaicor program: the console print road with "--nogui"; the windowed
// Mosaicor is not built yet, so a windowed start ends with a message.
// the engine's headers first: Qt's keyword macros are off for this program
#include "mosaicor/engine/qvfilter.h"

#include <QCoreApplication>
#include <cstdio>

namespace {
qvfilter_args job_args;
}

int main(int argc, char **argv) {
  qvfilter_default_args(&job_args);
  int rc = qvfilter_parse_command_line(argc, argv, &job_args);
  if (rc != 0) return rc;
  int exit_code;
  if (!job_args.gui) {
    // the print's result is the exit code, so a spooler or a script sees a failed job
    exit_code = qvfilter_exit_code(qvfilter_print(&job_args));
  } else {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Mosaicor");
    QCoreApplication::setApplicationVersion("1.0");
    QCoreApplication::setOrganizationName("Kalmoor");
    fputs("OrvantisMosaicor: the windowed Mosaicor is not available in this build; "
          "print from the console with --nogui\n",
          stderr);
    exit_code = QVFILTER_EXIT_USAGE;
  }
  qvfilter_exit();
  return exit_code;
}

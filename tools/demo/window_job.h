// The demo programs that open the Mosaicor's window on a print job: their command line
// (the picture's path is the program's, every other option the engine's), the job's
// options parsed and checked, and the wait for the job's pages to be the window's sheets.
// Included after the engine's headers and mainclass.h.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/program.h"

namespace window_job {

// runs the event loop until done() holds; false when the time ran out first
inline bool wait_for(const std::function<bool()> &done, int seconds) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > seconds * 1000LL) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(20);
  }
  return true;
}

// splits the command line: --shot= into shot, the rest (the program's name first) into
// job_argv, ended by a null; -1 when it is good, else the exit code after the usage text
template <size_t N>
int split_command_line(int argc, char **argv, const char *const (&valued)[N], const char *tool, const char *usage,
                       const char *shot_hint, std::string &shot, std::vector<char *> &job_argv) {
  for (int i = 0; i < argc; ++i) {
    bool known = i == 0;
    for (const char *v : valued) known = known || strncmp(argv[i], v, strlen(v)) == 0;
    if (!known) return platform::print_usage(usage, false, tool, argv[i]);
    if (strncmp(argv[i], "--shot=", 7) == 0) shot = argv[i] + 7;
    else job_argv.push_back(argv[i]);
  }
  job_argv.push_back(nullptr);
  if (shot.empty()) {
    fprintf(stderr, "%s: no picture given: use --shot=%s\n", tool, shot_hint);
    return platform::print_usage(usage, false);
  }
  return -1;
}

// the engine's options of the job; 0 when they hold a print job, else the exit code
inline int parse_job(std::vector<char *> &job_argv, qvfilter_args &args, const char *tool) {
  qvfilter_default_args(&args);
  const int rc = qvfilter_parse_command_line(int(job_argv.size()) - 1, job_argv.data(), &args);
  if (rc != 0) return rc;
  if (!args.psfile || !args.psfile[0]) {
    fprintf(stderr, "%s: no print job given: use --psfile=FILE\n", tool);
    qvfilter_exit();
    return platform::EXIT_USAGE;
  }
  return 0;
}

// waits until every page of the job is a sheet of the window with its picture's size known
inline bool job_pages_in(Main &m, const char *tool) {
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
  if (!in) fprintf(stderr, "%s: %d of the job's %d pages arrived, see the log\n", tool, int(m.document.pages.size()), pages());
  return in;
}

}  // namespace window_job

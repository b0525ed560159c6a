// The console print road of the Mosaicor ("--nogui"): the command line into the job
// record, the job through the filter to its output, and the exit report.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/os/core.h"
#include "core/os/first_error.h"
#include "core/os/logfmt.h"
#include "mosaicor/engine/console_render.h"
#include "mosaicor/engine/qvfilter.h"
#include "platform/program.h"

namespace {

char jobfile_buffer[QVFILTER_PATH_SIZE];
char jobfile_reservation[QVFILTER_PATH_SIZE];
FILE *logfile_stream = nullptr;

const char *after(const char *arg, const char *prefix) {
  size_t n = strlen(prefix);
  return strncmp(arg, prefix, n) == 0 ? arg + n : nullptr;
}

// A whole decimal number after the prefix; 0 when there is none.
int number_after(const char *arg, const char *prefix, int32_t *value) {
  const char *v = after(arg, prefix);
  long long n = 0;
  if (!v || !platform::parse_number(v, INT32_MIN, INT32_MAX, &n)) return 0;
  *value = static_cast<int32_t>(n);
  return 1;
}

// A command line the program cannot follow ends it before anything is done.
int refused_option(const char *arg, const char *why) {
  fprintf(stderr, "OrvantisMosaicor: %s %s\n", arg, why);
  g_os->errormessage("qvfilter_parse_command_line: option refused");
  g_os->printlogfile(arg);
  return QVFILTER_EXIT_USAGE;
}

int spool_stdin(char *path);
int print_job(qvfilter_args *a, const char *source, const std::string &named);

}  // namespace

void qvfilter_default_args(qvfilter_args *a) {
  memset(a, 0, sizeof *a);
  a->queue = "0007";
  a->printer = a->outprinter = "";
  a->jobname = "testjob";
  a->user = "testuser";
  a->ppdfile = a->psfile = "";
  a->options = a->output = "";
  a->logfile = "";
  a->copies = 1;
  a->gui = 1;
  a->jobfile = jobfile_buffer;
}

int qvfilter_parse_command_line(int argc, char **argv, qvfilter_args *a) {
  int rc = core_startup("mosaicor.log");
  if (rc != 0) return rc;
  g_os->set_use_language(1);
  g_os->set_log_output(1);
  g_os->set_error_output(1);
  a->use_stdin = 0;
  a->output_mode = QVFILTER_OUT_QUEUE;
  a->no_arguments = argc < 2;
  for (int i = 0; i < argc; ++i) {
    const char *arg = argv[i] ? argv[i] : "";
    g_os->printlog("argument %d: '", i);
    g_os->printlog_text(arg);
    g_os->printlogfile("'");
    const char *v;
    int32_t n = 0;
    if ((v = after(arg, "--printer="))) a->printer = v;
    else if ((v = after(arg, "--queue="))) a->queue = v;
    else if ((v = after(arg, "--jobname="))) a->jobname = v;
    else if ((v = after(arg, "--user="))) a->user = v;
    else if ((v = after(arg, "--ppdfile="))) a->ppdfile = v;
    else if ((v = after(arg, "--psfile="))) a->psfile = v;
    else if ((v = after(arg, "--options="))) a->options = v;
    else if (after(arg, "--jobid=")) {
      if (!number_after(arg, "--jobid=", &n)) return refused_option(arg, "is not a whole number in range");
      a->jobid = n;
    } else if (after(arg, "--copies=")) {
      if (!number_after(arg, "--copies=", &n) || n < 1 || n > 9999)
        return refused_option(arg, "is not a number of copies from 1 to 9999");
      a->copies = n;
    }
    else if ((v = after(arg, "--logfile="))) {
      a->logfile = v;
      a->logfile_flag = 1;
    } else if (strcmp(arg, "--nogui") == 0) a->gui = 0;
    else if (strcmp(arg, "--stdin") == 0) a->use_stdin = 1;
    else if ((v = after(arg, "--output="))) {
      a->output = v;
      a->output_mode = QVFILTER_OUT_FILE;
    } else if (strcmp(arg, "--stdout") == 0) a->output_mode = QVFILTER_OUT_STDOUT;
    else if ((v = after(arg, "--outprinter="))) {
      a->outprinter = v;
      a->output_mode = a->output_mode == QVFILTER_OUT_SOCKET ? QVFILTER_OUT_SOCKET_QUEUE : QVFILTER_OUT_QUEUE;
    } else if (after(arg, "--outsocket=")) {
      if (!number_after(arg, "--outsocket=", &n) || n < 0) return refused_option(arg, "is not a socket number");
      a->outsocket = n;
      a->output_mode = a->output_mode == QVFILTER_OUT_QUEUE ? QVFILTER_OUT_SOCKET_QUEUE : QVFILTER_OUT_SOCKET;
    } else if (i > 0 && strncmp(arg, "--", 2) == 0) {
      return refused_option(arg, "is no option of this program");
    }
  }
  if (a->logfile_flag && *a->logfile) {
    logfile_stream = fopen(a->logfile, "ab");
    if (logfile_stream) g_os->set_log_stream(logfile_stream);
  }
  if (a->jobfile) {
    a->jobfile[0] = 0;
    if (g_os->get_temp_filename(jobfile_reservation) == 0) {
      g_support->safe_strcpy(a->jobfile, jobfile_reservation, QVFILTER_PATH_SIZE);
      g_support->safe_strcat(a->jobfile, ".xml", QVFILTER_PATH_SIZE);
    }
  }
  g_os->printlogfile("");
  g_os->printlogfile("");
  g_os->printlogfile("------------------------------------------------------------------");
  core_log_banner("OrvantisMosaicor");
  char when[64];
  g_os->get_date_string(when);
  g_os->printlog_text(when);
  g_os->printlogfile("");
  return 0;
}

int qvfilter_print(qvfilter_args *a) {
  // the job must be named: nothing stands in for a missing one
  if (!a->use_stdin && (!a->psfile || !*a->psfile)) {
    fputs("OrvantisMosaicor: no print job given: use --psfile=FILE or --stdin\n", stderr);
    g_os->errormessage("qvfilter_print: no print job given (--psfile= or --stdin)");
    return QVFILTER_EXIT_USAGE;
  }
  if (a->copies < 1 || a->copies > 9999) {
    fprintf(stderr, "OrvantisMosaicor: --copies=%d is outside 1 to 9999\n", a->copies);
    g_os->errormessage("qvfilter_print: copies %d outside 1 to 9999", a->copies);
    qvfilter_clear_stdin(a);
    return QVFILTER_EXIT_USAGE;
  }
  // a job file that cannot be read is refused before anything is written
  if (!a->use_stdin) {
    FILE *job = fopen(a->psfile, "rb");
    if (!job) {
      fprintf(stderr, "OrvantisMosaicor: the print job '%s' cannot be opened\n", a->psfile);
      g_os->errormessage_text((std::string("qvfilter_print: the print job '") + a->psfile + "' cannot be opened").c_str());
      return QVFILTER_EXIT_NOT_STARTED;
    }
    fclose(job);
  }
  // a job on standard input is kept in a private file first: its own settings are read
  // from it like those of a job file, and collated copies read it again
  char spool[OS_PATH_SIZE] = "";
  if (a->use_stdin) {
    int rc = spool_stdin(spool);
    if (rc) {
      if (spool[0]) remove(spool);
      fputs("OrvantisMosaicor: the print job on standard input could not be kept in a temporary file\n", stderr);
      return rc == RES_NO_MEMORY ? RES_NO_MEMORY : QVFILTER_EXIT_NOT_STARTED;
    }
  }
  qvfilter_args job = *a;
  // how the messages name the job: its file, not the private copy of standard input
  std::string named = std::string("the print job '") + (a->psfile ? a->psfile : "") + "'";
  if (a->use_stdin) {
    // the language monitor names the job's beginning as its settings' source
    if (!job.psfile || !*job.psfile) {
      job.psfile = spool;
      named = "the print job on standard input";
    }
    job.use_stdin = 0;
  }
  int result = print_job(&job, a->use_stdin ? spool : a->psfile, named);
  if (spool[0]) remove(spool);
  return result;
}

namespace {

// Standard input to its end into a new private temporary file, whose path goes to path.
int spool_stdin(char *path) {
  path[0] = 0;
  if (g_os->get_temp_filename(path) != 0) return RES_NO_FILE;
  FILE *out = fopen(path, "wb");
  if (!out) {
    g_os->errormessage_text((std::string("qvfilter_print: cannot write the job's temporary file ") + path).c_str());
    return RES_NO_FILE;
  }
  static char block[65536];
  size_t n;
  int rc = 0;
  int64_t kept = 0;
  while ((n = fread(block, 1, sizeof block, stdin)) > 0) {
    if (fwrite(block, 1, n, out) != n) {
      rc = RES_WRITE_FAILED;
      break;
    }
    kept += static_cast<int64_t>(n);
  }
  if (ferror(stdin)) rc = RES_BAD_DATA;
  if (fclose(out) != 0 && !rc) rc = RES_WRITE_FAILED;
  if (rc)
    g_os->errormessage_text((std::string("qvfilter_print: the job on standard input could not be kept in ") + path).c_str());
  else
    g_os->printlogfile("qvfilter_print: %d bytes of standard input kept", static_cast<int>(kept > INT32_MAX ? INT32_MAX : kept));
  return rc;
}

// One job: settings from the named job file (a->psfile), pages from source.
int print_job(qvfilter_args *a, const char *source, const std::string &named) {
  qvfilter_class *filter = new (std::nothrow) qvfilter_class();
  if (!filter) {
    fputs("Out of memory\n", stderr);
    return RES_NO_MEMORY;
  }
  g_os->printlog_text("Printer '");
  g_os->printlog_text(a->printer);
  g_os->printlog_text("' Job '");
  g_os->printlog_text(a->jobname);
  g_os->printlog_text("' User '");
  g_os->printlog_text(a->user);
  g_os->printlogfile("'");
  switch (a->output_mode) {
    case QVFILTER_OUT_QUEUE:
      g_os->printlog_text("Output print queue '");
      g_os->printlog_text(a->outprinter);
      g_os->printlogfile("'");
      break;
    case QVFILTER_OUT_FILE:
      g_os->printlog_text("Output print file '");
      g_os->printlog_text(a->output);
      g_os->printlogfile("'");
      break;
    case QVFILTER_OUT_SOCKET:
      g_os->printlogfile("Output print socket '%d'", a->outsocket);
      break;
    default:
      g_os->printlogfile("");
      break;
  }
  g_os->printlog("------------------------------------------------------------------\n");

  filter->set_ppd_file(a->ppdfile);
  // the job's settings come from the named PostScript file also when its data come on
  // standard input: the language monitor names its chunk file, the job's beginning
  filter->set_ps_file(a->psfile);
  filter->set_job(a->jobid, a->jobname, a->user, a->printer, a->queue, a->copies);
  filter->set_output(a->output_mode, a->outprinter, a->output, a->outsocket);
  filter->set_options(a->options);

  int result;
  int printing = 0;
  console_render *render = nullptr;
  clear_first_error();
  int32_t job_id = -1;
  if (filter->init_job() != 0) {
    g_os->errormessage("qvfilter_print: qvfilter->init_job() failed");
    result = QVFILTER_EXIT_NOT_STARTED;
  } else if ((result = console_render_prepare(filter, source, &render)) != 0) {
    // refused before the output opens, so an existing output stays as it was
  } else if (filter->open_printer(&job_id) != 0) {
    g_os->errormessage("qvfilter_print: qvfilter->open_printer() failed");
    result = QVFILTER_EXIT_NOT_STARTED;
  } else {
    printing = 1;
    result = console_render_print(filter, render);
    filter->close_output(result != 0);
  }
  console_render_free(render);
  filter->free_job();
  delete filter;
  if (a->jobfile && a->jobfile[0]) remove(a->jobfile);
  fprintf(stderr, "print_job returned %d\n", result);
  // the job's file and the first error the job met say what went wrong
  if (result == QVFILTER_NO_PAGES) {
    fprintf(stderr, "OrvantisMosaicor: %s has no pages: nothing printed\n", named.c_str());
  } else if (result != 0) {
    char cause[512];
    get_first_error(cause, sizeof cause);
    fprintf(stderr, "OrvantisMosaicor: %s was not printed: %s\n", named.c_str(),
            cause[0] ? cause : "the log names no cause");
  }
  // a failure of the print itself stays apart from the set-up's result 1, whatever
  // value the print loop gave (Ghostscript's exit code can be 1)
  if (printing && result > 0) return RES_BAD_DATA;
  return result;
}

}  // namespace

void qvfilter_clear_stdin(qvfilter_args *a) {
  if (!a->use_stdin) return;
  // to the end of the input: a pipe delivers short blocks long before its end
  char block[1024];
  long skipped = 0;
  size_t n;
  while ((n = fread(block, 1, sizeof block, stdin)) > 0) skipped += static_cast<long>(n);
  if (ferror(stdin)) g_os->errormessage("qvfilter_clear_stdin: standard input could not be read to its end");
  g_os->printlogfile("qvfilter_clear_stdin skipped %d bytes", static_cast<int>(skipped > INT32_MAX ? INT32_MAX : skipped));
}

int qvfilter_exit() {
  if (jobfile_reservation[0]) {
    remove(jobfile_reservation);
    jobfile_reservation[0] = 0;
  }
  if (g_os) {
    g_os->printlogfile("Report at qvfilter_exit");
    if (logfile_stream) g_os->set_log_stream(stderr);
  }
  if (logfile_stream) {
    fclose(logfile_stream);
    logfile_stream = nullptr;
  }
  core_shutdown("memory report at exit:");
  return 0;
}

int qvfilter_exit_code(int result) {
  if (result == 0) return QVFILTER_EXIT_PRINTED;
  if (result == QVFILTER_EXIT_NOT_STARTED || result == QVFILTER_EXIT_USAGE) return result;
  if (result == RES_NO_MEMORY) return QVFILTER_EXIT_NOT_STARTED;
  return QVFILTER_EXIT_PRINT_FAILED;
}

// The colour-measurement run of printers with a built-in spectrophotometer: the maker's
// measurement tool and qvjob run as child processes over four named pipes; the tool's
// lines go on to the utility dialog, its medium chooses the chart, qvjob's printer data
// goes to the tool, and a successful measurement stores the new profile id.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/utility/control.h"
#include "core/config/prefs.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/os_process.h"
#include "core/os/results.h"
#include "platform/win32.h"

namespace {

const int transfer_size = 65536;
// The tool's lines are taken in pieces of at most 255 characters; the rest of a longer line is
// handled as the next line.
const int line_size = 256;

// A network address as the tool's uri takes it: a host name or an IPv4 address, or an
// IPv6 address in brackets, optionally followed by ":" and a port. Nothing else may reach
// the tool's command line.
bool valid_address(const char *a) {
  // "[fe80::1]:9100" and "printer-1:9100" pass. An IPv6 address without brackets fails: in
  // "fe80::1" the host scan stops at the first colon, and what follows is not a port.
  if (!a || !a[0] || strlen(a) > 255) return false;
  const char *p = a;
  if (*p == '[') {
    const char *end = strchr(p, ']');
    if (!end || end == p + 1) return false;
    for (const char *q = p + 1; q < end; ++q)
      if (!isxdigit(static_cast<unsigned char>(*q)) && *q != ':' && *q != '.') return false;
    p = end + 1;
  } else {
    const char *start = p;
    while (isalnum(static_cast<unsigned char>(*p)) || *p == '.' || *p == '-') ++p;
    if (p == start || *start == '-' || *start == '.') return false;
  }
  if (*p == ':') {
    ++p;
    // After a colon there must be one to five characters. The digit scan below and the final test
    // for the end of the text refuse anything but digits.
    if (!*p || strlen(p) > 5) return false;
    while (isdigit(static_cast<unsigned char>(*p))) ++p;
  }
  return *p == 0;
}

// A media id (the part after "HPZP"): letters, digits, "-", "_" and ".", at most 59.
bool valid_media(const char *m) {
  // 59 characters, the 4 of "HPZP" and the terminating zero fill media_id[64] exactly, and id[60]
  // holds the part alone. Change the three sizes together.
  if (!m || !m[0] || strlen(m) > 59) return false;
  for (const char *p = m; *p; ++p)
    if (!isalnum(static_cast<unsigned char>(*p)) && *p != '-' && *p != '_' && *p != '.') return false;
  return true;
}

std::string text(const char *format, int v) {
  char b[64];
  orv_format(b, sizeof b, format, v);
  return b;
}

}  // namespace

// Returns 0 after RESULT 0, the tool's own value for another result, 1 when the run ended without
// one, and an error code when the set-up failed. The set-up order is checks, pipes, tool, progress
// stream, connection; then one loop serves the pipes until a result or a failure ends it.
int control::hpdecm_colormeasure(const char *measurement_file, control_request *request, int printer_number) {
  prefs_class *p = configuration;
  if (!p || !request || !measurement_file) return RES_BAD_DATA;
  // Until finish is defined, each early return has to free this buffer itself.
  char *buffer = static_cast<char *>(g_support->newmem(transfer_size, "hpdecm_colormeasure:pipe_buffer"));
  if (!buffer) {
    g_os->errormessage("utility::hpdecm_colormeasure: could not alloc pipe_buffer");
    return RES_NO_MEMORY;
  }
  // the printer's address and the configured medium go to the tool's command line:
  // checked before anything is started
  const char *address = p->get_item_strval(QVI_REMOTESERVER);
  const char *medium = p->get_item_strval(QVI_PROFILETEXT163);
  const bool configured_medium = medium && strncmp(medium, "HPZP", 4) == 0;
  if (!valid_address(address)) {
    g_os->errormessage("utility::hpdecm_colormeasure: the printer's network address is not a host name or address");
    g_support->memfree(buffer);
    return RES_BAD_DATA;
  }
  // A bare "HPZP" skips the check and is passed on as an empty --mediaid. It can come from an
  // earlier run in which the tool sent no valid id.
  if (configured_medium && medium[4] && !valid_media(medium + 4)) {
    g_os->errormessage("utility::hpdecm_colormeasure: the configured media id is not valid");
    g_support->memfree(buffer);
    return RES_BAD_DATA;
  }

  static const char *const pipe_names[4] = {"to_ecm", "from_ecm", "from_qvjob", "log_qvjob"};
  os_pipe *pipes[4] = {nullptr, nullptr, nullptr, nullptr};
  // Pipe 0 carries data to the tool and is opened for writing; the other three are read here. When
  // one cannot be opened, those before it are closed again.
  for (int i = 0; i < 4; ++i) {
    pipes[i] = g_os->open_pipe(i == 0 ? 'w' : 'r', 0);
    if (!pipes[i]) {
      char message[96];
      orv_format(message, sizeof message, "utility::hpdecm_colormeasure: mkfifo %s failed", pipe_names[i]);
      g_os->errormessage_text(message);
      for (int k = 0; k < i; ++k) g_os->close_pipe(pipes[k]);
      g_support->memfree(buffer);
      return RES_NO_FILE;
    }
  }
  // These are references into pipes, so setting to_ecm or log_qvjob to null also clears the array
  // slot, and finish does not close that pipe twice.
  os_pipe *&to_ecm = pipes[0], *&from_ecm = pipes[1], *&from_qvjob = pipes[2], *&log_qvjob = pipes[3];
  g_os->set_fatal_output(1);
  g_os->set_error_output(1);
  g_os->set_log_output(1);

  void *tool = nullptr, *qvjob = nullptr;
  FILE *progress = nullptr;
  // Stays 1 unless a RESULT line is read.
  int result = 1;
  // The one way out from here on. It captures by reference and so sees the handles, pipes and
  // stream as they are when it is called. Programs are terminated before their handles are closed,
  // because the handle is needed to name them; a code of 0 or above terminates nothing.
  auto finish = [&](int code) {
    for (os_pipe *&pp : pipes)
      if (pp) g_os->close_pipe(pp), pp = nullptr;
    if (progress && progress != stderr) fclose(progress);
    // a program that was given up on is not left running
    if (code < 0) {
      g_os->terminate_program(tool);
      g_os->terminate_program(qvjob);
    }
    if (tool) g_os->close_handle(tool);
    if (qvjob) g_os->close_handle(qvjob);
    g_support->memfree(buffer);
    return code;
  };

  // the tool, started from its argument vector: nothing in the address, the paths or the
  // medium can become a command of its own
  char install[OS_PATH_SIZE], log_dir[OS_PATH_SIZE];
  if (get_orvantis_directory(install) != 0) install[0] = 0;
  g_os->get_log_dir(log_dir);
  char tool_path[OS_PATH_SIZE], qvjob_path[OS_PATH_SIZE];
  orv_format(tool_path, sizeof tool_path, "%s", install);
  g_os->append_path(tool_path, "kalmecm");
  orv_format(qvjob_path, sizeof qvjob_path, "%s", install);
  g_os->append_path(qvjob_path, "qvjob");

  const int quality = p->get_item_id(QVI_QUALITY);
  const int paper_class = p->get_item_id(QVI_PAPERCLASS);
  const int cartridge = p->get_item_id(QVI_CARTRIDGE);
  // The gloss value follows the cartridge and survives only for paper classes other than 0, 1, 3
  // and 4, where parent also stays 2100. Class 2 with cartridge 1 gives 2100 and 2; class 4 with
  // the same cartridge gives 4000 and 0.
  int parent = 2100, gloss = cartridge == 0 ? 1 : cartridge == 1 ? 2 : 0;
  switch (paper_class) {
    case 0: parent = 1000, gloss = 0; break;
    case 1: parent = 1100, gloss = 0; break;
    case 3: parent = 3100, gloss = 0; break;
    case 4: parent = 4000, gloss = 0; break;
  }
  const std::vector<std::string> tool_args = {
      tool_path,
      std::string("--mode=") + (request->mode == 0 ? "printscan" : request->mode == 1 ? "print" : "scan"),
      std::string("--uri=socket://") + address,
      std::string("--input=") + to_ecm->name,
      std::string("--log=") + from_ecm->name,
      std::string("--output=") + measurement_file,
      text("--quality=%d", quality == 0 ? 0 : quality == 1 ? 3 : quality == 2 ? 4 : 5),
      text("--glossenhancer=%d", gloss),
      text("--printer=%d", printer_number),
      text("--parentid=%d", parent),
      std::string("--logfilepath=") + log_dir,
  };
  std::vector<std::string> args = tool_args;
  if (configured_medium) args.push_back(std::string("--mediaid=") + (medium + 4));
  // argv holds pointers into the strings of args, so args must not change or go away before
  // execute_program returns. The null entry ends the vector.
  std::vector<const char *> argv;
  for (const std::string &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  g_os->printlogfile("utility_class::hpdecm_colormeasure: executing kalmecm:");
  for (const std::string &a : args) {
    g_os->printlog_text(a.c_str());
    g_os->printlog_text(" ");
  }
  g_os->printlogfile("");
  if (g_os->execute_program(argv.data(), &tool) != 0) {
    g_os->errormessage("utility::hpdecm_colormeasure: could not start the measurement tool");
    g_os->printlog_text(tool_path);
    g_os->printlogfile("");
    return finish(RES_NO_FILE);
  }

  // This path names the process's own standard error, so the existing stream is used and finish
  // leaves it open. A stream opened for another path is made unbuffered, so that lines do not
  // linger here.
  if (strcmp(request->progress_pipe, "/dev/fd/2") == 0) {
    progress = stderr;
  } else {
    progress = g_os->open_pipe_stream(request->progress_pipe, "w");
    if (progress) setvbuf(progress, nullptr, _IONBF, 0);
  }
  if (!progress) {
    g_os->errormessage("utility::hpdecm_colormeasure: open logfile failed");
    return finish(RES_NO_FILE);
  }

  int rc = g_os->connect_pipe_timeout(from_ecm, connect_timeout, tool);
  if (rc == 0) rc = g_os->connect_pipe_timeout(to_ecm, connect_timeout, tool);
  if (rc != 0) {
    // a tool that ended before or while connecting gave no result; one still running failed to connect
    if (g_os->program_ended(tool)) {
      g_os->errormessage("utility::hpdecm_colormeasure: the measurement tool ended without a result");
      return finish(1);
    }
    g_os->errormessage("utility::hpdecm_colormeasure: the measurement tool did not connect (%d)", rc);
    return finish(rc);
  }

  // Remains the bare prefix if no valid MEDIAID line arrives before the result.
  char media_id[64] = "HPZP";
  // qvjob_started means that a medium size was answered, also in a scan where no job is launched.
  // qvjob_running covers the time in which job data is forwarded. qvjob_finished stays set
  // afterwards and triggers the closing of to_ecm.
  bool qvjob_started = false, qvjob_running = false, qvjob_finished = false;
  for (;;) {
    // While qvjob runs this only polls, and the pause of each pass is the wait on from_qvjob
    // below; waiting here as well would slow the chart data.
    int w = g_os->wait_pipe(from_ecm, qvjob_running ? 0 : 10);
    // The tool may write its last line and end just after the first wait timed out. Looking at the
    // pipe once more keeps that line, which may be the RESULT, from being lost.
    if (w == RES_TIMEOUT && g_os->program_ended(tool)) w = g_os->wait_pipe(from_ecm, 0);
    if (w == RES_PIPE_ERROR) {
      g_os->errormessage("utility::hpdecm_colormeasure: from_ecm_pipe broken");
      break;
    }
    if (w == RES_TIMEOUT && g_os->program_ended(tool)) {
      g_os->errormessage("utility::hpdecm_colormeasure: the measurement tool ended without a result");
      break;
    }
    if (w == 0) {
      char line[line_size];
      int n = 0;
      bool broken = false;
      // Reading one byte at a time leaves everything after the newline in the pipe for the next
      // wait_pipe. If the pipe breaks in mid-line, the partial line is still handled before the
      // loop ends.
      while (n < line_size - 1) {
        char c;
        if (g_os->read_pipe(from_ecm, &c, 1) != 1) {
          broken = true;
          break;
        }
        line[n++] = c;
        if (c == '\n') break;
      }
      line[n] = 0;
      if (n == 0 && broken) {
        g_os->errormessage("utility::hpdecm_colormeasure: from_ecm_pipe broken");
        break;
      }
      g_os->printlog_text("utility::hpdecm_colormeasure received:");
      g_os->printlog_text(line);
      g_os->printlogfile("");
      int width = 0, height = 0, value = 0;
      if (strncmp(line, "MEDIAID:", 8) == 0) {
        char id[60];
        orv_format(id, sizeof id, "%s", line + 8);
        // For "MEDIAID:Gloss_1" plus a line end, id becomes Gloss_1 and media_id HPZPGloss_1.
        // Without this cut the line end would make valid_media refuse the id.
        id[strcspn(id, "\r\n")] = 0;
        if (valid_media(id)) {
          orv_format(media_id, sizeof media_id, "HPZP%s", id);
          g_os->printlog_text("utility::hpdecm_colormeasure received media id ");
          g_os->printlog_text(media_id);
          g_os->printlogfile("");
        } else {
          g_os->errormessage("utility::hpdecm_colormeasure: media id of the tool ignored: not a valid id");
        }
      } else if (sscanf(line, "MEDIASIZE:Width=%d,Height=%d", &width, &height) == 2) {
        g_os->printlogfile("utility::hpdecm_colormeasure received width %d height %d", width, height);
        if (qvjob_started) {
          g_os->errormessage("utility::hpdecm_colormeasure: a second medium size ignored");
        } else {
          const char *chart = "hpzprofile";
          // Evaluation takes precedence over the width. The defaults mean 25 rows of 18 patches; a
          // width above 600 gives 26 rows of 39.
          int cols = 18, patches = 450, format = 5;
          if (request->evaluate) chart = "hpzeval", patches = 334;
          else if (width > 600) cols = 39, patches = 1014, format = 7;
          char info[128];
          orv_format(info, sizeof info, "CHARTINFO:Left=%d,Top=%d,Cols=%d,Patches=%d\n", 30, 21, cols, patches);
          g_os->printlog_text("utility::hpdecm_colormeasure sending chartinfo:");
          g_os->printlog_text(info);
          g_os->printlogfile("");
          const int len = static_cast<int>(strlen(info));
          if (!to_ecm || g_os->write_pipe(to_ecm, info, len) != len) {
            g_os->errormessage("utility::hpdecm_colormeasure: to_ecm_pipe broken");
            // Leaves the main loop, not just this branch, so the run ends with result 1.
            break;
          }
          g_os->flush_pipe(to_ecm);
          qvjob_started = true;
          // Mode 2 only scans, so no chart job is started, and to_ecm stays open until finish.
          if (request->mode != 2) {
            // A missing driver text becomes an empty -d, since a std::string must not be built
            // from a null pointer. The job is given both pipes by name.
            const std::vector<std::string> job = {
                qvjob_path,
                "-g2",
                std::string("-d") + (p->get_item_text(QVI_DRIVER) ? p->get_item_text(QVI_DRIVER) : ""),
                text("-c%d", cartridge),
                text("-q%d", quality),
                text("-m%d", p->get_item_id(QVI_PAPER)),
                text("-i%d", p->get_item_id(61)),
                text("-o%d", p->get_item_id(63)),
                text("-t%d", p->get_item_id(73)),
                text("-f%d", format),
                std::string("--testpage=") + chart,
                "-v2",
                "--ddd",
                "--qvinklimit=300",
                "--qvhqmode=2",
                text("--qvpaperclass=%d", paper_class),
                "/dev/null",
                from_qvjob->name,
                std::string("--ll") + log_qvjob->name,
            };
            std::vector<const char *> jv;
            g_os->printlogfile("utility::hpdecm_colormeasure: executing qvjob:");
            for (const std::string &a : job) {
              jv.push_back(a.c_str());
              g_os->printlog_text(a.c_str());
              g_os->printlog_text(" ");
            }
            g_os->printlogfile("");
            jv.push_back(nullptr);
            rc = g_os->execute_program(jv.data(), &qvjob);
            if (rc != 0) {
              g_os->errormessage("utility::hpdecm_colormeasure: could not start qvjob");
              return finish(rc);
            }
            // Each of the two connections has its own connect_timeout, and lines of the tool stay
            // unread during that time.
            rc = g_os->connect_pipe_timeout(from_qvjob, connect_timeout, qvjob);
            if (rc == 0) rc = g_os->connect_pipe_timeout(log_qvjob, connect_timeout, qvjob);
            if (rc != 0) {
              g_os->errormessage("utility::hpdecm_colormeasure: qvjob did not connect (%d)", rc);
              return finish(rc);
            }
            qvjob_running = true;
          }
        }
      }
      // The line is forwarded after a medium size was acted on, so the dialog hears of it once the
      // chart job is connected, and before RESULT is evaluated, so the dialog gets the final line
      // too.
      if (fputs(line, progress) < 0) {
        g_os->errormessage("utility::hpdecm_colormeasure: logfile pipe broken");
        break;
      }
      if (fflush(progress) != 0) {
        g_os->errormessage("utility::hpdecm_colormeasure: logfile pipe broken (fflush)");
        break;
      }
      if (sscanf(line, "RESULT %d", &value) == 1) {
        result = value;
        g_os->printlogfile("utility::hpdecm_colormeasure: result of kalmecm=%d", result);
        if (result == 0) {
          // Printer number 12, quality 1, paper class 2, cartridge 0 and media id HPZPGloss_1 give
          // 12-1-2-0-2300-HPZPGloss_1. measure later hands this id to the writer of the profile
          // data file.
          orv_format(request->profile_id, sizeof request->profile_id, "%d-%d-%d-%d-%d-%s",
                     p->get_item_value(QVI_PRINTERNUMBER), quality, paper_class, cartridge, 2300, media_id);
          p->set_item_strval(QVI_PROFILETEXT163, media_id);
          p->update_profile();
        }
        break;
      }
      if (broken) {
        g_os->errormessage("utility::hpdecm_colormeasure: from_ecm_pipe broken");
        break;
      }
    }

    if (qvjob_running && !qvjob_finished) {
      const int d = g_os->wait_pipe(from_qvjob, 10);
      if (d == 0) {
        const int n = g_os->read_pipe(from_qvjob, buffer, transfer_size);
        // A read without data ends the chart data just as a failure does; both lead to the closing
        // of to_ecm below.
        if (n <= 0) {
          g_os->errormessage("utility::hpdecm_colormeasure: from_qvjob_pipe broken (1)");
          qvjob_finished = true;
        } else if (!to_ecm || g_os->write_pipe(to_ecm, buffer, n) != n) {
          g_os->errormessage("utility::hpdecm_colormeasure: to_ecm_pipe broken");
          qvjob_finished = true;
        }
      } else if (d == RES_PIPE_ERROR) {
        g_os->errormessage("utility::hpdecm_colormeasure: from_qvjob_pipe broken (2)");
        qvjob_finished = true;
      }
      // qvjob's log is read and dropped; its end closes only the log, since chart data
      // may still wait in the other pipe
      const int l = log_qvjob ? g_os->wait_pipe(log_qvjob, 0) : RES_TIMEOUT;
      bool log_ended = false;
      if (l == 0) {
        // Reading the log keeps its pipe from filling up, which would stall qvjob. The buffer is
        // free for this, since the chart block in it has already been written to the tool.
        if (g_os->read_pipe(log_qvjob, buffer, transfer_size) <= 0) {
          g_os->printlogfile("utility::hpdecm_colormeasure: log_qvjob_pipe broken (1)");
          log_ended = true;
        }
      } else if (l == RES_PIPE_ERROR) {
        g_os->printlogfile("utility::hpdecm_colormeasure: log_qvjob_pipe broken (2)");
        log_ended = true;
      }
      if (log_ended) {
        g_os->close_pipe(log_qvjob);
        log_qvjob = nullptr;
      }
      if (qvjob_finished) qvjob_running = false;
    }
    // Closing gives the tool an end of file on its input. The null pointer makes this happen once,
    // and the loop then goes on serving the tool's lines.
    if (qvjob_finished && to_ecm) {
      // the end of the chart data for the tool
      g_os->close_pipe(to_ecm);
      to_ecm = nullptr;
    }
  }
  return finish(result);
}

// orv-machine: sets up an emulated machine root and shows what the core sees on it.
//   orv-machine install [--data DIR] [--ghostscript PROGRAM]
//                                      lay out the folders and the installation's values
//   orv-machine start                  run the core's start-up and report its directories
//   orv-machine printer FILE           add an emulated printer from a description file
//   orv-machine monitor NAME DLL       install a print monitor (the DLL goes into System32)
//   orv-machine account LOGIN          (as root) make the private folders of a real account
//   orv-machine wait-idle PRINTER [S]  wait (at most S seconds, default 600) until the
//                                      queue holds no job
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "core/os/core.h"
#include "core/os/files.h"
#include "platform/machine.h"
#include "platform/program.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include <fstream>
#include <sstream>

static const char k_usage[] =
    "usage: orv-machine install [--data DIR] [--ghostscript PROGRAM] | start | printer FILE | monitor NAME DLL |"
    " account LOGIN | wait-idle PRINTER [SECONDS]\n"
    "Works on the emulated machine root named by PLATFORM_ROOT:\n"
    "  install             lay out its folders and the installation's values; --data copies\n"
    "                      the installation's data (the suite's data folder) into InstallDir\n"
    "  start               run the core's start-up and report its directories\n"
    "  printer FILE        add an emulated printer from a description file\n"
    "  monitor NAME DLL    install a print monitor (the DLL goes into System32)\n"
    "  account LOGIN       (as root) make the private folders of a real account of this\n"
    "                      system before it first prints, so no other account takes them\n"
    "  wait-idle PRINTER [SECONDS]  wait (default 600 s) until the queue holds no job\n";

// The result of print_usage becomes the exit code. option is the argument to complain about, or
// null when the mistake is not an unknown option.
static int usage(const char *option = nullptr) { return platform::print_usage(k_usage, false, "orv-machine", option); }

int main(int argc, char **argv) {
  // Help is answered before anything else, so it needs neither a command nor an installed machine.
  if (platform::asks_for_help(argc, argv)) return platform::print_usage(k_usage, true);
  if (argc < 2) return usage();
  // A new command needs an entry here, a branch below and its text in k_usage. Checking the name
  // first means that a mistyped command gets the usage text, whether or not a machine exists.
  const char *const commands[] = {"install", "start", "printer", "monitor", "account", "wait-idle"};
  bool known = false;
  for (const char *c : commands) known |= strcmp(argv[1], c) == 0;
  if (!known) return usage(argv[1][0] == '-' ? argv[1] : nullptr);
  // everything but the lay-out works on a machine that exists
  if (strcmp(argv[1], "install") != 0 && platform::require_machine("orv-machine") != 0) return 1;
  if (strcmp(argv[1], "install") == 0) {
    platform::install_options opts;
    for (int i = 2; i < argc; ++i) {
      // An option counts only with a value after it. "install --data" alone fails this test and
      // the next, and ends in usage("--data"). If an option is repeated, the last value wins.
      if (strcmp(argv[i], "--data") == 0 && i + 1 < argc) opts.data_source = argv[++i];
      else if (strcmp(argv[i], "--ghostscript") == 0 && i + 1 < argc) opts.ghostscript = argv[++i];
      else return usage(argv[i][0] == '-' ? argv[i] : nullptr);
    }
    if (platform::install_machine(opts) != 0) return 1;
    printf("machine root %s installed\n", platform::root().c_str());
    return 0;
  }
  if (strcmp(argv[1], "account") == 0) {
    if (argc != 3) return usage();
    std::string error;
    if (platform::set_up_account(argv[2], &error) != 0) {
      fprintf(stderr, "orv-machine account: %s\n", error.c_str());
      return 1;
    }
    printf("account %s set up\n", argv[2]);
    return 0;
  }
  if (strcmp(argv[1], "printer") == 0) {
    if (argc != 3) return usage();
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      fprintf(stderr, "cannot read %s\n", argv[2]);
      return 1;
    }
    std::stringstream text;
    // Reads the whole file unchanged, since add_emulated_printer does the parsing. An empty file
    // gives an empty string here, not a read error.
    text << in.rdbuf();
    std::string error;
    if (platform::add_emulated_printer(text.str(), &error) != 0) {
      fprintf(stderr, "orv-machine printer: %s\n", error.c_str());
      return 1;
    }
    printf("printer added from %s\n", argv[2]);
    return 0;
  }
  if (strcmp(argv[1], "monitor") == 0) {
    if (argc != 4) return usage();
    namespace fs = std::filesystem;
    // Only the file name is kept, for the copy as well as the registration: /tmp/build/mon.dll
    // becomes mon.dll in System32 and is registered as mon.dll.
    std::string dll = fs::path(argv[3]).filename().string();
    std::error_code ec;
    // The DLL is copied before AddMonitorW names it, so a failed copy leaves no monitor registered
    // without its file.
    fs::copy_file(argv[3], platform::root_path("Windows/System32/" + dll), fs::copy_options::overwrite_existing, ec);
    if (ec) {
      fprintf(stderr, "orv-machine monitor: cannot copy %s: %s\n", argv[3], ec.message().c_str());
      return 1;
    }
    std::wstring name = platform::utf8_to_wide(argv[2]), wdll = platform::utf8_to_wide(dll);
    // The structure only points into name and wdll, so both strings must live until AddMonitorW
    // returns.
    MONITOR_INFO_2W mi{name.data(), nullptr, wdll.data()};
    // A monitor that is already installed counts as success. Running the command again therefore
    // replaces the DLL and still exits with 0.
    if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&mi)) && GetLastError() != ERROR_PRINT_MONITOR_ALREADY_INSTALLED) {
      fprintf(stderr, "orv-machine monitor: AddMonitor failed (%u)\n", static_cast<unsigned>(GetLastError()));
      return 1;
    }
    printf("monitor %s installed\n", argv[2]);
    return 0;
  }
  if (strcmp(argv[1], "wait-idle") == 0) {
    if (argc != 3 && argc != 4) return usage();
    int seconds = argc == 4 ? atoi(argv[3]) : 600;
    // Ten looks per second with a pause of 100000 microseconds after each: the default of 600
    // seconds makes 6000 rounds.
    for (int i = 0; i < seconds * 10; ++i) {
      // The state is loaded anew in each round, because a single copy would never show a job
      // leaving.
      platform::spool_state st = platform::spool_load();
      bool busy = false;
      // Jobs of other printers do not hold up the wait. A name that no job carries counts as idle
      // and returns 0 in the first round.
      for (const auto &j : st.jobs) busy |= j.printer == argv[2];
      if (!busy) return 0;
      usleep(100000);
    }
    fprintf(stderr, "orv-machine wait-idle: %s still holds jobs after %d seconds\n", argv[2], seconds);
    return 1;
  }
  // The other commands have returned by now, so only start goes on. The test also stops a name
  // that was added to commands without a branch of its own.
  if (strcmp(argv[1], "start") != 0) return usage();
  int rc = core_startup("orvantis.log");
  // Lack of memory keeps its own exit code, so a caller can tell it from the other start-up
  // failures, which all become 1.
  if (rc != 0) return rc == RES_NO_MEMORY ? RES_NO_MEMORY : 1;
  // g_os is used only from here on, after core_startup has succeeded.
  g_os->set_fatal_output(1);
  g_os->set_error_output(1);
  g_os->set_log_output(1);
  core_log_banner("orv-machine");
  // One buffer serves all the directory calls, so each value is printed before the next call
  // overwrites it.
  char dir[OS_PATH_SIZE];
  printf("machine root : %s\n", platform::root().c_str());
  g_os->get_data_dir(dir);
  printf("InstallDir   : %s\n", dir);
  // A directory that cannot be had is left out of the report. Without the test, the text of an
  // earlier call could appear under the wrong label.
  if (g_os->get_config_dir(dir) == 0) printf("ConfigDir    : %s\n", dir);
  if (g_os->get_temp_dir(dir) == 0) printf("TempDir      : %s\n", dir);
  if (g_os->get_log_dir(dir) == 0) printf("LogDir       : %s\n", dir);
  printf("language     : %s\n", g_os->get_language());
  printf("administrator: %d\n", g_os->is_admin());
  // A missing Ghostscript is reported but is no failure: the exit code stays 0.
  if (win_get_ghostscript_exe(dir) == 0) printf("Ghostscript  : %s\n", dir);
  else printf("Ghostscript  : not found (see the log)\n");
  // This log line has to come before core_shutdown, while the core is still up.
  g_os->printlogfile("orv-machine: start-up done, %d rendering thread(s)", g_os->get_rendering_threads());
  core_shutdown();
  return 0;
}

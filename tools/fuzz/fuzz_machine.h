// Shared by the fuzz targets: a private scratch folder for the run and, for the readers
// of the machine's shared files, a private machine root inside it with the core started
// on it. Everything lives below the scratch folder, which goes when the run ends, so a
// fuzzing run leaves no file behind (no log, no temporary or damaged copy).
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/os/core.h"
#include "platform/machine.h"

namespace fuzz_machine {

inline std::string &scratch_path() {
  static std::string path;
  return path;
}

inline int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }

inline void remove_scratch() {
  if (!scratch_path().empty()) nftw(scratch_path().c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// The run's private folder below TMPDIR (or /tmp), removed at exit.
inline const std::string &scratch() {
  if (scratch_path().empty()) {
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvfuzz.XXXXXX";
    char *made = mkdtemp(templ.data());
    if (!made) abort();
    scratch_path() = made;
    atexit(remove_scratch);
  }
  return scratch_path();
}

// The source tree, for the sample data: ORV_SOURCE_ROOT (scripts/fuzz.sh sets it).
inline std::string source_root() {
  const char *root = getenv("ORV_SOURCE_ROOT");
  return root && *root ? root : ".";
}

// A fresh machine root with the installation's values (and the sample printers, colours
// and locale files when asked), and the core started on it with its log inside.
inline void start(bool samples) {
  if (g_os) return;
  std::string root = scratch() + "/machine";
  setenv("PLATFORM_ROOT", root.c_str(), 1);
  setenv("PLATFORM_ADMIN", "1", 1);
  setenv("TMPDIR", scratch().c_str(), 1);
  platform::install_options options;
  if (samples) options.data_source = source_root() + "/data";
  if (platform::install_machine(options) != 0 || core_startup("fuzz.log") != 0) abort();
  g_os->set_log_output(0);
  g_os->set_error_output(0);
  g_os->set_fatal_output(0);
}

inline std::string root_path(const std::string &relative) { return scratch() + "/machine/" + relative; }

// Drops the copies that the readers kept of damaged files (one per damaged input).
inline void drop_damaged_copies(const std::string &folder) {
  if (DIR *d = opendir(folder.c_str())) {
    while (struct dirent *e = readdir(d))
      if (strstr(e->d_name, ".damaged-")) ::remove((folder + "/" + e->d_name).c_str());
    closedir(d);
  }
}

}  // namespace fuzz_machine

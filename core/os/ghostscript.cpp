// The Ghostscript program of the installation, named by "ghostscript.ini".
#include <cstdio>
#include <cstring>

#include "core/os/core.h"
#include "core/os/files.h"
#include "core/os/ini.h"
#include "platform/win32.h"

namespace {

// Builds the program path from the section "Ghostscript" of an ini file and checks that the
// program can be opened. The section gives either a folder and a file name directly, or a registry
// key whose two values hold them. Both ways meet in one local path, which is copied to the caller
// before the check. The helpers keep copies within the buffer size and write no log while g_os is
// unset.
void log_line(const char *text) {
  if (g_os) g_os->printlogfile(text);
}

void log_with_text(const char *message, const char *text) {
  if (!g_os) return;
  g_os->printlog(message);
  g_os->printlog_text(text);
  g_os->printlogfile("");
}

// size must be at least 1, since size - 1 would wrap at 0; a longer text is cut without notice.
void bounded_copy(char *dst, size_t size, const char *src) {
  size_t n = strlen(src);
  if (n > size - 1) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

// The first value of the current item; an empty value counts as none.
const char *value_of(ini_class &ini) {
  const char *v = ini.first_param();
  return v && *v ? v : nullptr;
}

void join_path(char *path, const char *name) {
  size_t n = strlen(path);
  if (n == 0 || path[n - 1] != OS_PATH_SEP) {
    // Without room for the separator and its terminator the path stays as it is.
    if (n + 1 >= OS_PATH_SIZE) return;
    path[n++] = OS_PATH_SEP;
    path[n] = 0;
  }
  bounded_copy(path + n, OS_PATH_SIZE - n, name);
}

}  // namespace

int win_get_ghostscript_exe(char *buffer) {
  char path[OS_PATH_SIZE];
  if (get_orvantis_directory(path) != 0) return 1;
  join_path(path, "ghostscript.ini");
  ini_class ini;
  int rc = ini.open(path);
  if (rc != 0) {
    log_with_text("win_get_ghostscript_exe(): could not open ", path);
    return rc;
  }
  if (ini.find_section("Ghostscript") != 0) {
    log_line("win_get_ghostscript_exe(): ghostscript.ini no section header");
    return 1;
  }
  char exe[OS_PATH_SIZE];
  if (ini.find_item("Path") == 0) {
    const char *folder = value_of(ini);
    if (!folder) {
      log_line("win_get_ghostscript_exe(): ghostscript.ini no param 'Path'");
      return 1;
    }
    bounded_copy(exe, OS_PATH_SIZE, folder);
    // A miss moves the cursor to the first item, so the result must be tested before value_of
    // reads a value.
    if (ini.find_item("File") != 0) {
      log_line("win_get_ghostscript_exe(): ghostscript.ini no item 'File'");
      return 1;
    }
    const char *file = value_of(ini);
    if (!file) {
      log_line("win_get_ghostscript_exe(): ghostscript.ini no param 'File'");
      return 1;
    }
    join_path(exe, file);
  } else {
    if (ini.find_item("PathFromRegistry") != 0) {
      log_line("win_get_ghostscript_exe(): ghostscript.ini no item 'PathFromRegistry'");
      return 1;
    }
    const char *key = value_of(ini);
    if (!key) {
      log_line("win_get_ghostscript_exe(): ghostscript.ini no param 'PathFromRegistry'");
      return 1;
    }
    char dir[256], name[256];
    if (win_read_registry_string(key, "GS_DIR", dir) != 0) {
      log_with_text("win_get_ghostscript_exe(): no entry 'GS_DIR' in registry key ", key);
      return 1;
    }
    if (win_read_registry_string(key, "GS_EXE", name) != 0) {
      log_with_text("win_get_ghostscript_exe(): no entry 'GS_EXE' in registry key ", key);
      return 1;
    }
    bounded_copy(exe, OS_PATH_SIZE, dir);
    join_path(exe, name);
  }
  // exe holds its own copy by now; the pointers from value_of end with the tree.
  ini.close();
  // Copied before the check, so a missing program still leaves its path in buffer; the earlier
  // returns leave buffer untouched.
  bounded_copy(buffer, OS_PATH_SIZE, exe);
  // a folder opens for reading here, but it is no program
  std::wstring wide = win_wide_text(exe);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the folder bit too, so it is ruled out first.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return RES_NO_FILE;
  FILE *f = fopen(exe, "rb");
  if (!f) return RES_NO_FILE;
  fclose(f);
  return 0;
}

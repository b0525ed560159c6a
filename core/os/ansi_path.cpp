// ANSI-safe file paths: the temporary copy and the copy back.
#include "core/os/ansi_path.h"

#include <cstring>

#include "core/os/core.h"
#include "core/os/files.h"
#include "core/os/logfmt.h"
#include "platform/win32.h"

namespace {

// Process-wide, its own sequence beside the one of the temporary file names.
int g_ansi_counter = 0;

// Cuts text that is too long to size - 1 bytes and terminates it; a size of 0 writes nothing.
void bounded_copy(char *dst, size_t size, const char *src) {
  if (size == 0) return;
  size_t n = strlen(src);
  if (n > size - 1) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

void log_line(const char *text) {
  if (!g_os) return;
  g_os->printlog_text(text);
  g_os->printlogfile("");
}

}  // namespace

int win_utf8_to_wide(const char *text, wchar_t *buffer, int size) {
  if (!text || !buffer || size <= 0) return 0;
  return MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, size);
}

// Converts the path to the ANSI code page and compares the bytes. An e with acute accent is C3 A9
// in UTF-8 but E9 in code page 1252, so there such a path gets a temporary name. On failure the
// caller gets the given path and false, just as when no copy was needed.
bool win_make_ansi_path(const char *path, char *result, size_t size, bool no_copy) {
  wchar_t wide[OS_PATH_SIZE];
  char ansi[OS_PATH_SIZE];
  ansi[0] = 0;
  // If either conversion fails, ansi stays empty and differs from a non-empty path, so a temporary
  // name is tried.
  if (win_utf8_to_wide(path, wide, OS_PATH_SIZE) > 0 &&
      WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi, OS_PATH_SIZE, nullptr, nullptr) <= 0)
    ansi[0] = 0;
  // Paths are native here: the separators stay as they are.
  if (strcmp(ansi, path) == 0) {
    bounded_copy(result, size, path);
    return false;
  }
  char dir[OS_PATH_SIZE];
  char name[OS_PATH_SIZE];
  bool reserved = false;
  if (get_private_temp_directory(dir) == 0) {
    size_t n = strlen(dir);
    const char *sep = n && dir[n - 1] == OS_PATH_SEP ? "" : OS_PATH_SEP_STR;
    // taken names (left by an earlier process with our id) are skipped, never opened
    for (int attempt = 0; attempt < 1000 && !reserved; ++attempt) {
      orv_format(name, sizeof name, "%s%sorvantis%d_%d.lnk", dir, sep, static_cast<int>(GetCurrentProcessId()),
                 g_ansi_counter++);
      // Creating the file claims the name. A taken name moves on to the next number, while a
      // negative result ends the search at once.
      int rc = create_new_file(name);
      if (rc < 0) break;
      reserved = rc == 0;
    }
  }
  if (!reserved) {
    log_line("win_make_ansi_path: no temporary name in the private temporary folder");
    bounded_copy(result, size, path);
    return false;
  }
  bounded_copy(result, size, name);
  if (no_copy) return true;
  std::wstring from = win_wide_text(path);
  std::wstring to = win_wide_text(name);
  // FALSE lets the copy overwrite, which is needed because the reserved empty file already stands
  // under this name.
  if (CopyFileW(from.c_str(), to.c_str(), FALSE)) return true;
  DWORD error = GetLastError();
  char message[2 * OS_PATH_SIZE + 80];
  int n = orv_format(message, sizeof message, "CreateSymbolicLink('%s',", name);
  orv_format(message + n, sizeof message - static_cast<size_t>(n), "'%s') failed GetLastError()=%d", path,
             static_cast<int>(error));
  log_line(message);
  // Removes the reserved file, since the caller gets the original path back and would not know of
  // it.
  DeleteFileW(to.c_str());
  bounded_copy(result, size, path);
  return false;
}

int win_remove_ansi_path(const char *path, const char *ansi_path, bool copy_back) {
  // Equal texts mean that no temporary file was made; without this test the delete below would
  // remove the caller's own file.
  if (strcmp(path, ansi_path) == 0) return 0;
  std::wstring given = win_wide_text(path);
  std::wstring temp = win_wide_text(ansi_path);
  if (copy_back && !CopyFileW(temp.c_str(), given.c_str(), FALSE)) {
    char message[2 * OS_PATH_SIZE + 80];
    orv_format(message, sizeof message, "win_remove_ansi_path: could not copy back, the output stays in '%s'",
               ansi_path);
    log_line(message);
    return 1;
  }
  DeleteFileW(temp.c_str());
  return 0;
}

// The account's own stage of the profile files (see profile_stage.h).
#include "core/config/profile_stage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os/core.h"
#include "core/os/results.h"
#include "platform/staged_files.h"
#include "platform/shared_file.h"

namespace {

// Shared by all the functions below. It is set once mkdtemp has made the folder and cleared last
// in profile_stage_close, so an empty string is the sole test for no open stage.
std::string g_stage;  // the folder, empty while none is open

// On failure the string may hold the part read so far, so callers use it only after true. An empty
// file succeeds with no bytes.
bool read_whole(const std::string &path, std::string *bytes) {
  bytes->clear();
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) bytes->append(buf, static_cast<size_t>(n));
  close(fd);
  // read gives 0 at the end of the file and -1 on an error, so an error midway is not taken for a
  // short file.
  return n == 0;
}

bool write_whole(const std::string &path, const std::string &bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = platform::shared_write_all(fd, bytes);
  // close stands first so that the descriptor is released even after a failed write; its own error
  // also counts as a failure.
  return close(fd) == 0 && written;
}

std::string shared_path(const char *name) {
  char dir[OS_PATH_SIZE];
  if (g_os->get_config_dir(dir) != 0) dir[0] = 0;
  g_os->append_path(dir, name);
  return dir;
}

// a name of the folder, never a path
bool plain_name(const char *name) { return name && name[0] && !strchr(name, '/') && strcmp(name, "..") != 0; }

}  // namespace

bool profile_stage_active() { return !g_stage.empty(); }

int profile_stage_open() {
  if (!g_stage.empty()) return 0;
  char temp[OS_PATH_SIZE];
  if (g_os->get_temp_dir(temp) != 0) return RES_NO_FILE;
  std::string pattern = std::string(temp) + "/profiles-XXXXXX";
  // mkdtemp replaces the six X in place, so afterwards pattern holds the real folder name.
  if (!mkdtemp(pattern.data())) {
    g_os->errormessage("profile_stage_open: no private folder can be made");
    return RES_NO_FILE;
  }
  g_stage = pattern;
  // the list as it was, beside the one the operations change: what differs is the account's
  std::string list;
  // A shared list that can't be read is no error: the stage then opens without either copy. Once
  // it is read, both copies must succeed.
  if (read_whole(shared_path("profiles.lst"), &list) &&
      (!write_whole(g_stage + "/profiles.lst", list) || !write_whole(g_stage + "/profiles.lst.opened", list))) {
    // Needs g_stage already set, since closing returns at once when it is empty.
    profile_stage_close();
    return RES_WRITE_FAILED;
  }
  return 0;
}

void profile_stage_opened_list(char *out) {
  g_support->safe_strcpy(out, g_stage.empty() ? "" : (g_stage + "/profiles.lst.opened").c_str(), OS_PATH_SIZE);
}

void profile_stage_close() {
  if (g_stage.empty()) return;
  if (DIR *d = opendir(g_stage.c_str())) {
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlink((g_stage + "/" + e->d_name).c_str());
    closedir(d);
  }
  // rmdir removes only an empty folder, hence the unlinking before it.
  rmdir(g_stage.c_str());
  g_stage.clear();
}

void profile_stage_read_path(const char *name, char *out) {
  // a file that the service's apply staged on this thread is read as it will be
  std::string path = platform::staged_path(shared_path(name));
  if (!g_stage.empty() && plain_name(name)) {
    const std::string staged = g_stage + "/" + name;
    struct stat st;
    if (lstat(staged.c_str(), &st) == 0) path = staged;
  }
  g_support->safe_strcpy(out, path.c_str(), OS_PATH_SIZE);
}

void profile_stage_write_path(const char *name, char *out) {
  if (g_stage.empty() || !plain_name(name)) {
    g_support->safe_strcpy(out, shared_path(name).c_str(), OS_PATH_SIZE);
    return;
  }
  const std::string staged = g_stage + "/" + name;
  struct stat st;
  std::string bytes;
  // Copies only when the stage has no such entry yet, so a second call keeps earlier staged
  // changes. With no readable shared file, the path returned names a file still to be created.
  if (lstat(staged.c_str(), &st) != 0 && read_whole(shared_path(name), &bytes)) write_whole(staged, bytes);
  g_support->safe_strcpy(out, staged.c_str(), OS_PATH_SIZE);
}

std::vector<profile_stage_file> profile_stage_changes() {
  std::vector<profile_stage_file> changes;
  if (g_stage.empty()) return changes;
  DIR *d = opendir(g_stage.c_str());
  if (!d) return changes;
  while (dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    // "a.qvr" passes, a bare ".qvr" is too short, and "profiles.lst.opened" matches neither form,
    // so the reference copy is never reported as a change.
    const bool profile_file = name == "profiles.lst" || (name.size() > 4 && (name.compare(name.size() - 4, 4, ".qvr") == 0 ||
                                                                               name.compare(name.size() - 4, 4, ".qvd") == 0));
    if (!profile_file) continue;
    profile_stage_file f{name, {}};
    std::string shared;
    if (!read_whole(g_stage + "/" + name, &f.bytes)) continue;
    // Only a shared file that was read and has equal bytes is dropped; a missing one makes the
    // staged file count as new.
    if (read_whole(shared_path(name.c_str()), &shared) && shared == f.bytes) continue;
    changes.push_back(std::move(f));
  }
  closedir(d);
  return changes;
}

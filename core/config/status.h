// The state numbers of the status file, and the safe rewriting shared by the lists of
// the configuration directory: a lock file beside each list serialises the processes
// that change it, and a rewrite goes to a fresh file in the same folder that then takes
// the list's place in one step, so a reader never sees a half-written list.
#pragma once

#include <string>

class ini_class;

// entry kinds of prefs_class::set_status; 1 to 6 are also the state numbers
#define STATUS_READY 1
#define STATUS_MODIFIED 2
#define STATUS_WAITINGJOBS 3
#define STATUS_INSTALLING 4
#define STATUS_UPDATING 5
#define STATUS_FAILURE 6
#define STATUS_PROGRESS 7
#define STATUS_MESSAGE 8

// An exclusive lock on "<path>.lock", held from construction to destruction.
class cfg_file_lock {
 public:
  explicit cfg_file_lock(const char *path);
  ~cfg_file_lock();
  cfg_file_lock(const cfg_file_lock &) = delete;
  cfg_file_lock &operator=(const cfg_file_lock &) = delete;
  // 0 when the lock is held, else RES_NO_FILE
  int result() const { return fd >= 0 ? 0 : -5; }
  // gives the lock up before the end of the scope
  void release();

 private:
  int fd;
};

// Opens a list: 0 when read, 1 when the file does not exist, RES_NO_FILE when it exists
// but cannot be read, or the ini engine's result (no memory, bad syntax).
int cfg_open_list(ini_class *ini, const char *path);
// The same for a list's text read already (path names it in messages): 0, RES_BAD_DATA
// for a cut or changed list, or the ini engine's result.
int cfg_load_list_text(ini_class *ini, const std::string &text, const char *path);

// Copies one section with its items and values behind the last section of target.
struct inisection;
int cfg_copy_section(ini_class *target, const inisection *source);

// Writes the ini object to a fresh file beside path and renames it over path. With
// private_mode the file is readable by its owner only. 0 or the writer's result; on a
// failure the old file stays untouched. While a staging of the thread takes path
// (platform/staged_files.h), the new file takes its place at the staging's commit.
int cfg_replace_file(ini_class *ini, const char *path, int private_mode);

// A list found damaged (no header, bad syntax) is renamed aside to
// "<path>.damaged-<time>-<pid>" so that nothing in it is lost, with an error line naming
// both files; the next write starts a new list. Returns RES_BAD_DATA for the refused change.
int cfg_keep_damaged(const char *path, const char *who);

// Opens a shared list for a change, under its lock: 0 when read and its header section
// is there (the cursor stands on it), 1 when the file does not exist, RES_NO_FILE (left
// as it is) when it exists but cannot be read, RES_BAD_DATA when it is damaged (bad
// syntax or no header: kept aside by cfg_keep_damaged), or the ini engine's result. Every
// refusal is logged with who and the path. With fresh_when_damaged a damaged list, once
// kept aside, gives 1 like a missing one, for the writers that then start a new list.
int cfg_open_shared(ini_class *ini, const char *path, const char *header, const char *who,
                    int fresh_when_damaged = 0);

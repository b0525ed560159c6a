// Without administrator rights the profile files are no shared files of ours to write:
// the profile operations of the model write them into a stage of the account's own (a
// private folder in TempDir), which the readers of the model see above the shared files,
// until a request to the background service has carried what differs and the stage is
// closed. One stage per process.
#pragma once

#include <string>
#include <vector>

// true while a stage is open
bool profile_stage_active();
// Opens the stage (once; later calls keep it): a fresh private folder with a copy of the
// shared "profiles.lst". 0, or a result < 0.
int profile_stage_open();
// Removes the stage and what it holds.
void profile_stage_close();
// The path of a profile file ("profiles.lst", "<name>.qvr", "<name>.qvd") to read: the
// staged one when the stage holds it, else the one in ConfigDir (as a staging of the
// thread's apply will leave it, platform/staged_files.h).
void profile_stage_read_path(const char *name, char *out);
// The path to write it: in the stage while one is open (a file of ConfigDir is copied in
// first, so that what is read and changed starts from the shared one), else in ConfigDir.
void profile_stage_write_path(const char *name, char *out);

// The path of the list as the stage found it when it was opened (none there when there
// was no shared list), or "" without a stage.
void profile_stage_opened_list(char *out);

// A file of the stage that differs from the shared one (or is new), with its bytes.
struct profile_stage_file {
  std::string name;
  std::string bytes;
};
// The staged profile files that differ from ConfigDir's, "profiles.lst" among them.
std::vector<profile_stage_file> profile_stage_changes();

// Files that several processes of the machine share (the registry hives, the spooler's
// state): read whole and checked, replaced in one step, and kept aside when damaged.
#pragma once

#include <string>
#include <sys/types.h>

namespace platform {

// Reads the whole file: 0, or the errno of the failure (ENOENT for an absent file).
int shared_read(const std::string &path, std::string &out);

// Writes text to a fresh file beside path, syncs it, renames it over path and syncs the
// folder. On any failure the old file is left as it was and false is returned.
bool shared_replace(const std::string &path, const std::string &text, mode_t mode = 0644);

// Writes all of text to fd, going on after interrupted writes: false on a failed write.
bool shared_write_all(int fd, const std::string &text);

// Renames a damaged file to "<path>.damaged-<time>-<pid>" so that nothing in it is lost;
// the new name, or empty when it could not be moved.
std::string shared_keep_damaged(const std::string &path);
// The same without the log line, for callers that log in their own log.
std::string shared_move_aside(const std::string &path);

// The first line of a sealed file: "<magic> 2 <body bytes> <crc32 in hex>".
std::string shared_seal(const std::string &magic, const std::string &body);
// Checks a sealed file and points body_start behind its first line: true when the header,
// the length and the checksum agree; a file of version 1 (no length, no checksum) passes
// on its header alone. why names the fault otherwise.
bool shared_unseal(const std::string &magic, const std::string &text, size_t &body_start, std::string &why);

// One line on standard error and in the machine's event log file
// (<root>/Windows/Logs/platform.log).
void shared_log(const std::string &line);

}  // namespace platform

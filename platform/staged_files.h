// Replacements of several files that take effect together or not at all.
//
// While a staging stands on a thread, every replace of a file in one of its folders
// (shared_replace, and the writers that end in shared_put_in_place) leaves its new file
// made and synced beside the target instead of renaming it, and shared_read and
// staged_path show the new file to that thread's readers. commit then puts all of them
// in place by rename under a journal; when a step fails every file is put back as it
// was, and a process killed between the renames leaves the journal, from which
// staged_recover at the next start puts every file back (or, once all were in place,
// finishes the commit). A staging that ends without commit drops its new files.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

class staged_files {
 public:
  // folders: the replaces of files directly in these folders are staged
  explicit staged_files(const std::vector<std::string> &folders);
  ~staged_files();
  staged_files(const staged_files &) = delete;
  staged_files &operator=(const staged_files &) = delete;

  // Puts every staged file in place, holding the lock file ("<target>.lock") of each
  // target that has one and refusing when a target changed since its new file was
  // made. tag: one line kept in the journal for the caller. true when all are in place:
  // the journal stays, marked done, until staged_journal_end. false with why: every file
  // as it was, no journal left.
  bool commit(const std::string &journal, const std::string &tag, std::string *why);
  // the targets staged so far
  std::vector<std::string> targets() const;

  struct entry {
    std::string target, temp;
    bool existed = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtime_ns = 0;
  };

 private:
  friend int shared_put_in_place(const std::string &temp, const std::string &path);
  friend std::string staged_path(const std::string &path);
  friend bool staged_takes(const std::string &path);
  bool takes(const std::string &path) const;
  std::vector<std::string> folders_;
  std::vector<entry> entries_;
  staged_files *outer_;
};

// Puts the synced new file temp in path's place: at once by rename, or at the commit of
// the staging of this thread that takes path. 0, or the errno of the failure.
int shared_put_in_place(const std::string &temp, const std::string &path);
// The file that holds what path holds for this thread: the staged new file or path.
std::string staged_path(const std::string &path);
// Whether a staging of this thread takes a replace of path.
bool staged_takes(const std::string &path);

enum class staged_journal {
  none,            // no journal: nothing was left half done
  rolled_back,     // a commit that did not end: every file is as it was before it
  rolled_forward,  // a commit whose files were all in place: its journal stays until staged_journal_end
  failed           // a file could not be put back: the journal stays for the next try (why)
};
// Takes up a journal left by a commit; tag gets its tag.
staged_journal staged_recover(const std::string &journal, std::string *tag, std::string *why);
// Removes the journal of a commit that the caller has finished with.
void staged_journal_end(const std::string &journal);

}  // namespace platform

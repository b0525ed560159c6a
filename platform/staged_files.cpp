/*
 * Gathers finished new files for several targets and swaps them in as one step, with a journal on
 * disk from which a later process can undo or finish the swap. While a staged_files object is the
 * thread's t_current, shared_put_in_place records an entry instead of renaming, and staged_path
 * leads readers to the recorded temp. commit checks the targets under their locks, journals
 * "staged", links the old files to backup names, renames the new files into place and journals
 * "done". staged_recover rolls back on "staged" and drops the backups on "done"; a journal still
 * present blocks the next commit to its path.
 */
#include "platform/staged_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/shared_file.h"

namespace platform {

namespace {

// Innermost staging of this thread; outer_ chains to the one around it, so stagings must end in
// reverse order, on the thread that made them.
thread_local staged_files *t_current = nullptr;
const char k_journal_header[] = "Orvantis_Journal 1";

// "/x/y" gives "/x", "/y" gives "/" and a bare "y" gives ".", so the result can always be opened
// as a folder.
std::string folder_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// one spelling of a folder: repeated and trailing slashes dropped
std::string plain_folder(const std::string &folder) {
  // "/a//b/" first becomes "/a/b/", then "/a/b"; the size check keeps the root "/" from shrinking
  // to an empty string. takes compares folders as strings, so both sides must pass through here.
  std::string out;
  for (char c : folder)
    if (c != '/' || out.empty() || out.back() != '/') out += c;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool exists(const std::string &path) {
  // lstat looks at the name itself, so a dangling symbolic link counts as existing.
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// A rename or unlink is sure to survive a power loss only once its folder is synced too. This is
// best effort: a failure is not reported.
void sync_folder(const std::string &folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// A fault asked for by the tests of the writers: "write:<file name>" fails the new file of
// that target, "rename:<file name>" its rename, "kill:<file name>" ends the process
// right after its rename, "kill:done" right after the journal says done. A name
// "*<end>" stands for every file name with that end.
bool fault(const char *step, const std::string &name) {
  const char *asked = getenv("ORVANTIS_TEST_APPLY_FAULT");
  if (!asked) return false;
  const std::string want = asked, prefix = std::string(step) + ":";
  if (want.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string pattern = want.substr(prefix.size());
  // With "*.cfg" and "a.cfg", the last 4 characters of the name are compared with the pattern from
  // its second character on. A lone "*" matches every name.
  if (!pattern.empty() && pattern[0] == '*')
    return name.size() >= pattern.size() - 1 && name.compare(name.size() - (pattern.size() - 1), std::string::npos,
                                                              pattern, 1, std::string::npos) == 0;
  return pattern == name;
}

void kill_if_asked(const std::string &name) {
  if (fault("kill", name)) raise(SIGKILL);
}

// The journal, written whole to a fresh file and renamed into place.
bool write_journal(const std::string &journal, const std::string &state, const std::string &tag,
                   const std::vector<staged_files::entry> &entries, const std::vector<std::string> &backups) {
  std::string text = std::string(k_journal_header) + "\nstate " + state + "\ntag " + tag + "\n";
  for (size_t i = 0; i < entries.size(); ++i)
    text += std::string("file ") + (entries[i].existed ? "1" : "0") + "\t" + entries[i].target + "\t" +
            entries[i].temp + "\t" + backups[i] + "\n";
  // The fsync comes before the rename, so the journal's name never leads to half-written text. The
  // same steps replace "staged" by "done" later: at any moment a reader finds one whole state or
  // the other.
  const std::string fresh = journal + ".new";
  unlink(fresh.c_str());
  int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = shared_write_all(fd, text) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok && rename(fresh.c_str(), journal.c_str()) != 0) ok = false;
  if (!ok) {
    unlink(fresh.c_str());
    return false;
  }
  sync_folder(folder_of(journal));
  return true;
}

// One "file" line of the journal, as "file 1<tab>target<tab>temp<tab>backup". The digit is 1 when
// the target existed before the commit; when it did not, backup is "-".
struct journal_file {
  std::string target, temp, backup;
  bool existed = false;
};

bool read_journal(const std::string &journal, std::string *state, std::string *tag, std::vector<journal_file> *files) {
  std::string text;
  if (shared_read(journal, text) != 0) return false;
  size_t at = 0;
  int line_number = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;  // a journal is written whole
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line_number++ == 0) {
      if (line != k_journal_header) return false;
    } else if (line.compare(0, 6, "state ") == 0) {
      *state = line.substr(6);
    } else if (line.compare(0, 4, "tag ") == 0) {
      *tag = line.substr(4);
    } else if (line.compare(0, 5, "file ") == 0) {
      journal_file f;
      // a, b and c are the three tabs; npos carries through, so checking c covers them all. In
      // "file 1<tab>..." a is 6, and the one character from position 5 is the existed flag.
      size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1),
             c = b == std::string::npos ? b : line.find('\t', b + 1);
      if (c == std::string::npos) return false;
      f.existed = line.substr(5, a - 5) == "1";
      f.target = line.substr(a + 1, b - a - 1);
      f.temp = line.substr(b + 1, c - b - 1);
      f.backup = line.substr(c + 1);
      files->push_back(f);
    } else {
      return false;
    }
  }
  return line_number > 0;
}

// Every file back as it was before the commit: a new file not yet renamed goes, a
// renamed one gives way to its kept old file (or goes, when its target was new).
bool roll_back(const std::vector<journal_file> &files, std::string *why) {
  bool ok = true;
  std::set<std::string> folders;
  // Whether temp still exists tells how far the commit came for this file: rename consumes it, so
  // a temp still there means the target was not touched.
  for (auto f = files.rbegin(); f != files.rend(); ++f) {
    folders.insert(folder_of(f->target));
    if (exists(f->temp)) {
      unlink(f->temp.c_str());
      if (f->backup != "-") unlink(f->backup.c_str());
    } else if (f->existed) {
      // A failed rename counts as an error only while the backup is still there. With the backup
      // gone, an earlier roll back already put it in place, so a roll back that was cut short can
      // be repeated.
      if (rename(f->backup.c_str(), f->target.c_str()) != 0 && exists(f->backup)) {
        ok = false;
        if (why) *why = "cannot put back " + f->target + ": " + strerror(errno);
      }
    } else if (unlink(f->target.c_str()) != 0 && errno != ENOENT) {
      ok = false;
      if (why) *why = "cannot remove " + f->target + ": " + strerror(errno);
    }
  }
  for (const std::string &folder : folders) sync_folder(folder);
  return ok;
}

// Call this only once the journal says "done": until then the backups are the only way back. Names
// already gone are ignored, so recovery can run it again.
void drop_backups(const std::vector<journal_file> &files) {
  for (const journal_file &f : files) {
    if (f.backup != "-") unlink(f.backup.c_str());
    if (exists(f.temp)) unlink(f.temp.c_str());
  }
}

std::vector<journal_file> journal_files(const std::vector<staged_files::entry> &entries,
                                        const std::vector<std::string> &backups) {
  std::vector<journal_file> out;
  for (size_t i = 0; i < entries.size(); ++i)
    out.push_back({entries[i].target, entries[i].temp, backups[i], entries[i].existed});
  return out;
}

}  // namespace

staged_files::staged_files(const std::vector<std::string> &folders) : outer_(t_current) {
  for (const std::string &f : folders) folders_.push_back(plain_folder(f));
  t_current = this;
}

staged_files::~staged_files() {
  // After a successful commit or an undo, entries_ is empty and nothing is removed here. Otherwise
  // these are new files that never reached their targets.
  for (const entry &e : entries_) unlink(e.temp.c_str());
  t_current = outer_;
}

bool staged_files::takes(const std::string &path) const {
  const std::string folder = plain_folder(folder_of(path));
  return std::find(folders_.begin(), folders_.end(), folder) != folders_.end();
}

std::vector<std::string> staged_files::targets() const {
  std::vector<std::string> out;
  for (const entry &e : entries_) out.push_back(e.target);
  return out;
}

bool staged_takes(const std::string &path) { return t_current && t_current->takes(path); }

std::string staged_path(const std::string &path) {
  // Goes from the innermost staging outwards, so an inner staging's new file hides an outer one's
  // for the same path.
  for (staged_files *s = t_current; s; s = s->outer_)
    for (const staged_files::entry &e : s->entries_)
      if (e.target == path) return e.temp;
  return path;
}

// On 0 with a staging, temp belongs to the staging, which renames it at commit or unlinks it at
// its end. On an error temp has not been taken and is still there.
int shared_put_in_place(const std::string &temp, const std::string &path) {
  if (!staged_takes(path)) return rename(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
  if (fault("write", name_of(path))) return EIO;
  // the journal keeps one line per file
  if (path.find_first_of("\t\n") != std::string::npos || temp.find_first_of("\t\n") != std::string::npos)
    return EINVAL;
  staged_files::entry e;
  e.target = path;
  e.temp = temp;
  // what the target was when its new file was made: a change after it is not overwritten
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) {
    e.existed = true;
    e.dev = info.st_dev;
    e.ino = info.st_ino;
    e.size = info.st_size;
    e.mtime_ns = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  } else if (errno != ENOENT) {
    return errno;
  }
  // Keeps one entry per target. commit relies on it: a second entry would open the same lock file
  // again, and flock on that second descriptor would wait for the first forever.
  auto &entries = t_current->entries_;
  for (staged_files::entry &old : entries)
    if (old.target == path) {
      // a later write of the same file replaces the earlier new file
      if (old.temp != temp) unlink(old.temp.c_str());
      old = e;
      return 0;
    }
  entries.push_back(e);
  return 0;
}

bool staged_files::commit(const std::string &journal, const std::string &tag, std::string *why) {
  std::string reason;
  // Used before the journal is written, when no target has been touched: entries_ stays filled, so
  // the destructor still removes the new files. Later failures must go through undo.
  auto fail = [&](const std::string &text) {
    if (why) *why = text;
    return false;
  };
  if (entries_.empty()) return true;
  // A line end in the tag would start a line that read_journal does not know, making the whole
  // journal unreadable for recovery.
  if (tag.find('\n') != std::string::npos) return fail("the journal's tag holds a line end");
  // Overwriting an unfinished journal would lose the names of its backups. A successful commit
  // leaves its journal too, so staged_journal_end must come before the next commit to this path.
  if (exists(journal)) return fail("an earlier journal " + journal + " was not taken up");
  // the locks of the targets, in one order
  std::vector<std::string> lock_names;
  // Sorting gives all commits the same locking order, so two with overlapping targets cannot each
  // hold a lock the other waits for.
  for (const entry &e : entries_) lock_names.push_back(e.target + ".lock");
  std::sort(lock_names.begin(), lock_names.end());
  std::vector<int> locks;
  // Closing a descriptor releases its flock. Doing so in a destructor covers every return, and
  // keeps the locks held through undo and the removal of the backups.
  struct release_locks {
    std::vector<int> &fds;
    ~release_locks() {
      for (int fd : fds) close(fd);
    }
  } release{locks};
  for (const std::string &name : lock_names) {
    int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;  // a target without a lock file
    while (flock(fd, LOCK_EX) != 0)
      if (errno != EINTR) {
        close(fd);
        return fail("cannot lock " + name + ": " + strerror(errno));
      }
    locks.push_back(fd);
  }
  // This must follow the locking, or a writer that honours the lock files could still change a
  // target between the check and its rename.
  for (const entry &e : entries_) {
    struct stat info;
    bool now = lstat(e.target.c_str(), &info) == 0;
    long long mtime = now ? static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec : 0;
    if (now != e.existed ||
        (now && (info.st_dev != e.dev || info.st_ino != e.ino || info.st_size != e.size || mtime != e.mtime_ns)))
      return fail(e.target + " was changed meanwhile");
    if (!exists(e.temp)) return fail("the new file of " + e.target + " is gone");
  }
  // the old files stay under names of their own until the last rename is done
  static std::atomic<unsigned> counter{0};
  // Process id and counter make the names distinct: "a.cfg" in process 42 may get
  // "a.cfg.old-42-1". The backup lies beside its target because link and rename work only within
  // one file system.
  std::vector<std::string> backups;
  for (const entry &e : entries_)
    backups.push_back(e.existed ? e.target + ".old-" + std::to_string(getpid()) + "-" + std::to_string(++counter) : "-");
  // Written before the first link, so that a process killed at any later step leaves a record of
  // every backup and temp name.
  if (!write_journal(journal, "staged", tag, entries_, backups))
    return fail("cannot write the journal " + journal + ": " + strerror(errno));
  const std::vector<journal_file> files = journal_files(entries_, backups);
  auto undo = [&](const std::string &text) {
    std::string back;
    // The journal goes only when every file is back; otherwise it stays for staged_recover.
    // entries_ is cleared either way, since the roll back has taken over the new files.
    if (roll_back(files, &back)) unlink(journal.c_str());
    else reason = text + "; " + back + " (the journal stays for the next start)";
    entries_.clear();
    return fail(reason.empty() ? text : reason);
  };
  // A hard link keeps the old content under a second name while the target's own name stays in
  // place, so readers never find it missing. All links are made before the first rename.
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].existed && link(entries_[i].target.c_str(), backups[i].c_str()) != 0)
      return undo("cannot keep the old " + entries_[i].target + ": " + strerror(errno));
  for (const entry &e : entries_) {
    if (fault("rename", name_of(e.target))) {
      errno = EIO;
      return undo("cannot put " + e.target + " in place: " + strerror(errno));
    }
    if (rename(e.temp.c_str(), e.target.c_str()) != 0)
      return undo("cannot put " + e.target + " in place: " + strerror(errno));
    kill_if_asked(name_of(e.target));
  }
  // The renames must be on disk before the journal says "done"; otherwise a power loss could leave
  // a "done" journal beside old targets, and recovery would drop the backups.
  std::set<std::string> folders;
  for (const entry &e : entries_) folders.insert(folder_of(e.target));
  for (const std::string &folder : folders) sync_folder(folder);
  if (!write_journal(journal, "done", tag, entries_, backups))
    return undo("cannot mark the journal " + journal + " done: " + strerror(errno));
  kill_if_asked("done");
  drop_backups(files);
  entries_.clear();
  return true;
}

staged_journal staged_recover(const std::string &journal, std::string *tag, std::string *why) {
  // A leftover ".new" never became the journal, so it carries no state and can go.
  unlink((journal + ".new").c_str());
  if (!exists(journal)) return staged_journal::none;
  std::string state;
  std::vector<journal_file> files;
  if (!read_journal(journal, &state, tag, &files) || (state != "staged" && state != "done")) {
    // a journal is written whole and renamed into place: this one is not ours
    if (why) *why = "the journal " + journal + " cannot be read";
    return staged_journal::failed;
  }
  // The journal is kept so the caller can finish its own work with the tag. Until
  // staged_journal_end is called, another start gets rolled_forward and the same tag again.
  if (state == "done") {
    drop_backups(files);
    return staged_journal::rolled_forward;
  }
  if (!roll_back(files, why)) return staged_journal::failed;
  // Removed only after roll_back has synced the folders; if the process dies before this, the next
  // start repeats the roll back.
  unlink(journal.c_str());
  sync_folder(folder_of(journal));
  return staged_journal::rolled_back;
}

void staged_journal_end(const std::string &journal) {
  unlink(journal.c_str());
  sync_folder(folder_of(journal));
}

}  // namespace platform

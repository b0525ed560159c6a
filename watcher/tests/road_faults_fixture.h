// The whole road of a document under faults: each job reaches the port with exactly the
// bytes of a direct print, once, or ends in error with nothing at the port; no job stays
// printing or spooling, and the next job prints.
#pragma once

#include "watcher/tests/road_fixture.h"

#include <dirent.h>
#include <sys/resource.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "platform/spooler.h"

namespace orvtest {

// The processes of this test's machine root that run the program.
inline std::vector<pid_t> processes_of(const std::string &exe, const std::string &root) {
  std::vector<pid_t> out;
  char real[PATH_MAX];
  if (!realpath(exe.c_str(), real)) return out;
  std::string mark = "PLATFORM_ROOT=" + root;
  DIR *d = opendir("/proc");
  while (struct dirent *e = d ? readdir(d) : nullptr) {
    pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    char path[64], target[PATH_MAX];
    snprintf(path, sizeof path, "/proc/%d/exe", pid);
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (strcmp(target, real) != 0) continue;
    std::string env = read_file("/proc/" + std::to_string(pid) + "/environ");
    for (size_t at = 0; at < env.size(); at = env.find('\0', at) + 1) {
      if (env.compare(at, mark.size() + 1, mark + '\0') == 0 ||
          (env.compare(at, mark.size(), mark) == 0 && at + mark.size() == env.size())) {
        out.push_back(pid);
        break;
      }
      if (env.find('\0', at) == std::string::npos) break;
    }
  }
  if (d) closedir(d);
  return out;
}

class road_faults : public road_machine {
 protected:
  void SetUp() override {
    road_machine::SetUp();
    // the watcher's writes wait 1.5 s at most here
    service.stop();
    set_monitor_value("PipeTimeout", 1500);
    ASSERT_EQ(service.start(), 0);
  }
  void TearDown() override {
    for (pid_t pid : processes_of(SPOOLSVC_EXE, root)) kill(pid, SIGKILL);
    for (pid_t pid : services) waitpid(pid, nullptr, 0);
    road_machine::TearDown();
  }

  void set_monitor_value(const char *name, DWORD value) {
    HKEY key = nullptr;
    std::wstring path = L"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\" +
                        platform::utf8_to_wide(k_language_monitor);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::wstring value_name = platform::utf8_to_wide(name);
    RegSetValueExW(key, value_name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
    RegCloseKey(key);
  }

  // Stops the program's first process of this machine as soon as it runs and lets it go
  // on in short steps until the condition holds; then kills it, in the middle of its work.
  bool kill_when(const std::string &exe, const std::function<bool()> &ready, int seconds = 120) {
    ULONGLONG end = GetTickCount64() + seconds * 1000ull;
    pid_t pid = 0;
    while (GetTickCount64() < end) {
      if (!pid) {
        auto found = processes_of(exe, root);
        if (found.empty()) {
          usleep(2000);
          continue;
        }
        pid = found[0];
      }
      if (kill(pid, SIGSTOP) != 0) {
        pid = 0;
        continue;
      }
      if (ready()) {
        kill(pid, SIGKILL);
        kill(pid, SIGCONT);
        return true;
      }
      kill(pid, SIGCONT);
      usleep(1000);
    }
    return false;
  }

  // Runs the in-process spooler until every job is dealt with: printed and removed, or
  // in error; no job spools or prints, no Mosaicor of this machine runs.
  void settle(bool in_process = true) {
    int calm = 0;
    for (int i = 0; i < 600 && calm < 3; ++i) {
      if (in_process) {
        service.dispatch();
        service.wait_idle(120000);
        service.retire();
      }
      bool busy = !processes_of(MOSAICOR_EXE, root).empty();
      for (const auto &j : platform::spool_load().jobs)
        if (!(j.status & JOB_STATUS_ERROR)) busy = true;
      calm = busy ? 0 : calm + 1;
      usleep(200000);
    }
    EXPECT_EQ(calm, 3) << "jobs still at work";
  }

  // Each job in error or gone, none spooling or printing; the jobs in error.
  size_t jobs_in_error() {
    size_t n = 0;
    for (const auto &j : platform::spool_load().jobs) {
      EXPECT_FALSE(j.status & (JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING)) << "job " << j.id << " " << j.status;
      if (j.status & JOB_STATUS_ERROR) ++n;
    }
    return n;
  }

  // Nothing at the port, not even a part of a file; the jobs in error.
  size_t expect_nothing_printed() {
    EXPECT_TRUE(port_files().empty()) << port_files()[0];
    EXPECT_TRUE(unfinished_files().empty());
    return jobs_in_error();
  }

  // The port holds exactly one print, with the bytes of the direct one.
  void expect_printed_once(const std::string &document) {
    auto files = port_files();
    ASSERT_EQ(files.size(), 1u) << langwatch_log();
    std::string printed = read_file(files[0]);
    EXPECT_TRUE(printed == direct_of(document))
        << "the port's " << printed.size() << " bytes differ from the direct print";
    EXPECT_TRUE(unfinished_files().empty());
    std::filesystem::remove(files[0]);
  }

  std::vector<std::string> unfinished_files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(kalmfile_dir(), ec))
      if (e.path().extension() == ".part") out.push_back(e.path().string());
    return out;
  }

  std::set<std::string> job_dirs() {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(root + "/spool/jobs", ec)) out.insert(e.path().string());
    return out;
  }

  bool part_file_written() {
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(kalmfile_dir(), ec))
      if (e.path().extension() == ".part" && std::filesystem::file_size(e.path(), ec) > 0) return true;
    return false;
  }

  // The next job prints as if nothing had happened.
  void next_job_prints() {
    print_sample("next", page_job());
    settle();
    expect_printed_once(page_job());
  }

  // The sample job's first page alone: a short render.
  std::string page_job() {
    std::string path = root + "/page-job.ps";
    if (std::filesystem::exists(path)) return path;
    std::string job = read_file(source_path("data/samples/sample-job.ps"));
    job = job.substr(0, job.find("%%Page: 2 2")) + "%%EOF\n";
    job.replace(job.find("%%Pages: 2"), 10, "%%Pages: 1");
    write_file(path, job);
    return path;
  }

  // The page with 4 MB of comment lines after it: long enough to be cut off on its way,
  // printed the same.
  std::string long_job() {
    std::string path = root + "/long-job.ps", job = read_file(page_job());
    std::string pad;
    for (unsigned i = 0; pad.size() < (4u << 20); ++i) pad += "% padding line " + std::to_string(i * 2654435761u) + "\n";
    write_file(path, job + pad);
    return path;
  }

  pid_t start_service() {
    char arg0[] = SPOOLSVC_EXE, arg1[] = "run";
    char *argv[] = {arg0, arg1, nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, SPOOLSVC_EXE, nullptr, nullptr, argv, environ), 0);
    services.push_back(pid);
    return pid;
  }

  std::vector<pid_t> services;
};

}  // namespace orvtest


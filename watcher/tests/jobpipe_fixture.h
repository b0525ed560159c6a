// A machine with the spooler service, the language monitor and a queue whose jobs go
// to the owner's OrvantisWatch, with programs in InstallDir that record how they ran.
#pragma once
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <regex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "monitors/tests/support/spool_rig.h"
#include "platform/machine.h"
#include "platform/spool_host.h"
#include "platform/text.h"

extern char **environ;

namespace orvtest {

inline const char *k_ppd = "*PPD-Adobe: \"4.3\"\n*ModelName: \"Test\"\n*DefaultResolution: 720dpi\n";

class jobpipe : public spool_rig {
 protected:
  void SetUp() override {
    spool_rig::SetUp();
    temp = kalmfile_dir().substr(0, kalmfile_dir().rfind('/'));
    std::filesystem::create_directories(install_dir() + "/record");
  }
  void TearDown() override {
    stop_watcher();
    spool_rig::TearDown();
  }
  // The queue's PPD where the driver directory keeps it.
  void put_ppd(const std::string &text) {
    WCHAR dir[MAX_PATH];
    DWORD got = 0;
    ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), sizeof dir, &got));
    std::string d = platform::wide_to_utf8(dir) + "/3";
    std::filesystem::create_directories(d);
    write_file(d + "/Orvantis00010012.ppd", text);
  }
  // A Mosaicor that records its arguments, its working folder and the job's files.
  void put_recording_mosaicor() {
    std::string path = install_dir() + "/OrvantisMosaicor";
    write_file(path,
               "#!/bin/sh\n"
               "n=$(ls record | grep -c args)\n"
               "pwd > record/cwd.$n\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > record/tmp.$n\n"
               "for a in \"$@\"; do case \"$a\" in --psfile=*) cp \"${a#--psfile=}\" record/job.ps.$n;;"
               " --ppdfile=*) cp \"${a#--ppdfile=}\" record/job.ppd.$n;; esac; done\n"
               "mv record/tmp.$n record/args.$n\n");
    chmod(path.c_str(), 0755);
  }
  void put_program(const std::string &name, const std::string &script) {
    std::string path = install_dir() + "/" + name;
    write_file(path, "#!/bin/sh\n" + script);
    chmod(path.c_str(), 0755);
  }
  void put_ghostscript_ini() { write_file(install_dir() + "/ghostscript.ini", "[Ghostscript]\nPath=\"/usr/bin\"\nFile=\"gs\"\n"); }
  // Starts the watcher of an account (empty: the test's own); with a uid, under that real
  // uid as its own account (no logical account, no administrator). Its process id.
  pid_t spawn_watcher(const std::string &account = "", uid_t uid = 0) {
    std::vector<std::string> env_text;
    for (char **e = environ; *e; ++e) {
      bool logical = strncmp(*e, "PLATFORM_ACCOUNT=", 17) == 0, admin = strncmp(*e, "PLATFORM_ADMIN=", 15) == 0;
      if (!(logical && (uid || !account.empty())) && !(admin && uid)) env_text.push_back(*e);
    }
    if (!account.empty() && !uid) env_text.push_back("PLATFORM_ACCOUNT=" + account);
    std::vector<char *> env;
    for (auto &t : env_text) env.push_back(t.data());
    env.push_back(nullptr);
    char *argv[] = {const_cast<char *>(WATCH_EXE), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
      if (uid && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(100);
      execve(WATCH_EXE, argv, env.data());
      _exit(101);
    }
    if (pid > 0) watchers.push_back(pid);
    return pid;
  }
  // The same, once its job pipe is served.
  void start_watcher(const std::string &account = "", uid_t uid = 0) {
    ASSERT_GT(spawn_watcher(account, uid), 0);
    std::string who = !account.empty() ? account : platform::account();
    std::wstring name = L"\\\\.\\pipe\\kalmoor_orvantis\\user\\" + platform::utf8_to_wide(who);
    for (int i = 0; i < 500; ++i) {
      if (WaitNamedPipeW(name.c_str(), 10)) return;
      usleep(10000);
    }
    FAIL() << "the watcher did not create its pipe";
  }
  void stop_watcher() {
    for (pid_t pid : watchers) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    watchers.clear();
  }
  std::string record(const std::string &name) { return install_dir() + "/record/" + name; }
  bool wait_for(const std::string &path, int seconds = 60) {
    for (int i = 0; i < seconds * 100; ++i) {
      if (std::filesystem::exists(path)) return true;
      usleep(10000);
    }
    return false;
  }
  // The job files of every account: in TempDir and in the accounts' own folders there.
  std::vector<std::string> job_files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(temp, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->path().filename().string().rfind("orvantis", 0) == 0 && !it->is_directory(ec))
        out.push_back(it->path().string());
    return out;
  }
  // What below `dir` another account could write, with its mode: every file and folder
  // but the machine's shared folders (sticky like /tmp, of the installing account). Links
  // and sockets count by the folder they stand in.
  static std::vector<std::string> open_to_others(const std::string &dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      struct stat st;
      if (lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode) || S_ISSOCK(st.st_mode)) continue;
      if (!(st.st_mode & (S_IWGRP | S_IWOTH))) continue;
      if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_uid == geteuid()) continue;
      char mode[8];
      snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
      out.push_back(it->path().string() + " " + mode);
    }
    return out;
  }
  // The account's own folder of job files below TempDir.
  std::string own_temp(const std::string &account = "") const {
    return temp + "/" + (account.empty() ? platform::account() : account);
  }
  std::string watch_log() { return read_file(config_dir() + "/log/orvantis_watch.log"); }
  // A PostScript job written in pieces of the given size.
  DWORD print_pieces(const std::string &printer, const std::string &data, size_t piece, const std::string &doc) {
    HANDLE h = nullptr;
    std::wstring wp = platform::utf8_to_wide(printer), wd = platform::utf8_to_wide(doc);
    EXPECT_TRUE(OpenPrinterW(wp.data(), &h, nullptr));
    DOC_INFO_1W di{wd.data(), nullptr, const_cast<LPWSTR>(L"RAW")};
    DWORD id = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di));
    EXPECT_NE(id, 0u);
    for (size_t off = 0; off < data.size(); off += piece) {
      DWORD written = 0;
      DWORD n = static_cast<DWORD>(std::min(piece, data.size() - off));
      EXPECT_TRUE(WritePrinter(h, const_cast<char *>(data.data() + off), n, &written));
    }
    EXPECT_TRUE(EndDocPrinter(h));
    ClosePrinter(h);
    return id;
  }

  std::string temp;
  std::vector<pid_t> watchers;
};

inline std::string postscript_job(size_t size) {
  std::string job = "%!PS-Adobe-3.0\n%%OrvantisSetting: *Preview 0\n%%EndSetup\n";
  unsigned x = 7;
  while (job.size() < size) {
    x = x * 1103515245u + 12345u;
    job += "% " + std::to_string(x) + "\n";
  }
  return job + "showpage\n%%EOF\n";
}

inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t p; (p = text.find('\n', start)) != std::string::npos; start = p + 1) out.push_back(text.substr(start, p - start));
  return out;
}

// A client of the job pipe writing frames as the language monitor does; without the end
// frame the connection is cut off.
inline void send_frames(const std::vector<std::pair<std::string, std::string>> &frames) {
  std::wstring name = L"\\\\.\\pipe\\kalmoor_orvantis\\user\\" + platform::utf8_to_wide(platform::account());
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD mode = PIPE_READMODE_MESSAGE;
  ASSERT_TRUE(SetNamedPipeHandleState(h, &mode, nullptr, nullptr));
  for (const auto &[tag, payload] : frames) {
    BYTE header[8];
    memcpy(header, tag.data(), 4);
    DWORD n = static_cast<DWORD>(payload.size());
    header[4] = BYTE(n >> 24), header[5] = BYTE(n >> 16), header[6] = BYTE(n >> 8), header[7] = BYTE(n);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, header, 8, &done, nullptr));
    if (n) {
      ASSERT_TRUE(WriteFile(h, payload.data(), n, &done, nullptr));
    }
  }
  CloseHandle(h);
}

inline std::string text(const std::string &s) { return s + std::string(1, '\0'); }

}  // namespace orvtest

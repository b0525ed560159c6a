// test-labels: jobpipe watcher
// A PostScript job from the spooler's queue through langwatch and the job pipe to the
// owner's OrvantisWatch, which runs the Mosaicor on the job's files.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "monitors/tests/support/spool_rig.h"
#include "platform/machine.h"
#include "platform/text.h"

extern char **environ;

using namespace orvtest;

namespace {

const char *k_ppd = "*PPD-Adobe: \"4.3\"\n*ModelName: \"Test\"\n*DefaultResolution: 720dpi\n";

class jobpipe : public spool_rig {
 protected:
  void SetUp() override {
    spool_rig::SetUp();
    temp = root + "/watch-temp";
    set_product_value("TempDir", temp);
    set_product_value("LogDir", root + "/watch-log");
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
  void start_watcher() {
    char *argv[] = {const_cast<char *>(WATCH_EXE), nullptr};
    ASSERT_EQ(posix_spawn(&watcher, WATCH_EXE, nullptr, nullptr, argv, environ), 0);
    std::wstring name = L"\\\\.\\pipe\\kalmoor_orvantis\\user\\" + platform::utf8_to_wide(platform::account());
    for (int i = 0; i < 500; ++i) {
      if (WaitNamedPipeW(name.c_str(), 10)) return;
      usleep(10000);
    }
    FAIL() << "the watcher did not create its pipe";
  }
  void stop_watcher() {
    if (watcher > 0) {
      kill(watcher, SIGKILL);
      waitpid(watcher, nullptr, 0);
    }
    watcher = -1;
  }
  std::string record(const std::string &name) { return install_dir() + "/record/" + name; }
  bool wait_for(const std::string &path, int seconds = 60) {
    for (int i = 0; i < seconds * 100; ++i) {
      if (std::filesystem::exists(path)) return true;
      usleep(10000);
    }
    return false;
  }
  std::vector<std::string> job_files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(temp, ec))
      if (e.path().filename().string().rfind("orvantis", 0) == 0) out.push_back(e.path().string());
    return out;
  }
  std::string watch_log() { return read_file(root + "/watch-log/orvantis_watch.log"); }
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
  pid_t watcher = -1;
};

std::string postscript_job(size_t size) {
  std::string job = "%!PS-Adobe-3.0\n%%OrvantisSetting: *Preview 0\n%%EndSetup\n";
  unsigned x = 7;
  while (job.size() < size) {
    x = x * 1103515245u + 12345u;
    job += "% " + std::to_string(x) + "\n";
  }
  return job + "showpage\n%%EOF\n";
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t p; (p = text.find('\n', start)) != std::string::npos; start = p + 1) out.push_back(text.substr(start, p - start));
  return out;
}

TEST_F(jobpipe, a_multi_megabyte_job_reaches_the_watcher_in_full_frames_and_runs_the_mosaicor) {
  put_ppd(k_ppd);
  put_recording_mosaicor();
  add_queue("Office", "KALMFILE");
  ASSERT_EQ(service.start(), 0);
  start_watcher();
  std::string job = postscript_job(3u << 20);
  print_pieces("Office", job, 3000, "Report \"Q%4\\b\"");
  run_queue();
  ASSERT_TRUE(wait_for(record("args.0")));
  EXPECT_EQ(read_file(record("job.ps.0")), job);
  EXPECT_EQ(read_file(record("job.ppd.0")), k_ppd);
  EXPECT_EQ(read_file(record("cwd.0")), install_dir() + "\n");
  auto args = lines_of(read_file(record("args.0")));
  ASSERT_EQ(args.size(), 8u);
  std::string user = platform::account();
  EXPECT_EQ(args[0], "--nogui");
  EXPECT_EQ(args[1], "--printer=Office");
  EXPECT_EQ(args[2], "--queue=0012");
  EXPECT_EQ(args[3], "--jobname=Report _Q_4_b_");
  EXPECT_EQ(args[4], "--user=" + user);
  EXPECT_TRUE(std::regex_match(args[5], std::regex("--ppdfile=" + temp + "/orvantis[0-9]+_[0-9]+\\.ppd"))) << args[5];
  EXPECT_TRUE(std::regex_match(args[6], std::regex("--psfile=" + temp + "/orvantis[0-9]+_[0-9]+\\.ps"))) << args[6];
  EXPECT_EQ(args[7], "--outprinter=Office");
  for (int i = 0; i < 500 && !job_files().empty(); ++i) usleep(10000);
  EXPECT_TRUE(job_files().empty());
  // the data travel in frames of 0x80000 bytes, the rest in the last
  std::string log = watch_log();
  std::regex data_frame("Received command 'DATA' length=([0-9]+)");
  size_t total = 0, full = 0, frames = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), data_frame); it != std::sregex_iterator(); ++it) {
    size_t n = std::stoul((*it)[1]);
    total += n;
    frames++;
    full += n == 0x80000;
  }
  EXPECT_EQ(total, job.size());
  EXPECT_EQ(full, job.size() / 0x80000);
  EXPECT_EQ(frames, full + (job.size() % 0x80000 ? 1 : 0));
  for (const char *tag : {"BJOB", "PNAM", "QUEU", "PREV", "JNAM", "UNAM", "ONAM", "PPDF", "EJOB"})
    EXPECT_NE(log.find(std::string("Received command '") + tag + "'"), std::string::npos) << tag;
}

// A client of the job pipe writing frames as the language monitor does; without the end
// frame the connection is cut off.
void send_frames(const std::vector<std::pair<std::string, std::string>> &frames) {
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
    if (n) ASSERT_TRUE(WriteFile(h, payload.data(), n, &done, nullptr));
  }
  CloseHandle(h);
}

std::string text(const std::string &s) { return s + std::string(1, '\0'); }

TEST_F(jobpipe, frames_decide_the_mosaicor_run) {
  put_recording_mosaicor();
  start_watcher();
  std::string big(0x20000 * 2 + 77, 'x');
  using frames = std::vector<std::pair<std::string, std::string>>;
  auto job = [&](const std::vector<std::pair<std::string, std::string>> &middle, bool end = true) {
    frames f{{"BJOB", ""}, {"PNAM", text("Of\"fice")}, {"QUEU", text("0012")}};
    f.insert(f.end(), middle.begin(), middle.end());
    f.push_back({"JNAM", text("j")});
    f.push_back({"UNAM", text("u")});
    f.push_back({"PPDF", k_ppd});
    f.push_back({"DATA", big});
    if (end) f.push_back({"EJOB", ""});
    return f;
  };
  struct one {
    const char *what;
    frames f;
    bool runs;
    bool nogui;
  } cases[] = {
      {"hourly connection", {{"QUIT", ""}}, false, false},
      {"begin and end only", {{"BJOB", ""}, {"EJOB", ""}}, false, false},
      {"cut off before its end", job({{"ONAM", text("Out")}}, false), false, false},
      {"no output printer", job({}), false, false},
      {"preview off", job({{"PREV", text("00")}, {"ONAM", text("Out")}, {"XTRA", text("what")}}), true, true},
      {"preview on", job({{"PREV", text("01")}, {"ONAM", text("Out")}}), true, false},
      {"preview not set", job({{"PREV", text("-01")}, {"ONAM", text("Out")}}), true, false},
      {"no preview frame", job({{"ONAM", text("Out")}}), true, false},
  };
  int runs = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string before = watch_log();
    send_frames(c.f);
    for (int i = 0; i < 1000 && watch_log().find("InstanceThread exitting.", before.size()) == std::string::npos; ++i)
      usleep(10000);
    ASSERT_NE(watch_log().find("InstanceThread exitting.", before.size()), std::string::npos);
    EXPECT_TRUE(job_files().empty());
    std::string args = record("args." + std::to_string(runs));
    EXPECT_EQ(std::filesystem::exists(args), c.runs);
    if (!c.runs) continue;
    auto a = lines_of(read_file(args));
    EXPECT_EQ(a[0] == "--nogui", c.nogui);
    EXPECT_EQ(a[c.nogui ? 1 : 0], "--printer=Of\"fice");
    EXPECT_EQ(a.back(), "--outprinter=Out");
    EXPECT_EQ(read_file(record("job.ps." + std::to_string(runs))), big);
    ++runs;
  }
  EXPECT_NE(watch_log().find("command 'XTRA' string 'what"), std::string::npos);
  EXPECT_NE(watch_log().find("the job ended before its end frame, not printed"), std::string::npos);
}

}  // namespace

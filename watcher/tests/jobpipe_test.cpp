// test-labels: jobpipe watcher
// A PostScript job from the spooler's queue through langwatch and the job pipe to the
// owner's OrvantisWatch, which runs the Mosaicor on the job's files.
// GCC 12 warns falsely inside std::regex's automaton (its std::function members)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "watcher/tests/jobpipe_fixture.h"

#include <map>
#include <thread>

using namespace orvtest;

namespace {

// The print path runs end to end: print_pieces queues the job, run_queue has it sent to the
// watcher's pipe, and the recording program copies the job's files, so they can still be compared
// after the originals are removed.
TEST_F(jobpipe, a_multi_megabyte_job_reaches_the_watcher_in_full_frames_and_runs_the_mosaicor) {
  put_ppd(k_ppd);
  put_recording_mosaicor();
  add_queue("Office", "KALMFILE");
  ASSERT_EQ(service.start(), 0);
  start_watcher();
  // postscript_job stops just past the asked size and adds a 15-byte trailer, so the job is 15 to
  // 27 bytes over 3 MiB: six full frames of 0x80000 bytes and one short one.
  std::string job = postscript_job(3u << 20);
  // A full frame is not a whole number of 3000-byte pieces (174 of them leave 2288 bytes), so
  // frames have to be joined across writes. In the title each quote, percent sign and backslash
  // must come out as an underscore.
  print_pieces("Office", job, 3000, "Report \"Q%4\\b\"");
  run_queue();
  // The script moves args.0 into place as its last step, so once it exists the copies and the
  // recorded working folder are complete.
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
  // the job's files lie in the account's own folder, under names nobody can guess
  EXPECT_TRUE(std::regex_match(args[5], std::regex("--ppdfile=" + own_temp() + "/orvantis[0-9]+_[0-9a-z]{12}\\.ppd")))
      << args[5];
  EXPECT_TRUE(std::regex_match(args[6], std::regex("--psfile=" + own_temp() + "/orvantis[0-9]+_[0-9a-z]{12}\\.ps")))
      << args[6];
  EXPECT_EQ(args[7], "--outprinter=Office");
  // args.0 can appear while the script is still ending, so the removal of the job files is polled
  // for about five seconds.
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

// No spooler runs here: send_frames writes straight to the watcher's pipe, which allows frame
// sequences that are incomplete or out of the ordinary.
TEST_F(jobpipe, frames_decide_the_mosaicor_run) {
  put_recording_mosaicor();
  start_watcher();
  std::string big(0x20000 * 2 + 77, 'x');
  using frames = std::vector<std::pair<std::string, std::string>>;
  // Puts the frames under test between a fixed head and tail. With end false the EJOB frame is
  // left out and send_frames closes the connection after the data. The string frames carry a
  // closing zero byte from text(); PPDF and DATA are sent as they are.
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
  // Counts the runs so far, which is also the number the recording script gives its next files. A
  // case that must not run leaves it alone, so an unexpected args file would be found under that
  // number.
  int runs = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The log keeps growing over all cases, so each search starts at the length it had before the
    // frames were sent; otherwise the exit line of an earlier connection would match.
    std::string before = watch_log();
    send_frames(c.f);
    for (int i = 0; i < 1000 && watch_log().find("InstanceThread exitting.", before.size()) == std::string::npos; ++i)
      usleep(10000);
    ASSERT_NE(watch_log().find("InstanceThread exitting.", before.size()), std::string::npos);
    // Checked without polling: the job files have to be gone by the time the connection's thread
    // logs its exit.
    EXPECT_TRUE(job_files().empty());
    std::string args = record("args." + std::to_string(runs));
    EXPECT_EQ(std::filesystem::exists(args), c.runs);
    if (!c.runs) continue;
    auto a = lines_of(read_file(args));
    EXPECT_EQ(a[0] == "--nogui", c.nogui);
    // With --nogui in front the printer moves from index 0 to 1. The quote in its name must arrive
    // unchanged, unlike those in a job title.
    EXPECT_EQ(a[c.nogui ? 1 : 0], "--printer=Of\"fice");
    EXPECT_EQ(a.back(), "--outprinter=Out");
    EXPECT_EQ(read_file(record("job.ps." + std::to_string(runs))), big);
    ++runs;
  }
  EXPECT_NE(watch_log().find("command 'XTRA' string 'what"), std::string::npos);
  EXPECT_NE(watch_log().find("the job ended before its end frame, not printed"), std::string::npos);
}

// Twenty jobs of two accounts at once: each reaches its own account's watcher whole.
TEST_F(jobpipe, jobs_of_two_accounts_at_once_each_reach_their_own_watcher) {
  put_ppd(k_ppd);
  // The watcher's PLATFORM_ACCOUNT is inherited by the program, so each .who line pairs the
  // account that ran the job with the one named in --user. The shell's process id keeps concurrent
  // runs apart, and .who is renamed last, when the .ps copy is whole.
  put_program("OrvantisMosaicor",
              "f=record/run.$$\n"
              "for a in \"$@\"; do case \"$a\" in --user=*) u=${a#--user=};; --psfile=*) p=${a#--psfile=};; esac; done\n"
              "cp \"$p\" $f.ps\necho \"$PLATFORM_ACCOUNT $u\" > $f.tmp\nmv $f.tmp $f.who\n");
  add_queue("Office", "KALMFILE");
  ASSERT_EQ(service.start(), 0);
  start_watcher("alice");
  start_watcher("bob");
  // The account is set for the calling thread, so two threads can print as different owners at
  // once. Each job ends with its owner's name, which shows a job that was cut short or delivered
  // to the wrong account.
  auto print_as = [&](const std::string &account) {
    platform::set_thread_account(account);
    for (int i = 0; i < 10; ++i) print("Office", postscript_job(200000 + i) + account, account + std::to_string(i));
    platform::set_thread_account("");
  };
  std::thread a(print_as, "alice"), b(print_as, "bob");
  a.join();
  b.join();
  run_queue();
  std::map<std::string, int> arrived;
  // The list is rebuilt on each pass until all twenty .who files are there, for at least a minute
  // before giving up.
  for (int i = 0; i < 6000 && arrived.size() < 20; ++i) {
    arrived.clear();
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(install_dir() + "/record", ec))
      if (e.path().extension() == ".who") arrived[e.path().string()] = 1;
    usleep(10000);
  }
  ASSERT_EQ(arrived.size(), 20u);
  std::map<std::string, int> per_account;
  for (const auto &[path, one] : arrived) {
    auto who = lines_of(read_file(path));
    ASSERT_EQ(who.size(), 1u);
    std::string watcher = who[0].substr(0, who[0].find(' ')), owner = who[0].substr(who[0].find(' ') + 1);
    EXPECT_EQ(watcher, owner);
    std::string ps = read_file(path.substr(0, path.size() - 4) + ".ps");
    EXPECT_EQ(ps.substr(ps.size() - owner.size()), owner);
    per_account[watcher]++;
  }
  EXPECT_EQ(per_account["alice"], 10);
  EXPECT_EQ(per_account["bob"], 10);
}

// A watcher killed while its Mosaicor runs loses no later job: the next one renders in
// the spooler, and a new watcher takes the one after.
TEST_F(jobpipe, a_watcher_killed_mid_job_loses_no_later_job) {
  put_ppd(k_ppd);
  // The fallback needs this file: without it the renderer is not started and the job is dropped.
  put_ghostscript_ini();
  // Only the title "later" echoes its input, because that job is expected to be rendered in the
  // spooler, with the data on standard input. "slow" uses exec, so the recorded process id stays
  // that of the sleeping process.
  put_program("OrvantisMosaicor",
              "for a in \"$@\"; do case \"$a\" in --jobname=*) j=${a#--jobname=};; esac; done\n"
              // written whole before it is there: the test reads it as soon as it appears
              "echo $$ > record/pid.$j.part && mv record/pid.$j.part record/pid.$j\n"
              "if [ \"$j\" = slow ]; then exec sleep 300; fi\n"
              "if [ \"$j\" = later ]; then printf 'DATA['; cat; printf ']'; fi\n"
              "touch record/done.$j\n");
  add_queue("Office", "KALMFILE");
  ASSERT_EQ(service.start(), 0);
  start_watcher();
  print("Office", postscript_job(100000), "slow");
  run_queue();
  ASSERT_TRUE(wait_for(record("pid.slow")));
  stop_watcher();
  // Killing the watcher does not end the program it started, so that one is killed by its recorded
  // id.
  kill(std::stoi(read_file(record("pid.slow"))), SIGKILL);
  std::string later = postscript_job(50000);
  DWORD id = print("Office", later, "later");
  run_queue();
  EXPECT_EQ(read_file(kalmfile_dir() + "/Office_later_1.prn"), "DATA[" + later + "]");
  EXPECT_TRUE(job_status(id) & JOB_STATUS_PRINTED);
  start_watcher();
  print("Office", postscript_job(50000), "after");
  run_queue();
  EXPECT_TRUE(wait_for(record("done.after")));
}

// Runs the watcher with the arguments to its end; its exit code.
int run_watcher(const std::vector<std::string> &args) {
  std::vector<char *> argv{const_cast<char *>(WATCH_EXE)};
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, WATCH_EXE, nullptr, nullptr, argv.data(), environ) != 0) return -100;
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit status has eight bits, so a watcher returning -1 shows as 255; the cast makes it -1
  // again. -100 and -200 lie outside that range and mean a failed start and an end by signal.
  return WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : -200;
}

// One watcher per account: a second start leaves at once; "--terminate", found anywhere
// on the line, ends the first and nothing else; "--cleanup" removes only this account's
// old job files.
TEST_F(jobpipe, the_lock_terminate_and_cleanup) {
  // old job files in the account's own folder and, from older versions, in TempDir; a
  // link there to a file outside
  const std::string own = own_temp(), outside = root + "/outside_1.ps";
  ASSERT_EQ(platform::own_folder(own, 0700), "");
  write_file(own + "/orvantis1_2.ps", "old");
  write_file(own + "/orvantis1_3.ppd", "old");
  write_file(temp + "/orvantis1_4.ps", "old");
  write_file(outside, "keep");
  ASSERT_EQ(symlink(outside.c_str(), (own + "/orvantis1_5.ps").c_str()), 0);
  write_file(temp + "/other.ps", "keep");
  write_file(temp + "/orvantis9_9.part", "not mine");
  // Giving a file to another uid takes root; without it this assertion ends the test.
  ASSERT_EQ(chown((temp + "/orvantis9_9.part").c_str(), 65534, 65534), 0);
  // the preview caches of earlier Mosaicor runs in the account's local application data
  std::string cache = root + "/Users/" + platform::account() + "/AppData/Local/Kalmoor/Orvantis/cache";
  // The three outcomes of cleaning: preview_pid1 holds only a tile and goes entirely, preview_pid2
  // loses its tile but stays for its notes, and keep is not a preview folder and is left alone.
  for (const char *f : {"preview_pid1/page_1.tile", "preview_pid2/page_1.tile", "preview_pid2/notes", "keep/a_b.c"}) {
    std::filesystem::create_directories(std::filesystem::path(cache + "/" + f).parent_path());
    write_file(cache + "/" + f, "old");
  }
  std::filesystem::create_directories(cache + "/preview_pid3");
  write_file(cache + "/preview_pid3/page_1.tile", "not mine");
  ASSERT_EQ(chown((cache + "/preview_pid3").c_str(), 65534, 65534), 0);
  start_watcher();
  start_watcher("alice");
  EXPECT_EQ(run_watcher({"--cleanup"}), -1);
  EXPECT_NE(watch_log().find("Another instance of OrvantisWatch running?"), std::string::npos);
  // The option is recognised inside a longer word, and it wins over --cleanup: the old job file is
  // checked below to be still there.
  EXPECT_EQ(run_watcher({"x--terminatey", "--cleanup"}), 0);
  int status = 0;
  EXPECT_EQ(waitpid(watchers[0], &status, 0), watchers[0]);
  EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 9);
  // With WNOHANG, waitpid returns 0 only while the child is still running.
  EXPECT_EQ(waitpid(watchers[1], &status, WNOHANG), 0) << "another account's watcher stays";
  // The first watcher has already been reaped, so its id must leave the list before stop_watcher
  // signals and waits for the ids in it.
  watchers.erase(watchers.begin());
  EXPECT_TRUE(std::filesystem::exists(own + "/orvantis1_2.ps"));
  // a new watcher of this account takes the lock again and cleans up
  // the accept loop starts once the clean-up is done
  auto serving = [&] {
    std::string log = watch_log();
    size_t n = 0;
    for (size_t at = 0; (at = log.find("Main thread awaiting client connection", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  size_t before = serving();
  char *argv[] = {const_cast<char *>(WATCH_EXE), const_cast<char *>("--cleanup"), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, WATCH_EXE, nullptr, nullptr, argv, environ), 0);
  // Started without the fixture's helper, so it is listed by hand for stop_watcher to end it.
  watchers.push_back(pid);
  for (int i = 0; i < 1000 && serving() == before; ++i) usleep(10000);
  EXPECT_FALSE(std::filesystem::exists(own + "/orvantis1_2.ps"));
  EXPECT_FALSE(std::filesystem::exists(own + "/orvantis1_3.ppd"));
  EXPECT_FALSE(std::filesystem::exists(temp + "/orvantis1_4.ps"));
  EXPECT_EQ(read_file(outside), "keep") << "no link is followed";
  EXPECT_TRUE(std::filesystem::exists(temp + "/other.ps"));
  EXPECT_TRUE(std::filesystem::exists(temp + "/orvantis9_9.part"));
  EXPECT_FALSE(std::filesystem::exists(cache + "/preview_pid1"));
  EXPECT_FALSE(std::filesystem::exists(cache + "/preview_pid2/page_1.tile"));
  EXPECT_TRUE(std::filesystem::exists(cache + "/preview_pid2/notes")) << "a folder that is not empty stays";
  EXPECT_TRUE(std::filesystem::exists(cache + "/keep/a_b.c"));
  EXPECT_TRUE(std::filesystem::exists(cache + "/preview_pid3/page_1.tile")) << "another account's cache stays";
}

}  // namespace

// test-labels: roadfaults
// The renders of the road under faults: a killed Mosaicor (the watcher's and the
// spooler's) and a file-size limit under the spool.
#include "watcher/tests/road_faults_fixture.h"

#include <thread>

using namespace orvtest;

namespace {

TEST_F(road_faults, a_killed_mosaicor_prints_nothing_of_its_job_on_either_road) {
  // the watcher's Mosaicor, killed while it spools its printer data
  start_watcher();
  print_sample("killed", page_job());
  std::set<std::string> before = job_dirs();
  service.dispatch();
  // the spooler's state is not read while the Mosaicor is stopped: it may hold its lock
  ASSERT_TRUE(kill_when(MOSAICOR_EXE, [&] {
    std::error_code ec;
    for (const auto &d : job_dirs())
      if (!before.count(d) && std::filesystem::file_size(d + "/data.spl", ec) > 0 && !ec) return true;
    return false;
  }));
  settle();
  EXPECT_EQ(expect_nothing_printed(), 1u);
  EXPECT_NE(read_file(root + "/spool/spoolsvc.log").find("ended before the job was complete"), std::string::npos);
  next_job_prints();

  // the spooler's own Mosaicor (no watcher), killed while its output reaches the port
  stop_watcher();
  print_sample("killed-fallback", page_job());
  service.dispatch();
  ASSERT_TRUE(kill_when(MOSAICOR_EXE, [&] { return part_file_written(); }));
  settle();
  EXPECT_EQ(expect_nothing_printed(), 2u);  // the first one's too
  EXPECT_NE(langwatch_log().find("the renderer failed (exit code"), std::string::npos) << langwatch_log();
  next_job_prints();
}

TEST_F(road_faults, a_file_size_limit_under_the_spool_fails_the_job_with_nothing_printed) {
  std::string whole = direct_of(page_job());
  // the watcher and its Mosaicor may write half of the printer data; past it the write fails
  auto old = signal(SIGXFSZ, SIG_IGN);
  start_watcher();
  signal(SIGXFSZ, old);
  struct rlimit limit{whole.size() / 2, whole.size() / 2};
  ASSERT_EQ(prlimit(watchers.back(), RLIMIT_FSIZE, &limit, nullptr), 0);
  print_sample("limited", page_job());
  settle();
  // the Mosaicor drops its job (or, killed by the limit, the spooler does)
  if (expect_nothing_printed() == 0) {
    // the watcher's thread logs once it has reaped its Mosaicor, which may be after the
    // process left the process list
    bool logged = false;
    for (int i = 0; i < 300 && !logged; ++i) {
      logged = watch_log().find("the Mosaicor ended with exit code") != std::string::npos;
      if (!logged) usleep(100000);
    }
    EXPECT_TRUE(logged) << watch_log();
  }
  stop_watcher();
  start_watcher();
  next_job_prints();
}

}  // namespace

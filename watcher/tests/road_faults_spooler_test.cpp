// test-labels: roadfaults
// The spooler service of the road killed in the middle of a job.
#include "watcher/tests/road_faults_fixture.h"

#include <thread>

using namespace orvtest;

namespace {

TEST_F(road_faults, a_spooler_killed_mid_job_prints_the_job_again_from_its_spool_file) {
  service.stop();
  pid_t svc = start_service();
  print_sample("spooler-killed", page_job());
  ASSERT_TRUE(kill_when(SPOOLSVC_EXE, [&] { return part_file_written(); }));
  waitpid(svc, nullptr, 0);
  services.clear();
  svc = start_service();
  settle(false);
  kill(svc, SIGTERM);
  waitpid(svc, nullptr, 0);
  services.clear();
  EXPECT_NE(read_file(root + "/spool/spoolsvc.log").find("printed again from its spool file"), std::string::npos);
  EXPECT_EQ(jobs_in_error(), 0u);
  expect_printed_once(page_job());
  ASSERT_EQ(service.start(), 0);
  next_job_prints();
}

}  // namespace

// test-labels: roadfaults
// The job pipe of the road under faults: a killed watcher, a watcher that stops reading
// and a job deleted on its way.
#include "watcher/tests/road_faults_fixture.h"

#include <thread>

using namespace orvtest;

namespace {

TEST_F(road_faults, a_watcher_killed_mid_transfer_leaves_the_job_to_the_renderer_in_the_spooler) {
  std::string job = long_job();
  start_watcher();
  print_sample("watcher-killed", job);
  service.dispatch();
  ASSERT_TRUE(kill_when(WATCH_EXE, [&] {
    std::error_code ec;
    for (const auto &f : job_files())
      if (f.size() > 3 && f.compare(f.size() - 3, 3, ".ps") == 0 && std::filesystem::file_size(f, ec) > (256u << 10))
        return true;
    return false;
  }));
  settle();
  expect_printed_once(job);
  EXPECT_EQ(jobs_in_error(), 0u);
  next_job_prints();
}

// A pipe server of this account in the watcher's place: it takes the connection and
// reads at most `budget` bytes, slowly, then nothing; it notes the frames it saw.
struct pipe_squatter {
  explicit pipe_squatter(size_t budget) : budget(budget) {
    std::wstring name = L"\\\\.\\pipe\\kalmoor_orvantis\\user\\" + platform::utf8_to_wide(platform::account());
    pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                            1, 1 << 16, 1 << 16, 0, nullptr);
    thread = std::thread([this] { serve(); });
  }
  ~pipe_squatter() {
    stop = true;
    thread.join();
    CloseHandle(pipe);
  }
  void serve() {
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
    std::vector<char> piece(1 << 16);
    while (!stop && taken < budget) {
      DWORD got = 0;
      if (!ReadFile(pipe, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr) &&
          GetLastError() != ERROR_MORE_DATA)
        break;
      seen.append(piece.data(), std::min<size_t>(got, 16));
      taken += got;
      usleep(20000);
    }
    while (!stop) usleep(10000);
  }
  HANDLE pipe;
  size_t budget;
  std::atomic<size_t> taken{0};
  std::atomic<bool> stop{false};
  std::string seen;
  std::thread thread;
};

TEST_F(road_faults, a_watcher_that_stops_reading_does_not_hold_the_port_and_a_deleted_job_ends_without_its_end) {
  std::string job = long_job();
  {
    // connects and reads nothing after the job's head: the write times out, the job goes
    // to the renderer in the spooler and prints once
    pipe_squatter silent(64u << 10);
    print_sample("silent", job);
    settle();
    EXPECT_NE(langwatch_log().find("the pipe is cut off"), std::string::npos) << langwatch_log();
  }
  expect_printed_once(job);
  {
    // a reader that takes its time: the job is deleted on the way
    pipe_squatter slow(~size_t(0));
    print_sample("deleted", job);
    service.dispatch();
    for (int i = 0; i < 3000 && slow.taken < (1u << 20); ++i) usleep(10000);
    ASSERT_GE(slow.taken, 1u << 20);
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(L"Sample"), &h, nullptr));
    for (const auto &j : platform::spool_load().jobs)
      if (j.document.find("deleted") != std::string::npos) {
        EXPECT_TRUE(SetJobW(h, j.id, 0, nullptr, JOB_CONTROL_DELETE));
      }
    ClosePrinter(h);
    settle();
    EXPECT_EQ(slow.seen.find("EJOB"), std::string::npos);
  }
  EXPECT_TRUE(port_files().empty());
  EXPECT_TRUE(platform::spool_load().jobs.empty());
  next_job_prints();
}

}  // namespace

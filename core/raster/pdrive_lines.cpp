// The line stages of the print access, where the process has more than one processor:
// while the caller's thread converts line N + 1, one thread dithers line N and another
// hands line N - 1 to the driver (a copy of the dithered line, since the ditherer
// writes the next line into its own buffers). Each stage takes one line at a time in
// the order of the calls, and every call that reaches the ditherer waits for the
// dithering stage, every call that reaches the screens, the spool or the driver for
// both: the ditherer and the driver see the lines in the order and with the state of the
// road without threads, so the dots are the same. On one processor (or switched off)
// the line is dithered and printed in the caller's call.
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core/os/core.h"
#include "core/raster/pdrive.h"

namespace {

std::atomic<int> g_line_thread{1};

int processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

// A thread that runs one job at a time; a job's failure stays until it is taken.
class line_worker {
 public:
  void start() {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> hold(m_);
      for (;;) {
        wake_.wait(hold, [this] { return busy_ || quit_; });
        if (!busy_) return;
        hold.unlock();
        const int rc = job_();
        hold.lock();
        if (rc && !rc_) rc_ = rc;
        busy_ = false;
        done_.notify_all();
      }
    });
  }
  // the caller has waited for the job before
  void post(std::function<int()> job) {
    {
      std::lock_guard<std::mutex> hold(m_);
      job_ = std::move(job);
      busy_ = true;
    }
    wake_.notify_one();
  }
  void wait() {
    std::unique_lock<std::mutex> hold(m_);
    done_.wait(hold, [this] { return !busy_; });
  }
  int take() {
    std::unique_lock<std::mutex> hold(m_);
    done_.wait(hold, [this] { return !busy_; });
    const int rc = rc_;
    rc_ = 0;
    return rc;
  }
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> hold(m_);
      quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable wake_, done_;
  bool busy_ = false, quit_ = false;
  int rc_ = 0;
  std::function<int()> job_;
  std::thread thread_;
};

}  // namespace

void pdrive_allow_line_thread(int on) { g_line_thread = on ? 1 : 0; }

struct pdrive_line_stage {
  line_worker dithering, printing;
  // the dithered line the printing stage works on, and its bytes
  z_pass printed = {};
  std::vector<uint8_t> bytes[ACCESS_MAX_CHANNELS][ACCESS_MAX_PLANES + 1];

  // a copy of z that outlives the ditherer's next line
  void keep(const z_pass *z) {
    printed = *z;
    auto copy = [](std::vector<uint8_t> &to, uint8_t *&data, uint32_t n) {
      if (!data) return;
      if (to.size() < n + 1) to.resize(n + 1);
      memcpy(to.data(), data, n);
      data = to.data();
    };
    for (int c = 0; c < z->numchannels && c < ACCESS_MAX_CHANNELS; ++c) {
      z_pass_channel &ch = printed.channel[c];
      copy(bytes[c][ACCESS_MAX_PLANES], ch.data, ch.length);
      if (ch.info.planes > 1)
        for (int p = 0; p < ACCESS_MAX_PLANES; ++p) copy(bytes[c][p], ch.plane_data[p], ch.plane_length[p]);
    }
  }
};

int pdrive::dither_and_print(uint32_t n, uint32_t first) {
  if (!stage) {
    timers[PDRIVE_TIMER_DITHER].start();
    z_pass *z = dither->dither_line(ink_line, n, first);
    timers[PDRIVE_TIMER_DITHER].stop();
    return print_dithered(z);
  }
  const uint16_t *values = ink_line;
  stage->dithering.post([this, values, n, first] {
    timers[PDRIVE_TIMER_DITHER].start();
    z_pass *z = dither->dither_line(values, n, first);
    timers[PDRIVE_TIMER_DITHER].stop();
    if (!z) return static_cast<int>(RES_BAD_DATA);
    // the line before is printed: its failure is this stage's to report
    const int rc = stage->printing.take();
    stage->keep(z);
    stage->printing.post([this] { return print_dithered(&stage->printed); });
    return rc;
  });
  // the next line goes into the other buffer while the stage reads this one
  ink_line = ink_line == ink_lines[0] ? ink_lines[1] : ink_lines[0];
  return 0;
}

int pdrive::finish_dithering() { return stage ? stage->dithering.take() : 0; }

int pdrive::finish_line() {
  if (!stage) return 0;
  const int rc = stage->dithering.take();
  const int printed = stage->printing.take();
  return rc ? rc : printed;
}

void pdrive::wait_line() {
  if (!stage) return;
  stage->dithering.wait();
  stage->printing.wait();
}

void pdrive::start_line_stage() {
  stop_line_stage();
  if (!g_line_thread || processors() < 2 || !ink_lines[0] || !ink_lines[1]) return;
  pdrive_line_stage *s = new (std::nothrow) pdrive_line_stage;
  if (!s) return;
  try {
    s->printing.start();
    s->dithering.start();
  } catch (const std::exception &) {
    // without threads every line is dithered and printed in the caller's call
    g_os->printlogfile("pdrive::begin_page: no line threads, the lines are dithered in turn");
    s->printing.stop();
    delete s;
    return;
  }
  stage = s;
}

// The caller takes the stages' last results with finish_line first.
void pdrive::stop_line_stage() {
  if (!stage) return;
  stage->dithering.stop();
  stage->printing.stop();
  delete stage;
  stage = nullptr;
}

/*
 * Sends print jobs through the winspool calls to a listener on the loopback address, and makes and
 * hashes the data they carry. A test takes the listener's port number, registers it with
 * add_tcp_port, adds a queue on that port, prints, and then calls run_queue to dispatch the work
 * and wait for it. The listener reads on its own thread; finished jobs are shared under a mutex,
 * the counter and the hold controls as atomics. Large jobs are generated and hashed piece by
 * piece, so what was sent and what arrived can be compared by hash without holding either whole.
 */
#include "monitors/tests/support/spool_rig.h"

#include <arpa/inet.h>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/machine.h"
#include "platform/spool_host.h"
#include "platform/spooler.h"
#include "platform/text.h"

namespace orvtest {

const char *const k_language_monitor = "Orvantis Language Monitor";
const char *const k_port_monitor = "Kalmoor Port Monitor";

namespace {

// Running SHA-256 over data added in pieces; where the pieces are cut does not change the result.
// hex() finishes the digest, so call it once, after the last add().
struct hasher {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  hasher() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~hasher() { EVP_MD_CTX_free(ctx); }
  void add(const char *p, size_t n) { EVP_DigestUpdate(ctx, p, n); }
  std::string hex() {
    unsigned char md[32];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      // High half first: byte 0xA7 becomes "a7", and the 32 bytes become 64 digits.
      out += digits[md[i] >> 4];
      out += digits[md[i] & 15];
    }
    return out;
  }
};

}  // namespace

std::string sha256_hex(const std::string &data) {
  hasher h;
  h.add(data.data(), data.size());
  return h.hex();
}

// Generates and hashes a megabyte at a time, with the last piece shortened to what is left, so
// memory use does not grow with count.
std::string pattern_sha256(size_t count, unsigned seed) {
  hasher h;
  for (size_t off = 0; off < count; off += 1 << 20) {
    std::string piece = pattern_bytes(off, std::min<size_t>(1 << 20, count - off), seed);
    h.add(piece.data(), piece.size());
  }
  return h.hex();
}

// A megabyte of noise per seed; each megabyte of a pattern begins with its own number,
// so that a piece out of place or out of another job shows.
std::string pattern_bytes(size_t offset, size_t count, unsigned seed) {
  const size_t mb = 1 << 20;
  static std::mutex m;
  static std::map<unsigned, std::string> blocks;
  std::string block;
  {
    // The lock covers the first filling of a seed's block and the copy taken of it; the output is
    // built from that copy after the lock is released.
    std::lock_guard<std::mutex> lock(m);
    std::string &b = blocks[seed];
    if (b.empty()) {
      b.resize(mb);
      // The + 1 gives seed 0 a nonzero start. A xorshift state of zero stays zero and would fill
      // the block with zero bytes.
      uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
      for (size_t i = 0; i < mb; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b[i] = static_cast<char>(x >> 24);
      }
    }
    block = b;
  }
  std::string out(count, '\0');
  for (size_t done = 0; done < count;) {
    // Each round stops at a megabyte boundary. Offset 1048570 with count 20 copies 6 bytes from
    // the block's end, then 14 from its start.
    size_t at = offset + done, in = at % mb, n = std::min(count - done, mb - in);
    memcpy(&out[done], block.data() + in, n);
    // Overlays the megabyte's number on its first 8 bytes, lowest byte first: megabyte 258 starts
    // 02 01 00. Starting at k = in keeps this right for a piece that begins inside the number, so
    // any cutting yields the same bytes.
    for (size_t k = in; k < 8 && k < in + n; ++k) out[done + k - in] = static_cast<char>((at / mb) >> (8 * k));
    done += n;
  }
  // raw printer data: begins with ESC
  if (offset == 0 && count) out[0] = 0x1B;
  return out;
}

// The port in the zeroed address is 0, so the system picks a free one and getsockname reads it
// back. The thread starts last because serve() needs the listening socket.
loopback_printer::loopback_printer(bool keep) : keep_(keep) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
  listen(fd_, 16);
  socklen_t len = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// The thread must have ended before the socket it polls is closed. Its waits are at most 50 ms
// long, so the join is not held up by a silent or held connection.
loopback_printer::~loopback_printer() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

// Takes one connection at a time; later ones wait in the listen backlog. A connection still open
// when the listener is stopped is recorded with what it had delivered so far.
void loopback_printer::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    hasher h;
    std::string data;
    std::vector<char> buf(1 << 16);
    while (!stop_) {
      if (hold) {
        usleep(5000);
        continue;
      }
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 50) <= 0) continue;
      ssize_t n = read(c, buf.data(), buf.size());
      if (n <= 0) break;
      h.add(buf.data(), static_cast<size_t>(n));
      if (keep_) data.append(buf.data(), static_cast<size_t>(n));
      received += static_cast<unsigned long long>(n);
      // received counts over all connections, and the test comes after a read, so the hold may
      // start up to one buffer (64 KB) past hold_at. Resetting hold_at first makes the hold happen
      // once and lets a test that sees hold set a new limit without losing it.
      if (received >= hold_at) {
        hold_at = ~0ull;
        hold = true;
      }
    }
    close(c);
    std::lock_guard<std::mutex> lock(mutex_);
    // An entry is added even when the data is not kept, then an empty one, so jobs() and hashes()
    // share their indexes.
    jobs_.push_back(data);
    hashes_.push_back(h.hex());
  }
}

// Looks every 10 ms, about seconds * 100 times. More jobs than asked for also count as success;
// with 0 seconds it returns false without looking.
bool loopback_printer::wait_jobs(size_t count, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (hashes_.size() >= count) return true;
    }
    usleep(10000);
  }
  return false;
}

std::vector<std::string> loopback_printer::jobs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_;
}
std::vector<std::string> loopback_printer::hashes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return hashes_;
}

void spool_rig::SetUp() {
  machine_test::SetUp();
  // The base set-up comes first because it provides root; the DLLs are in place before AddMonitorW
  // is given their bare names.
  std::string sys = root + "/Windows/System32/";
  std::filesystem::copy_file(LANGWATCH_DLL, sys + "langwatch.dll");
  std::filesystem::copy_file(NULLSINK_DLL, sys + "nullsink.dll");
  for (auto [name, dll] : {std::pair{k_language_monitor, L"langwatch.dll"}, std::pair{k_port_monitor, L"nullsink.dll"}}) {
    std::wstring wname = platform::utf8_to_wide(name);
    MONITOR_INFO_2W mi{wname.data(), nullptr, const_cast<LPWSTR>(dll)};
    ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&mi))) << GetLastError();
  }
}

void spool_rig::TearDown() {
  // The service stops before the base class takes down the machine it works on.
  service.stop();
  machine_test::TearDown();
}

void spool_rig::add_queue(const std::string &name, const std::string &port, int instance, bool language_monitor) {
  char driver[64];
  // Instance 12 gives "Model_Orvantis00010012".
  snprintf(driver, sizeof driver, "Model_Orvantis%04d%04d", 1, instance);
  std::string d = "name=" + name + "\ndriver=" + driver + "\nport=" + port + "\n";
  if (language_monitor) d += std::string("monitor=") + k_language_monitor + "\n";
  std::string error;
  ASSERT_EQ(platform::add_emulated_printer(d, &error), 0) << error;
}

void spool_rig::add_tcp_port(const std::string &name, int tcp_port) {
  platform::spool_modify([&](platform::spool_state &st) -> DWORD {
    platform::spool_port p;
    p.name = name;
    p.host = "127.0.0.1";
    p.port_number = static_cast<DWORD>(tcp_port);
    st.ports.push_back(p);
    return ERROR_SUCCESS;
  });
}

// Returns the job id, or 0 when the printer does not open or the document does not start. The
// caller ends the document and closes the handle.
static DWORD start_doc(const std::string &printer, const std::string &document, HANDLE *h) {
  std::wstring wp = platform::utf8_to_wide(printer), wd = platform::utf8_to_wide(document);
  if (!OpenPrinterW(wp.data(), h, nullptr)) return 0;
  DOC_INFO_1W di{wd.data(), nullptr, const_cast<LPWSTR>(L"RAW")};
  return StartDocPrinterW(*h, 1, reinterpret_cast<LPBYTE>(&di));
}

DWORD spool_rig::print(const std::string &printer, const std::string &data, const std::string &document) {
  HANDLE h = nullptr;
  // Failures are recorded with EXPECT because gtest's ASSERT macros cannot be used in a function
  // that returns a value.
  DWORD id = start_doc(printer, document, &h);
  EXPECT_NE(id, 0u);
  DWORD written = 0;
  EXPECT_TRUE(WritePrinter(h, const_cast<char *>(data.data()), static_cast<DWORD>(data.size()), &written));
  EXPECT_TRUE(EndDocPrinter(h));
  ClosePrinter(h);
  return id;
}

DWORD spool_rig::print_pattern(const std::string &printer, size_t count, unsigned seed) {
  HANDLE h = nullptr;
  DWORD id = start_doc(printer, "pattern", &h);
  EXPECT_NE(id, 0u);
  for (size_t off = 0; off < count; off += 1 << 20) {
    std::string piece = pattern_bytes(off, std::min<size_t>(1 << 20, count - off), seed);
    DWORD written = 0;
    EXPECT_TRUE(WritePrinter(h, piece.data(), static_cast<DWORD>(piece.size()), &written));
  }
  EXPECT_TRUE(EndDocPrinter(h));
  ClosePrinter(h);
  return id;
}

void spool_rig::run_queue(DWORD wait_ms) {
  service.dispatch();
  ASSERT_TRUE(service.wait_idle(wait_ms));
}

DWORD spool_rig::job_status(DWORD job) {
  platform::spool_state st = platform::spool_load();
  // j points into st, the state loaded for this call, so the status is read before st goes away.
  const platform::spool_job *j = st.find_job(job);
  return j ? j->status : 0xFFFFFFFF;
}

std::string spool_rig::port_text(const std::string &port) {
  platform::port_status_record r;
  // An empty result can mean a port without a status record as well as a record with empty text.
  return platform::spool_port_status(port, &r) ? r.text : "";
}

std::vector<std::string> spool_rig::port_texts(const std::string &port) {
  platform::port_status_record r;
  return platform::spool_port_status(port, &r) ? r.recent : std::vector<std::string>{};
}

std::string spool_rig::langwatch_log() { return read_file(config_dir() + "/log/langwatch.log"); }

std::string spool_rig::kalmfile_dir() { return root + "/Windows/Temp/Kalmoor/KALMFILE"; }

}  // namespace orvtest

// A machine with the spooler service, the system's monitors installed and queues of the
// system's driver; jobs go in through the winspool functions as an application prints.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "platform/spoolsvc/spool_service.h"
#include "tools/testsupport/machine_fixture.h"

namespace orvtest {

extern const char *const k_language_monitor;
extern const char *const k_port_monitor;

// A loopback listener standing in for a network printer: each connection is one job,
// kept whole or only hashed.
class loopback_printer {
 public:
  explicit loopback_printer(bool keep = true);
  ~loopback_printer();
  int port() const { return port_; }
  // Waits for the given number of finished connections (bounded).
  bool wait_jobs(size_t count, int seconds = 60);
  std::vector<std::string> jobs();    // the data of each connection (when kept)
  std::vector<std::string> hashes();  // sha256 of each connection, hex
  std::atomic<unsigned long long> received{0};
  // While set, the listener stops reading (the printer is busy); it sets it itself
  // once it has received hold_at bytes.
  std::atomic<bool> hold{false};
  std::atomic<unsigned long long> hold_at{~0ull};

 private:
  void serve();
  int fd_ = -1;
  int port_ = 0;
  bool keep_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> jobs_, hashes_;
};

class spool_rig : public machine_test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A queue of the system's driver for the instance number (langwatch above its port).
  void add_queue(const std::string &name, const std::string &port, int instance = 12, bool language_monitor = true);
  // A Standard TCP/IP port (RAW) to the loopback address.
  void add_tcp_port(const std::string &name, int tcp_port);
  // Prints data as one raw document; the job id.
  DWORD print(const std::string &printer, const std::string &data, const std::string &document = "doc");
  // Prints count bytes of the pattern of seed, written in 1 MB pieces.
  DWORD print_pattern(const std::string &printer, size_t count, unsigned seed);
  // Runs the queue until every handed job was dealt with.
  void run_queue(DWORD wait_ms = 120000);
  DWORD job_status(DWORD job);  // 0xFFFFFFFF when the job is gone
  std::string port_text(const std::string &port);
  std::vector<std::string> port_texts(const std::string &port);  // the recent ones
  std::string langwatch_log();
  std::string kalmfile_dir();

  platform::spool_service service;
};

std::string pattern_bytes(size_t offset, size_t count, unsigned seed);
std::string sha256_hex(const std::string &data);
// The hash of the pattern print_pattern prints.
std::string pattern_sha256(size_t count, unsigned seed);

}  // namespace orvtest

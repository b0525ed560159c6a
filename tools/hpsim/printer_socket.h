// A test printer behind a Unix-domain socket, as a USB printer's device node of the
// emulated machine: whatever the host writes goes to the printer model, and the model's
// next output is sent once the host has read everything sent before and a quiet gap has
// passed (a printer that reports its state on its own, one report per read).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace hpsim {

class printer_model {
 public:
  virtual ~printer_model() = default;
  // bytes the host sent
  virtual void take(const std::string &bytes) = 0;
  // the next bytes to send (empty: nothing now)
  virtual std::string give() = 0;
};

class printer_socket {
 public:
  // Listens at path; gap_ms is the least time between the host's reading and the next output.
  printer_socket(const std::string &path, printer_model *model, int gap_ms = 300);
  ~printer_socket();
  printer_socket(const printer_socket &) = delete;
  printer_socket &operator=(const printer_socket &) = delete;
  bool listening() const { return listen_fd >= 0; }
  // held while the model is used: tests change the model's script under it
  std::mutex &lock() { return mutex; }
  int connections() const { return accepted.load(); }

 private:
  void serve();
  std::string path;
  printer_model *model;
  int gap_ms;
  int listen_fd = -1;
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::mutex mutex;
  std::thread thread;
};

}  // namespace hpsim

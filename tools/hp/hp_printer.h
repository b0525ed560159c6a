// A scripted HP inkjet behind a readable port: a C stream that keeps every byte the host
// sends and answers each status read with the next reply of its script. Replies are
// device-ID texts whose "VSTATUS:" field carries the ink levels ("KP" black, "CP" colour,
// in percent), or any bytes a test wants.
#pragma once

#include <cstdio>
#include <deque>
#include <string>

namespace hptest {

class scripted_printer {
 public:
  scripted_printer();
  ~scripted_printer();
  scripted_printer(const scripted_printer &) = delete;
  scripted_printer &operator=(const scripted_printer &) = delete;

  FILE *stream() const { return file; }
  // the next read is answered with these bytes (an empty reply answers nothing)
  void add_reply(const std::string &reply) { replies.push_back(reply); }
  // a device-ID reply with these levels; a negative level leaves its tag out
  static std::string status_reply(int black, int colour);
  const std::string &received() const { return input; }
  int reads() const { return read_count; }

 private:
  static ssize_t on_read(void *cookie, char *buffer, size_t size);
  static ssize_t on_write(void *cookie, const char *buffer, size_t size);

  FILE *file;
  std::string input;
  std::deque<std::string> replies;
  std::string output;
  int read_count = 0;
};

}  // namespace hptest

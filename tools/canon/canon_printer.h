// A scripted Canon printer behind a readable port: a C stream that takes what the driver
// sends and answers the BJL status query ("*SSR=...;") with the next reply of its script.
// Everything received stays available for decoding.
#pragma once

#include <cstdio>
#include <deque>
#include <string>

namespace canondec {

class scripted_printer {
 public:
  scripted_printer();
  ~scripted_printer();
  // the stream to open the port on (read and write)
  FILE *stream() const { return file; }
  // the next status query is answered with this text (an empty text: no answer)
  void add_reply(const std::string &reply) { replies.push_back(reply); }
  const std::string &received() const { return input; }
  int status_queries() const { return queries; }
  int end_commands() const { return ends; }

 private:
  static ssize_t on_read(void *cookie, char *buffer, size_t size);
  static ssize_t on_write(void *cookie, const char *buffer, size_t size);
  void scan();

  FILE *file;
  std::string input;
  size_t scanned;
  std::deque<std::string> replies;
  std::string pending;
  int queries;
  int ends;
};

}  // namespace canondec

// test-labels: integrity decoder
// The test decoders' programs on hostile files and command lines: a stream that claims
// more than it holds, an empty file, a number that does not parse or an unknown option
// is an error that names its cause, quickly and without running past any buffer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct outcome {
  int code = -1;
  std::string err;
};

// Runs the tool with its standard error caught; code is the exit status, -1 for a signal.
outcome run(const std::string &tool, const std::string &args) {
  const char *bin = getenv("ORV_BINARY_ROOT");
  std::string errfile = testing::TempDir() + "/hostile-stderr";
  std::string cmd = std::string(bin ? bin : ".") + "/" + tool + " " + args + " >/dev/null 2>" + errfile;
  int status = system(cmd.c_str());
  outcome o;
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(errfile);
  o.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return o;
}

std::string fixture(const std::string &name, const std::string &bytes) {
  std::string path = testing::TempDir() + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(hostile_tools, files_and_command_lines_are_refused_with_their_cause) {
  const std::string empty = fixture("empty.prn", "");
  // a plane count of 12 million, then a raster start: nothing may be allocated for it
  const std::string planes = fixture("planes.pcl", std::string("\x1b*r-12342171U\x1b*r1A\x1b*b3W\0\0\0\x1b*rC", 25));
  // ESC i with rows of no bytes and ESC . with no dots
  const std::string no_bytes = fixture(
      "no-bytes.prn", std::string("\x1b@\x1b(G\x01\x00\x01\x1bi\x00\x00\x01\x00\x00\x05\x00\x1b.\x00\x0a\x0a\x03\x00\x00\x0c", 27));
  const std::string out = testing::TempDir() + "/hostile-out";
  struct {
    const char *tool;
    std::string args;
    int code;
    const char *message;
  } cases[] = {
      {"tools/pcl/pcl-decode", planes, 1, "plane count out of range"},
      {"tools/pcl/pcl-decode", testing::TempDir() + "/missing.pcl", 1, "cannot open"},
      {"tools/pcl/pcl-decode", "", 2, "usage"},
      {"tools/escp2/escp2-dots", empty + " " + out, 1, "holds no page"},
      {"tools/escp2/escp2-dots", no_bytes + " " + out, 1, "holds no page"},
      {"tools/escp2/escp2-dots", "--preview=abc " + empty + " " + out, 2, "--preview=abc"},
      {"tools/escp2/escp2-dots", "--preview=99999999999 " + empty + " " + out, 2, "--preview=99999999999"},
      {"tools/escp2/escp2-dots", "--grid=300x " + empty + " " + out, 2, "--grid=300x"},
      {"tools/escp2/escp2-dots", "--frobnicate " + empty + " " + out, 2, "--frobnicate"},
  };
  for (const auto &c : cases) {
    outcome o = run(c.tool, c.args);
    EXPECT_EQ(o.code, c.code) << c.tool << " " << c.args << "\n" << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << c.tool << " " << c.args << "\n" << o.err;
    EXPECT_EQ(o.err.find("runtime error"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("Sanitizer"), std::string::npos) << o.err;
  }
}

}  // namespace

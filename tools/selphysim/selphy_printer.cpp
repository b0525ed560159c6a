// orv-selphy-printer SCRIPT SOCKET [DATA]: a scripted SELPHY printer listening on a
// Unix socket; the bytes the driver sends are saved in DATA when given.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tools/selphysim/selphy_sim.h"

// Trouble with the arguments, the script or the path's length exits with 2 before a socket exists;
// a failing socket call exits with 1.
int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: orv-selphy-printer SCRIPT SOCKET [DATA]\n");
    return 2;
  }
  std::ifstream f(argv[1]);
  if (!f) {
    fprintf(stderr, "orv-selphy-printer: cannot read %s\n", argv[1]);
    return 2;
  }
  std::stringstream text;
  text << f.rdbuf();
  std::vector<selphysim::step> steps;
  std::string error;
  if (selphysim::parse_script(text.str(), &steps, &error) != 0) {
    fprintf(stderr, "orv-selphy-printer: %s: %s\n", argv[1], error.c_str());
    return 2;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = argv[2];
  // An equal length is refused too, because one byte must stay for the terminating zero, which
  // copy() does not write; the zeroed addr supplies it.
  if (path.size() >= sizeof addr.sun_path) {
    fprintf(stderr, "orv-selphy-printer: socket path too long\n");
    return 2;
  }
  path.copy(addr.sun_path, path.size());
  int server = socket(AF_UNIX, SOCK_STREAM, 0);
  // A socket file left by an earlier run would make bind fail with "address already in use".
  unlink(path.c_str());
  if (server < 0 || bind(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(server, 1) != 0) {
    perror("orv-selphy-printer");
    return 1;
  }
  // Blocks until the driver connects; a single connection is served and then the program ends.
  int fd = accept(server, nullptr, nullptr);
  if (fd < 0) {
    perror("orv-selphy-printer: accept");
    return 1;
  }
  selphysim::result r;
  selphysim::run(fd, steps, &r);
  close(fd);
  close(server);
  unlink(path.c_str());
  if (argc > 3) {
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char *>(r.received.data()), static_cast<std::streamsize>(r.received.size()));
  }
  // A step count below the script's length means that the peer closed early or a silent step was
  // reached.
  printf("received %zu bytes, %d steps done\n", r.received.size(), r.steps_done);
  return 0;
}

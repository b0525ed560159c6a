// A stand-in for the Mosaicor in a test's InstallDir: records each start in
// "record/starts" (its working folder is InstallDir) and stays while "record/hold"
// exists, at most a minute; "record/done.<pid>" marks its end.
#include <cstdio>
#include <string>
#include <unistd.h>

int main() {
  if (FILE *f = fopen("record/starts", "a")) {
    fprintf(f, "%d\n", static_cast<int>(getpid()));
    fclose(f);
  }
  for (int i = 0; i < 600 && access("record/hold", F_OK) == 0; ++i) usleep(100000);
  std::string done = "record/done." + std::to_string(getpid());
  if (FILE *f = fopen(done.c_str(), "w")) fclose(f);
  return 0;
}

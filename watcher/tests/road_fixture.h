// The whole road of a document on a machine of its own: the sample queue with the PPD the
// system generates for the sample Epson, langwatch above "KALMFILE", the real spooler
// service, OrvantisWatch, the Mosaicor and Ghostscript; the application's print goes in
// through orv-psprint.
#pragma once

#include "watcher/tests/jobpipe_fixture.h"

#include <fcntl.h>

#include <map>
#include <memory>

#include "core/config/ppdfile.h"
#include "core/config/prefs.h"

namespace orvtest {


// A small page at the lowest resolution keeps each run short; plain paper is the paper
// that the resolution allows.
inline const char *const k_options[][2] = {
    {"PageSize", "4x6inborderless"}, {"Resolution", "360x360dpi"}, {"MediaType", "PlainPaper_6"}};

// Runs a program from its argument vector; its standard output into a file when named.
inline int run(const std::vector<std::string> &args, const std::string &out = "") {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!out.empty()) posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class road_machine : public jobpipe {
 protected:
  void SetUp() override {
    jobpipe::SetUp();
    namespace fs = std::filesystem;
    for (const char *folder : {"printers", "locale", "colors"})
      fs::copy(source_path(std::string("data/") + folder), install_dir() + "/" + folder,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    install_ghostscript(install_dir());
    fs::copy_file("/usr/share/color/icc/ghostscript/default_cmyk.icc", config_dir() + "/ISOcoated_v2_eci.icc",
                  fs::copy_options::overwrite_existing);
    fs::create_symlink(MOSAICOR_EXE, install_dir() + "/OrvantisMosaicor");
    restart_core();
    // the PPD the system generates for a queue of the sample Epson, in the driver directory
    ppd = root + "/sample.ppd";
    {
      std::unique_ptr<prefs_class> prefs(new prefs_class());
      ASSERT_EQ(prefs->open(1, 0, 0), 0);
      int index = -1;
      for (int i = 0; i < prefs->get_driver_count(); ++i)
        if (strcmp("Epson_StylusPhoto1400", prefs->get_driver(i)->name) == 0) index = i;
      ASSERT_GE(index, 0);
      int out = -1;
      ASSERT_EQ(prefs->get_configs()->insert_config(-1, index, &out, nullptr), 0);
      ppdfile_class writer;
      ASSERT_EQ(writer.write_ppd_file(prefs.get(), ppd.c_str()), 0);
    }
    put_ppd(read_file(ppd));
    std::string error;
    ASSERT_EQ(platform::add_emulated_printer("name=Sample\ndriver=Epson_StylusPhoto1400_Orvantis00010012\n"
                                             "port=KALMFILE\ndata_file=Orvantis00010012.ppd\nmonitor=" +
                                                 std::string(k_language_monitor) + "\n",
                                             &error),
              0)
        << error;
    ASSERT_EQ(service.start(), 0);
  }

  // The application's print of the sample document, the preview switched off.
  void print_sample(const std::string &title, const std::string &document = "") {
    std::vector<std::string> args = {PSPRINT_EXE, "--title", title, "--option", "kalmPreview=0"};
    for (const auto &o : k_options) args.insert(args.end(), {"--option", std::string(o[0]) + "=" + o[1]});
    args.insert(args.end(), {"Sample", document.empty() ? source_path("data/samples/sample-job.ps") : document});
    ASSERT_EQ(run(args), 0);
  }

  std::string direct_print(const std::string &document = "") {
    std::string options, out = root + "/direct.prn";
    for (const auto &o : k_options) options += std::string(options.empty() ? "" : " ") + o[0] + "=" + o[1];
    std::string job = document.empty() ? source_path("data/samples/sample-job.ps") : document;
    EXPECT_EQ(run({MOSAICOR_EXE, "--nogui", "--psfile=" + job, "--ppdfile=" + ppd, "--options=" + options, "--stdout"},
                  out),
              0);
    return read_file(out);
  }

  // The direct print of a document, made once per test program: every machine of the
  // program has the same PPD and options.
  std::string direct_of(const std::string &document = "") {
    static std::map<std::string, std::string> made;
    std::string key = document.empty() ? "" : std::filesystem::path(document).filename().string();
    if (!made.count(key)) made[key] = direct_print(document);
    return made[key];
  }

  // The printer data that reached the port: the one file of the port that is not empty.
  std::vector<std::string> port_files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(kalmfile_dir(), ec))
      if (std::filesystem::file_size(e.path(), ec) > 0) out.push_back(e.path().string());
    return out;
  }

  std::string ppd;
};

}  // namespace orvtest

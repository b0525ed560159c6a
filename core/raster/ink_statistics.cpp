// The ink statistics file: read, add the page, write back under its lock.
#include "core/raster/ink_statistics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/config/status.h"
#include "core/os/core.h"
#include "core/os/files.h"
#include "core/os/ini.h"
#include "core/raster/pdrive.h"
#include "platform/machine.h"
#include "platform/shared_file.h"
#include "platform/spooler.h"

const char *ink_channel_name(int t, int has_k4) {
  static const char *const names[18] = {"R", "G", "B", "O", "K", "C", "M", "Y", "C2", "M2", "Y2", nullptr, nullptr,
                                        "K4", "OR", "", "O", "B"};
  if (t == 11) return has_k4 ? "K2" : "K3";
  if (t == 12) return has_k4 ? "K3" : "K4";
  return t >= 0 && t < 18 ? names[t] : nullptr;
}

int ink_instance_of(const char *name) {
  if (!name || (name[0] != 'q' && name[0] != 'Q') || (name[1] != 'v' && name[1] != 'V')) return -1;
  const char *p = name + 2;
  if (!*p) return -1;
  long v = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    v = v * 10 + (*p - '0');
    if (v > 0x7FFFFFFF) return -1;
  }
  return static_cast<int>(v);
}

namespace {

// Letters, digits, '.', '-' and '_'; everything else becomes '_', and no name is "." or "..".
std::string safe_user_name(const char *user) {
  std::string out;
  for (const char *p = user ? user : ""; *p && out.size() < 64; ++p) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_';
    out += ok ? c : '_';
  }
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

struct ink_key {
  std::string name;  // "Ink_K", "Ink_KM", "" (a slot without name)
  int64_t page;      // this page's amount
  int in_use;
  int total_found;
  int64_t total;
};

}  // namespace

int ink_file_path(const ink_job &job, int with_user, char *path, int size) {
  if (job.instance < 0) return 1;
  char dir[OS_PATH_SIZE];
  if (g_os->get_config_dir(dir) != 0) return 1;
  g_os->append_path(dir, "ink");
  if (with_user) {
    mkdir(dir, 0777);
    g_os->append_path(dir, safe_user_name(job.user).c_str());
    // the user's folder is made when missing, so the file can be written
    mkdir(dir, 0777);
  }
  char name[40];
  snprintf(name, sizeof name, "printer%04d.ink", job.instance % 10000);
  g_os->append_path(dir, name);
  if (static_cast<int>(strlen(dir)) >= size) return 1;
  strcpy(path, dir);
  return 0;
}

int qvjob::update_ink(pdrive *access, int with_user, const ink_job &job) {
  if (!access) return RES_BAD_DATA;
  ink_usage_record usage;
  access->get_ink_usage(&usage);
  g_os->printlogfile("qvjob::update_ink: black_type=%d rgb_mode=%d", usage.black_code, usage.driver_flag);
  char path[OS_PATH_SIZE];
  if (ink_file_path(job, with_user, path, sizeof path) != 0) return 0;
  ink_page page{};
  page.page_area = static_cast<int64_t>(access->page.width) * access->page.height / 1000;
  page.area = job.print_area > 0 ? job.print_area : page.page_area;
  const channelinfo *ci = access->get_channelinfo();
  page.channels = ci ? ci->numchannels : 0;
  if (page.channels > ACCESS_MAX_CHANNELS) page.channels = ACCESS_MAX_CHANNELS;
  if (page.channels > 32) page.channels = 32;
  for (int i = 0; i < page.channels; ++i) {
    page.ink_type[i] = ci->channel[i].ink;
    page.amount[i] = page.area * usage.channel[i] / 1000;
  }
  page.black_type = usage.black_code;
  page.pixels = usage.pixel_total;
  return ink_update_file(path, page, job.no_print);
}

namespace {

// Adds the page to the file's content in ini, as loaded (opened: 0 read, 1 no file, or
// the reader's failure): 0 when ini holds the new file, 1 when the file is to be left as
// it is, or the ini engine's result. The damaged file is kept aside when that is allowed.
int ink_add_page(ini_class *ini, int opened, const char *path, const ink_page &page, int no_print, bool keep_aside) {
  const int64_t area = page.area, page_area = page.page_area;
  int has_k4 = 0;
  for (int i = 0; i < page.channels; ++i)
    if (page.ink_type[i] == 13) has_k4 = 1;
  std::vector<ink_key> keys;
  int64_t black = 0;
  for (int i = 0; i < page.channels; ++i) {
    if (page.ink_type[i] == 4) black = page.amount[i];
    const char *n = ink_channel_name(page.ink_type[i], has_k4);
    if (!n) continue;
    keys.push_back({std::string("Ink_") + n, page.amount[i], 1, 0, 0});
  }
  static const char *const slot_names[8] = {"", "Ink_KR", "Ink_KP", "Ink_KM", "Ink_KG", "", "", ""};
  size_t first_slot = keys.size();
  for (int s = 0; s < 8; ++s) keys.push_back({slot_names[s], 0, 0, 0, 0});
  int t = page.black_type;
  if (t >= 1 && t <= 7) {
    keys[first_slot + t].in_use = 1;
    keys[first_slot + t].page = black;
    int extra = t == 2 ? 1 : t == 3 ? 4 : t == 4 ? 3 : -1;
    if (extra >= 0 && !keys[first_slot + extra].in_use) keys[first_slot + extra].in_use = 1;
  }

  int loaded = opened == 0;
  bool has_info = loaded && ini->find_section("Orvantis_Ink_Info") == 0;
  bool has_average = loaded && ini->find_section("Average") == 0;
  if (opened == RES_BAD_DATA) {
    // cut or changed: the counters are kept aside, not restarted over them
    if (keep_aside) cfg_keep_damaged(path, "qvjob::update_ink");
    else g_os->errormessage("qvjob::update_ink: the ink statistics file is damaged and left as it is");
    return 1;
  }
  if (loaded && !has_info && !has_average) {
    // a file of something else is left as it is
    g_os->printlogfile("ink info file incorrect");
    g_os->printlog_text(path);
    g_os->printlogfile("");
    return 1;
  }
  if (opened != 0 && opened != 1) {
    // there but unreadable: left as it is
    return 1;
  }
  int pages = 0, pages_found = 0;
  if (has_average) {
    ini->find_section("Average");
    if (ini->find_item("Pages") == 0 && ini->first_int(&pages) == 0) pages_found = 1;
    for (size_t k = 0; k < keys.size(); ++k) {
      std::string item = "Total" + keys[k].name;
      if (k < first_slot) item = "TotalInk_" + keys[k].name.substr(4);
      int v;
      if (ini->find_item(item.c_str()) == 0 && ini->first_int(&v) == 0) {
        keys[k].total_found = 1;
        keys[k].total = v;
        if (k >= first_slot) keys[k].in_use = 1;
      }
    }
  }
  const int add = no_print ? 0 : 1;
  auto total_item = [&](size_t k) {
    return k < first_slot ? "TotalInk_" + keys[k].name.substr(4) : "Total" + keys[k].name;
  };
  auto last_item = [&](size_t k) {
    return k < first_slot ? "LastInk_" + keys[k].name.substr(4) : "Last" + keys[k].name;
  };
  auto clamp32 = [](int64_t v) { return static_cast<int32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v < -0x7FFFFFFF ? -0x7FFFFFFF : v); };
  int rc = 0;
  if (pages_found) {
    ini->find_section("Average");
    ini->find_item("Pages");
    ini->first_param();
    ini->set_int(pages + add);
    for (size_t k = 0; k < keys.size(); ++k) {
      if (!keys[k].in_use) continue;
      int64_t value = keys[k].total + (add ? keys[k].page : 0);
      ini->find_section("Average");
      if (ini->find_item(total_item(k).c_str()) == 0) {
        ini->first_param();
        ini->set_int(clamp32(value));
      } else {
        ini->first_item();
        while (ini->next_item()) {
        }
        if (ini->add_item(total_item(k).c_str()) == 0) ini->add_int(clamp32(value));
      }
    }
    if (ini->find_section("Last") == 0) ini->remove_section();
  } else {
    rc = ini->create();
    if (rc) return rc;
    ini->add_section("Orvantis_Ink_Info");
    ini->add_section("Average");
    ini->add_item("Pages");
    ini->add_int(add);
    for (size_t k = 0; k < keys.size(); ++k) {
      if (!keys[k].in_use) continue;
      if (ini->add_item(total_item(k).c_str()) == 0) ini->add_int(clamp32(keys[k].total + (add ? keys[k].page : 0)));
    }
  }
  // the section of the last page, at the end
  ini->first_section();
  while (ini->next_section()) {
  }
  ini->add_section("Last");
  ini->add_item("Pixels");
  ini->add_int(static_cast<int32_t>(page.pixels > 0x7FFFFFFF ? 0x7FFFFFFF : page.pixels));
  ini->add_item("PrintsizeInch2");
  ini->add_int(clamp32(area));
  ini->add_item("PagesizeInch2");
  ini->add_int(clamp32(page_area));
  for (size_t k = 0; k < keys.size(); ++k) {
    if (!keys[k].in_use) continue;
    if (ini->add_item(last_item(k).c_str()) == 0) ini->add_int(clamp32(keys[k].page));
  }
  return 0;
}

// The file's name below "<ConfigDir>/ink", or empty when path lies elsewhere.
std::string ink_name_below_config(const char *path) {
  char dir[OS_PATH_SIZE];
  if (g_os->get_config_dir(dir) != 0) return "";
  g_os->append_path(dir, "ink");
  const size_t n = strlen(dir);
  if (strncmp(path, dir, n) != 0 || path[n] != '/') return "";
  return path + n + 1;
}

// The spooler's account keeps the ink folder: another account's process that prints on
// the queue has the spooler replace the file, with the content it read still there (else
// it reads the file again), so no account writes the counters of a queue it does not
// print on, and no page is lost between two writers.
int ink_update_by_spooler(const char *path, const std::string &name, const ink_page &page, int no_print) {
  char dir[OS_PATH_SIZE];
  if (get_private_temp_directory(dir) != 0) {
    g_os->errormessage("qvjob::update_ink: no private temporary folder for the ink statistics file");
    return 0;
  }
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::string old;
    const int err = platform::shared_read(path, old);
    const bool absent = err == ENOENT;
    if (err != 0 && !absent) {
      g_os->errormessage("qvjob::update_ink: the ink statistics file cannot be read");
      return 1;
    }
    ini_class *ini = new (std::nothrow) ini_class();
    if (!ini) return RES_NO_MEMORY;
    int rc = ink_add_page(ini, absent ? 1 : cfg_load_list_text(ini, old, path), path, page, no_print, false);
    std::string made, text;
    if (rc == 0) {
      const int fd = platform::create_private_file(dir, "orvantis" + std::to_string(getpid()) + "_", ".ink", &made);
      if (fd >= 0) close(fd);
      rc = fd < 0 ? RES_NO_FILE : cfg_replace_file(ini, made.c_str(), 1);
      if (rc == 0 && platform::shared_read(made, text) != 0) rc = RES_NO_FILE;
      if (fd >= 0) unlink(made.c_str());
      if (rc) {
        g_os->errormessage("qvjob::update_ink: could not write the ink statistics file");
        rc = 0;
      }
    }
    delete ini;
    if (rc || made.empty() || text.empty()) return rc;
    const DWORD sent = platform::spool_write_ink_statistics(name, absent, old, text);
    if (sent == ERROR_SUCCESS) return 0;
    if (sent != ERROR_INVALID_DATA) {
      g_os->errormessage("qvjob::update_ink: the spooler refused the ink statistics file - error %d", static_cast<int>(sent));
      return 0;
    }
  }
  g_os->errormessage("qvjob::update_ink: the ink statistics file kept changing; this page is not counted");
  return 0;
}

}  // namespace

int ink_update_file(const char *path, const ink_page &page, int no_print) {
  // a folder of the spooler's account that this process may not write
  const std::string name = ink_name_below_config(path);
  std::string folder = path;
  folder = folder.substr(0, folder.rfind('/'));
  if (!name.empty() && access(folder.c_str(), W_OK) != 0 && (errno == EACCES || errno == ENOENT) &&
      platform::spool_by_request())
    return ink_update_by_spooler(path, name, page, no_print);
  cfg_file_lock lock(path);
  ini_class *ini = new (std::nothrow) ini_class();
  if (!ini) return RES_NO_MEMORY;
  int rc = ink_add_page(ini, cfg_open_list(ini, path), path, page, no_print, true);
  if (rc) {
    delete ini;
    return rc;
  }
  rc = cfg_replace_file(ini, path, 0);
  delete ini;
  // readable by every account, written by the accounts that print on the queue (the file
  // is replaced by a temporary file and a rename, 0644; see ink_update_by_spooler)
  // a failed write is not the page's failure: it has printed already
  if (rc) g_os->errormessage("qvjob::update_ink: could not write the ink statistics file");
  return 0;
}

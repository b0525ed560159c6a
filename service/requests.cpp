// The requests of plain accounts. Each is checked whole first, against the service's own
// lists (the driver list, the device list, the spooler's queues and monitors) and the
// owners of the configurations it changes; a refused request changes nothing and gets
// its reason back. An accepted one goes into the service's spool, gets the short names
// the service gave its configurations, and is applied whole or not at all: every file it
// changes is staged and all are put in place together under a journal. Then the
// printers follow and each of its configurations' status entries carries its id, so
// that the program that sent it waits for its own end.
#include "service/requests.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/config/icc.h"
#include "core/config/prefs.h"
#include "core/config/profile_common.h"
#include "core/config/service_request.h"
#include "core/config/status.h"
#include "core/os/core.h"
#include "core/os/ini.h"
#include "core/os/winspool.h"
#include "platform/machine.h"
#include "platform/shared_file.h"
#include "platform/service_pipe.h"
#include "platform/spooler.h"
#include "platform/staged_files.h"

namespace {

int g_listen = -1;
// Requests read by the pipe's readers, waiting for the service thread, which alone
// checks and applies them: a silent or slow sender holds up only its own reader.
struct pending_request {
  int conn;
  platform::pipe_client client;
  std::string text;
  bool whole;
};
std::mutex g_mutex;
std::condition_variable g_cv;
std::deque<pending_request> g_queue;
int g_readers = 0;  // readers running (guarded by g_mutex)
const int k_max_readers = 64;
std::atomic<bool> g_stopping{false};
std::thread g_acceptor;
// the ids this run of the service has taken: each request is applied once
std::unordered_set<std::string> g_seen;
const char k_owners_header[] = "Orvantis_Owners";
const char *const k_uri_schemes[] = {"socket", "lpd", "ipp", "http", "https", "usb", "qvu"};
const char *const k_builtin_monitors[] = {"Local Port", "Standard TCP/IP Port"};
const char k_description_header[] = "Quillverse_Printer_Description";

void log_line(const std::string &text) { write_logfile((text + "\r\n").c_str()); }

std::string config_dir() {
  char dir[OS_PATH_SIZE];
  if (g_os->get_config_dir(dir) != 0) return "";
  return dir;
}

// "<ConfigDir>/service" (the service's, readable by all) and its spool "requests" (its
// alone); empty when one is a link or another's
std::string spool_dir() {
  const std::string base = config_dir();
  if (base.empty()) return "";
  std::string why = platform::own_folder(base + "/service", 0755);
  if (why.empty()) why = platform::own_folder(base + "/service/requests", 0700);
  if (!why.empty()) {
    log_line("requests: refusing the spool folder " + why);
    return "";
  }
  return base + "/service/requests";
}

std::string owners_path() { return config_dir() + "/service/owners.cfg"; }

// The journal of the apply whose files are being put in place, in the service's folder.
std::string journal_path() { return config_dir() + "/service/apply.journal"; }

// The folders whose files one request changes together: the configuration folder (the
// configurations, page sizes, profile list and profiles, printer descriptions), its
// private folder and the service's own (the owners).
std::vector<std::string> staged_folders() {
  char priv[OS_PATH_SIZE];
  g_os->get_config_file(priv, "private");
  const std::string base = config_dir();
  return {base, priv, base + "/service"};
}

std::string folded(const char *text) {
  std::string out = text ? text : "";
  for (char &c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

bool has_control(const std::string &text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool only_chars(const std::string &text, const char *extra) {
  for (unsigned char c : text)
    if (!isalnum(c) && !strchr(extra, c)) return false;
  return true;
}

bool safe_host(const std::string &host) {
  return !host.empty() && host.size() < 254 && host[0] != '-' && only_chars(host, ".-:[]");
}

bool safe_queue(const std::string &queue) {
  return !queue.empty() && queue[0] != '-' && queue[0] != '/' && only_chars(queue, "._-$/") &&
         queue.find("..") == std::string::npos;
}

bool safe_port_number(const std::string &text) {
  if (text.empty() || text.size() > 5 || !only_chars(text, "")) return false;
  for (char c : text)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  long n = strtol(text.c_str(), nullptr, 10);
  return n >= 1 && n <= 65535;
}

bool allowed_uri(const std::string &uri) {
  size_t colon = uri.find("://");
  if (colon == std::string::npos || has_control(uri) || uri.find_first_of(" \"'\\`") != std::string::npos ||
      uri.find("..") != std::string::npos)
    return false;
  const std::string scheme = folded(uri.substr(0, colon).c_str());
  for (const char *s : k_uri_schemes)
    if (scheme == s) return uri.size() > colon + 3;
  return false;
}

// A printer name or another name of the record: no separators, no control characters.
bool safe_name(const std::string &name) {
  return !name.empty() && !has_control(name) && name.find_first_of("\\/,;:|\"*?<>") == std::string::npos &&
         name.find("..") == std::string::npos;
}

// The owners of the configurations that plain accounts made: section -> account.
struct owners_list {
  ini_class ini;
  bool read() {
    int opened = cfg_open_list(&ini, owners_path().c_str());
    if (opened == 1 || (opened == 0 && ini.find_section(k_owners_header) != 0)) {
      if (ini.create() != 0 || ini.add_section(k_owners_header) != 0) return false;
      return true;
    }
    return opened == 0;
  }
  std::string owner(const char *section) {
    if (ini.find_section(k_owners_header) != 0 || ini.find_item(folded(section).c_str()) != 0) return "";
    const char *p = ini.first_param();
    return p ? p : "";
  }
  int set(const char *section, const std::string &account) {
    if (ini.find_section(k_owners_header) != 0) return RES_BAD_DATA;
    std::string key = folded(section);
    while (ini.find_item(key.c_str()) == 0)
      if (ini.remove_item() != 0) break;
    if (account.empty()) return 0;
    ini.find_section(k_owners_header);
    if (ini.first_item())
      while (ini.next_item()) {
      }
    int result = ini.add_item(key.c_str());
    if (result == 0) result = ini.add_string(account.c_str());
    return result;
  }
  int write() { return cfg_replace_file(&ini, owners_path().c_str(), 0); }
};

// What a request is once checked: the merged model, ready to be written.
struct checked_request {
  std::string id;
  platform::pipe_client client;
  prefs_class *model = nullptr;
  service_reply reply;
  std::vector<std::pair<std::string, std::string>> owner_changes;  // section, account ("" removes)
  bool with_pagesizes = false;  // the model's selected configuration brings its page sizes
  std::string profile_name;     // the colour space the request adds, with its file:
  std::string profile_file;     // the profile's bytes in the service's spool
  // the printer profiles of one of the request's configurations
  struct paper_change {
    std::string section;  // "Profile<number>" as the request names it
    bool remove = false;  // the configuration leaves the shared entry of that name
    bool exists = false;  // the shared list holds an entry of that name
    std::vector<std::pair<std::string, std::vector<std::string>>> values;  // the entry's, as sent
    std::string name;
    bool with_qvr = false;
    std::string qvr;       // the profile file's text, read by the core's reader
    std::string qvd_file;  // the profile data in the service's spool, read by the ICC reader
  };
  std::vector<paper_change> papers;
  int papers_index = -1;
  std::vector<std::string> space_removals;  // "RGB<number>" or "CMYK<number>"
  ~checked_request() {
    if (!profile_file.empty()) unlink(profile_file.c_str());
    for (const paper_change &p : papers)
      if (!p.qvd_file.empty()) unlink(p.qvd_file.c_str());
    delete model;
  }
};

bool connection_differs(const config_class &a, const config_class &b) {
  return a.port != b.port || strcmp(a.devicename, b.devicename) != 0 || strcmp(a.filename, b.filename) != 0 ||
         strcmp(a.remoteprinter, b.remoteprinter) != 0 || strcmp(a.remoteserver, b.remoteserver) != 0 ||
         strcmp(a.remoteuser, b.remoteuser) != 0 || strcmp(a.remoteworkgroup, b.remoteworkgroup) != 0 ||
         strcmp(a.remoteip, b.remoteip) != 0 || strcmp(a.remotesocket, b.remotesocket) != 0 ||
         strcmp(a.remoteuri, b.remoteuri) != 0 || strcmp(a.redirectqueue, b.redirectqueue) != 0 ||
         strcmp(a.redirectmonitor, b.redirectmonitor) != 0 || g_support->stricmp(a.driver, b.driver) != 0;
}

// The raw values of a record: each within the record's text size, no control characters,
// no "..".
std::string check_raw_section(ini_class *ini) {
  int items = 0;
  for (const char *item = ini->first_item(); item; item = ini->next_item()) {
    if (++items > 400) return "a record holds too many values";
    for (const char *p = ini->first_param(); p; p = ini->next_param()) {
      const std::string v = p;
      if (v.size() >= CONFIG_TEXT_SIZE) return std::string("the value of ") + item + " is too long";
      if (has_control(v)) return std::string("the value of ") + item + " holds control characters";
      if (v.find("..") != std::string::npos) return std::string("the value of ") + item + " holds \"..\"";
    }
  }
  return "";
}

// A port that prints to a file: the spooler's file port, a path, or a port of the
// system's port monitor, whose ports file or discard what they get.
bool file_port(platform::spool_state &st, const std::string &port) {
  const std::string p = folded(port.c_str());
  if (p == "file:" || p == "nul:" || p == "nul" || port.find_first_of("/\\") != std::string::npos) return true;
  if (p.rfind("kalmfile", 0) == 0 || p.rfind("kalmnul", 0) == 0) return true;
  platform::spool_port *sp = st.find_port(port);
  return sp && sp->monitor == WINSPOOL_PORT_MONITOR;
}

// The queue that a configuration on the Windows printer model prints through: an
// existing local queue of the spooler, none of the system's own, printing to no file.
// port gets its port as the spooler has it. The reason of a refusal, or empty.
std::string check_windows_queue(const char *queue, std::string *port) {
  if (!queue || !queue[0]) return "the Windows printer model needs a local queue";
  platform::spool_state st = platform::spool_load();
  platform::spool_printer *q = st.find_printer(queue);
  if (!q) return "there is no such queue on this machine";
  if (!(q->attributes & PRINTER_ATTRIBUTE_LOCAL)) return "the redirect queue is no local queue of this machine";
  winspool_class spooler;
  char driver[256];
  int own = 0;
  if (!spooler.find_printer_driver(queue, driver, sizeof driver, &own)) return "there is no such queue on this machine";
  if (own) return "the queue is one of Orvantis's own, not a queue of another driver";
  if (file_port(st, q->port)) return "the queue prints to a file port or a path";
  *port = q->port;
  return "";
}

// The printer description of the queue's own driver, written by the service (with the
// rest of the request's files) from what the driver reports.
std::string write_windows_description(prefs_class *model, const char *queue) {
  std::string port;
  std::string why = check_windows_queue(queue, &port);
  if (!why.empty()) return why;
  int result = model->create_gdi_description(queue);
  if (result != 0)
    return "the printer description of the queue's driver cannot be written (result " + std::to_string(result) + ")";
  return "";
}

// The redirect queue: an existing local queue of the spooler, and its monitor, when
// named, that queue's own and installed.
std::string check_redirect(const config_class &r) {
  if (!r.redirectqueue[0]) {
    if (g_support->stricmp(r.driver, WINDOWS_MODEL_NAME) == 0) return "the Windows printer model needs a local queue";
    return r.redirectmonitor[0] ? "a monitor is named without a queue" : "";
  }
  platform::spool_state st = platform::spool_load();
  platform::spool_printer *queue = st.find_printer(r.redirectqueue);
  if (!queue || !(queue->attributes & PRINTER_ATTRIBUTE_LOCAL)) return "the redirect queue is no local queue of this machine";
  if (!r.redirectmonitor[0]) return "";
  std::string own;
  if (platform::spool_driver *d = st.find_driver(queue->driver, "Windows x64")) own = d->monitor;
  std::string port_monitor;
  if (platform::spool_port *p = st.find_port(queue->port)) port_monitor = p->monitor;
  const std::string m = r.redirectmonitor;
  if (m != own && m != port_monitor) return "the redirect monitor is not the queue's own";
  bool installed = st.find_monitor(m) != nullptr;
  for (const char *b : k_builtin_monitors) installed = installed || m == b;
  return installed ? "" : "the redirect monitor is not installed";
}

// The connection and the names of one record against the service's lists.
std::string check_record(prefs_class *model, const config_class &r) {
  if (!safe_name(r.name)) return "the printer name is empty or holds separators or control characters";
  bool known = false;
  for (int i = 0; i < model->get_driver_count() && !known; ++i)
    known = g_support->stricmp(model->get_driver(i)->name, r.driver) == 0;
  if (!known) return "the driver is not one of printers.lst";
  if (r.port == PORT_FILE) return "a file port is not allowed";
  if (r.port < 0 || r.port >= PORT_TYPES_OFFERED) return "the port type is unknown";
  if (r.remoteserver[0] && !safe_host(r.remoteserver)) return "the host name is not allowed";
  if (r.remoteip[0] && !safe_host(r.remoteip)) return "the address is not allowed";
  if (r.remoteprinter[0] && !safe_queue(r.remoteprinter)) return "the queue name is not allowed";
  for (const char *n : {r.remoteuser, r.remoteworkgroup})
    if (n[0] && !safe_name(n)) return "the user or workgroup name is not allowed";
  if (r.remotesocket[0] && !safe_port_number(r.remotesocket)) return "the port number is not within 1-65535";
  const bool windows = g_support->stricmp(r.driver, WINDOWS_MODEL_NAME) == 0;
  if (windows) {
    std::string port;
    std::string why = check_windows_queue(r.redirectqueue, &port);
    if (!why.empty()) return why;
  }
  // the Windows model's URI is its queue's port, which the service set
  if (r.port == PORT_URI && !windows && !allowed_uri(r.remoteuri))
    return std::string("the URI's scheme is not allowed: ") + r.remoteuri;
  switch (r.port) {
    case PORT_SOCKET:
      if (!r.remoteserver[0] || !r.remotesocket[0]) return "a socket port needs a host and a port number";
      break;
    case PORT_REMOTE:
    case PORT_SMB:
    case PORT_IPP:
      if (!r.remoteserver[0] || !r.remoteprinter[0]) return "the port needs a host and a queue";
      break;
    default:
      break;
  }
  if (r.port == PORT_DEVICE) {
    model->update_device_list(1);
    bool listed = false;
    const device_entry *devices = model->device_array();
    for (int i = 0; devices && i < model->get_device_count() && !listed; ++i)
      listed = r.devicename[0] && strcmp(devices[i].name, r.devicename) == 0;
    if (!listed) return "the device is not one of the service's list";
  }
  return check_redirect(r);
}

// The print settings within the model's limits.
std::string check_values(prefs_class *model, int index) {
  static const int items[] = {QVI_COPIES,      QVI_COLLATE,     QVI_BRIGHTNESS,  QVI_CONTRAST,   QVI_INKVOLUME,
                              QVI_SHADOWS,     QVI_COLORSATURATION, QVI_INTENSITY_Y, QVI_INTENSITY_M, QVI_INTENSITY_C,
                              QVI_INTENSITY_K, QVI_INKLIMIT,    QVI_LIMIT_Y,     QVI_LIMIT_M,    QVI_LIMIT_C,
                              QVI_LIMIT_K,     QVI_BRIGHT_C,    QVI_BRIGHT_M,    QVI_UCR,        QVI_TAC,
                              QVI_GREYTONE_A,  QVI_GREYTONE_B,  QVI_NUMBER_UP};
  if (model->select_config(index) != 0) return "the record does not fit its printer model";
  for (int item : items) {
    int v = model->get_item_value(item);
    if (v < model->get_item_min(item) || v > model->get_item_max(item))
      return "a print setting is outside the model's limits (item " + std::to_string(item) + ")";
  }
  return "";
}

int find_section(configfile_class *configs, const char *section) {
  for (int i = 0; i < configs->count - configs->temp_count; ++i) {
    const config_class *c = configs->get_config(i);
    if (c && g_support->stricmp(c->section, section) == 0) return i;
  }
  return -1;
}

bool section_name_ok(const char *name) {
  if (strncmp(name, "quill", 5) != 0 || !name[5] || strlen(name) > 12) return false;
  for (const char *p = name + 5; *p; ++p)
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

// "Size<number>" with number >= 0, else -1
int size_section_number(const std::string &name) {
  if (name.size() < 5 || name.size() > 14 || strncmp(name.c_str(), "Size", 4) != 0) return -1;
  for (size_t i = 4; i < name.size(); ++i)
    if (!isdigit(static_cast<unsigned char>(name[i]))) return -1;
  long n = strtol(name.c_str() + 4, nullptr, 10);
  return n < 0x7FFFFFFF ? static_cast<int>(n) : -1;
}

bool get_ints(ini_class *ini, const char *key, int32_t *values, int count) {
  if (ini->find_item(key) != 0) return false;
  int got = 0;
  for (const char *p = ini->first_param(); p; p = ini->next_param()) {
    if (got >= count || !*p) return false;
    char *end = nullptr;
    long v = strtol(p, &end, 10);
    if (*end || v < -1000000 || v > 1000000) return false;
    values[got++] = static_cast<int32_t>(v);
  }
  return got == count;
}

// One requested page size.
struct requested_size {
  int number = 0;
  std::string name;
  int32_t size[2], margins[4], offset[2], scale[2], mask[2], base_id, custom, type;
};

std::string read_size(ini_class *ini, const std::string &section, requested_size *s) {
  ini->find_section(section.c_str());
  std::string why = check_raw_section(ini);
  if (!why.empty()) return why;
  ini->find_section(section.c_str());
  const char *name = ini->getitemstring("Name");
  s->name = name ? name : "";
  if (!safe_name(s->name)) return "the page size's name is empty or holds separators or control characters";
  if (!get_ints(ini, "Size", s->size, 2) || !get_ints(ini, "Margins", s->margins, 4) ||
      !get_ints(ini, "Offset", s->offset, 2) || !get_ints(ini, "Scale", s->scale, 2) ||
      !get_ints(ini, "CDMask", s->mask, 2) || !get_ints(ini, "BaseId", &s->base_id, 1) ||
      !get_ints(ini, "Custom", &s->custom, 1) || !get_ints(ini, "Type", &s->type, 1))
    return "the page size is incomplete";
  return "";
}

// The page size just added to the model (the current one) within the model's limits.
std::string check_size_limits(prefs_class *model, const requested_size &s) {
  if (s.custom != 2 && s.custom != 3) return "the page size is no user size";
  if (s.type < model->get_item_min(QVI_PAGETYPE) || s.type > model->get_item_max(QVI_PAGETYPE))
    return "the page size's type is unknown";
  const int w = s.size[0], h = s.size[1];
  if (w < model->get_item_min(QVI_PAGEWIDTH) || w > model->get_item_max(QVI_PAGEWIDTH) ||
      h < model->get_item_min(QVI_PAGEHEIGHT) || h > model->get_item_max(QVI_PAGEHEIGHT))
    return "the page size is outside the printer's limits";
  for (int32_t m : s.margins)
    if (m < 0) return "a margin of the page size is negative";
  if (s.margins[0] + s.margins[1] >= w || s.margins[2] + s.margins[3] >= h)
    return "the margins of the page size leave no printable area";
  if (s.offset[0] < -w || s.offset[0] > w || s.offset[1] < -h || s.offset[1] > h)
    return "the offset of the page size is beyond the page";
  // from half to twice the size
  for (int32_t v : s.scale)
    if (v < 5000 || v > 20000) return "the scaling of the page size is outside 50-200 %";
  if (s.mask[0] < model->get_item_min(QVI_CDINNER) || s.mask[0] > model->get_item_max(QVI_CDINNER) ||
      s.mask[1] < model->get_item_min(QVI_CDOUTER) || s.mask[1] > model->get_item_max(QVI_CDOUTER))
    return "the disc mask of the page size is outside its limits";
  // the base is one of the description's own sizes
  bool base_known = s.base_id == 0;
  const description_record *r = model->get_record();
  for (int i = 0; i < r->pagesize_count && !base_known; ++i)
    base_known = r->pagesizes[i].number == s.base_id && r->pagesizes[i].number < DESC_USER_NUMBER;
  return base_known ? "" : "the base of the page size is unknown";
}

// The page sizes of the request replace the user sizes of the configuration's printer in
// the model (the service names the printer by the configuration); the model's writer
// then writes them. The reason of a refusal, or empty.
std::string merge_pagesizes(ini_class *ini, const std::vector<std::string> &size_sections, int index,
                            prefs_class *model) {
  if (model->select_config(index) != 0) return "the page sizes do not fit the printer";
  description_record *r = model->get_record();
  if (r->pagesize_count < 1) return "the printer has no page sizes";
  // the sizes of the list go, unless sent again
  for (int i = r->pagesize_count - 1; i >= 1; --i) {
    pagesize_entry &e = r->pagesizes[i];
    if (e.custom != 2 && e.custom != 3) continue;
    e.custom = 2;
    model->set_item_value(QVI_PAGESIZE, i);
    if (model->delete_custom_pagesize() != 0) return "the page sizes cannot be replaced";
  }
  if (r->pagesize_count + static_cast<int>(size_sections.size()) > DESC_MAX_PAGESIZES)
    return "the request holds more page sizes than the printer takes (" +
           std::to_string(DESC_MAX_PAGESIZES - r->pagesize_count) + ")";
  std::unordered_set<int> numbers;
  for (const std::string &section : size_sections) {
    requested_size s;
    s.number = size_section_number(section);
    std::string why = read_size(ini, section, &s);
    if (why.empty() && model->add_custom_pagesize() != 0) why = "the page size cannot be added";
    if (why.empty()) why = check_size_limits(model, s);
    if (!why.empty()) return section + ": " + why;
    pagesize_entry &e = r->pagesizes[model->get_item_value(QVI_PAGESIZE)];
    // a number of the list keeps its place; another one is the service's to give
    if (s.number >= DESC_USER_NUMBER && numbers.insert(s.number).second) {
      model->unsaved_sizes.erase(e.number);
      e.number = s.number;
      if (!model->deleted_sizes.erase(s.number)) model->unsaved_sizes.insert(s.number);
    }
    model->set_pagesize_type(s.type);
    model->set_item_value(QVI_PAGEWIDTH, s.size[0]);
    model->set_item_value(QVI_PAGEHEIGHT, s.size[1]);
    model->set_item_value(QVI_MARGINLEFT, s.margins[0]);
    model->set_item_value(QVI_MARGINRIGHT, s.margins[1]);
    model->set_item_value(QVI_MARGINTOP, s.margins[2]);
    model->set_item_value(QVI_MARGINBOTTOM, s.margins[3]);
    e.offset_x = s.offset[0];
    e.offset_y = s.offset[1];
    e.scale_x = s.scale[0];
    e.scale_y = s.scale[1];
    e.cd_inner = s.mask[0];
    e.cd_outer = s.mask[1];
    e.base_id = s.base_id;
    if (model->set_item_strval(QVI_PAGESIZE, s.name.c_str()) != 0) return section + ": the page size cannot be named";
    e.name = e.label;
    e.custom = s.custom;
  }
  return "";
}

// A file of the spool made new with the bytes (never through a link, the service's
// alone), on the disk when this returns true; removed when it cannot be whole.
bool write_new_file(const std::string &path, const std::string &body) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = platform::shared_write_all(fd, body) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(path.c_str());
  return ok;
}

uint32_t big_endian(const std::string &bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// The header of an ICC profile: its size field the bytes sent, the signature "acsp", a
// device class of a colour space profile and the RGB or CMYK space the core imports.
std::string check_icc_header(const std::string &bytes) {
  if (bytes.size() < 132) return "the ICC profile is shorter than its header";
  if (big_endian(bytes, 0) != bytes.size()) return "the ICC profile's size field is not its size";
  if (bytes.compare(36, 4, "acsp") != 0) return "the ICC profile has no \"acsp\" signature";
  const std::string device = bytes.substr(12, 4), space = bytes.substr(16, 4);
  if (device != "mntr" && device != "prtr" && device != "scnr" && device != "spac")
    return "the ICC profile's device class is not one of a colour space";
  if (space != "RGB " && space != "CMYK") return "the ICC profile's colour space is neither RGB nor CMYK";
  if (big_endian(bytes, 128) > 1000) return "the ICC profile's tag table is not valid";
  return "";
}

// The profile's bytes in a file of the service's own spool (named by the service, made
// new, never through a link), for the core's reader: the reason it cannot be, or empty.
std::string spool_profile(const std::string &bytes, checked_request *out) {
  const std::string dir = spool_dir();
  if (dir.empty()) return "the service cannot spool the profile";
  const std::string path = dir + "/" + out->id + ".icc";
  unlink(path.c_str());  // what a run that ended early left of the same request
  if (!write_new_file(path, bytes)) return "the service cannot spool the profile";
  out->profile_file = path;
  // the core's own reader takes it, as it will when the profile is added
  icc profile;
  int opened = profile.open(path.c_str(), 0);
  profile.close();
  return opened == 0 ? "" : "the ICC profile cannot be read (result " + std::to_string(opened) + ")";
}

std::string profiles_list_path() { return config_dir() + "/profiles.lst"; }

// "RGB<number>" or "CMYK<number>" of a user colour space: the number, else -1
int space_number(const char *name) {
  const char *digits = strncmp(name, "RGB", 3) == 0 ? name + 3 : strncmp(name, "CMYK", 4) == 0 ? name + 4 : nullptr;
  if (!digits || !*digits || strlen(digits) > 6) return -1;
  for (const char *p = digits; *p; ++p)
    if (!isdigit(static_cast<unsigned char>(*p))) return -1;
  return static_cast<int>(strtol(digits, nullptr, 10));
}

// the key of a colour space in the owners' list
std::string space_key(const std::string &section) { return "space:" + folded(section.c_str()); }

// "Profile<number>" of a user paper's entry: the number, else -1
int entry_number(const char *name) {
  if (!name || strncmp(name, "Profile", 7) != 0 || !name[7] || strlen(name) > 13) return -1;
  for (const char *p = name + 7; *p; ++p)
    if (!isdigit(static_cast<unsigned char>(*p))) return -1;
  long n = strtol(name + 7, nullptr, 10);
  return n >= DESC_USER_NUMBER && n < 1000000 ? static_cast<int>(n) : -1;
}

std::vector<std::string> values_of(ini_class *ini, const char *item) {
  std::vector<std::string> values;
  if (ini->find_item(item) == 0)
    for (const char *p = ini->first_param(); p; p = ini->next_param()) values.push_back(p);
  return values;
}

// The printer profiles of a request (see service_request.h), for the configuration at
// index: each entry's values and files checked by the core's readers, for an account's
// own entries only. The reason of a refusal, or empty.
std::string check_papers(ini_class *ini, const std::vector<std::string> &sections, std::vector<service_file> files,
                         const std::unordered_set<std::string> &own_configs, bool admin, checked_request *out) {
  prefs_class *model = out->model;
  if (model->select_config(out->papers_index) != 0) return "the profiles do not fit the printer";
  const std::string short_name = model->get_configs()->get_config(out->papers_index)->short_name;
  ini_class shared;
  int opened = cfg_open_list(&shared, profiles_list_path().c_str());
  if (opened < 0) return "the profile list cannot be read";
  std::unordered_set<std::string> seen;
  for (const std::string &section : sections) {
    checked_request::paper_change change;
    change.section = section;
    if (entry_number(section.c_str()) < 0) return section + ": no profile entry of a user paper";
    if (!seen.insert(section).second) return section + ": the profile appears twice";
    ini->find_section(section.c_str());
    std::string why = check_raw_section(ini);
    if (!why.empty()) return section + ": " + why;
    change.exists = opened == 0 && shared.find_section(section.c_str()) == 0;
    // the configurations the shared entry is installed for: all of them the account's
    std::vector<std::string> installed = change.exists ? values_of(&shared, "Config") : std::vector<std::string>();
    bool ours = false;
    for (const std::string &c : installed) {
      ours = ours || folded(c.c_str()) == folded(short_name.c_str());
      if (!admin && !own_configs.count(folded(c.c_str())))
        return section + ": the profile is installed for another account's printer";
    }
    if (change.exists && installed.empty() && !admin) return section + ": the profile is installed for all printers";
    ini->find_section(section.c_str());
    int remove = 0;
    if (ini->find_item("Remove") == 0 && ini->first_int(&remove) == 0 && remove == 1) {
      if (!ours) return section + ": the printer has no such profile";
      change.remove = true;
      out->papers.push_back(std::move(change));
      continue;
    }
    if (change.exists && !ours) return section + ": the profile is another printer's";
    ini->find_section(section.c_str());
    const char *name = ini->getitemstring("Name");
    change.name = name ? name : "";
    if (!safe_name(change.name)) return section + ": the profile's name is empty or holds separators or control characters";
    ini->find_section(section.c_str());
    for (const char *item = ini->first_item(); item; item = ini->next_item()) {
      std::vector<std::string> values;
      for (const char *p = ini->first_param(); p; p = ini->next_param()) values.push_back(p);
      change.values.emplace_back(item, std::move(values));
    }
    for (auto f = files.begin(); f != files.end();) {
      const bool qvr = f->name == section + ".qvr", qvd = f->name == section + ".qvd";
      if (!qvr && !qvd) {
        ++f;
        continue;
      }
      if (qvr) {
        if (change.with_qvr) return section + ": the profile file appears twice";
        change.with_qvr = true;
        change.qvr = f->bytes;
        ini_class profile;
        if (profile.load(f->bytes.data(), static_cast<uint32_t>(f->bytes.size()), "requests (profile file)") != 0)
          return section + ": the profile file cannot be read";
        profile.first_section();
        for (inisection *s = profile.get_file()->first_section; s; s = s->next) {
          profile.find_section(s->name);
          why = check_raw_section(&profile);
          if (!why.empty()) return section + ": profile file: " + why;
        }
        if (const char *fault = model->profile_file_fault(&profile)) return section + ": " + fault;
      } else {
        if (!change.qvd_file.empty()) return section + ": the profile data appear twice";
        why = check_icc_header(f->bytes);
        if (!why.empty()) return section + ": profile data: " + why;
        const std::string dir = spool_dir();
        if (dir.empty()) return "the service cannot spool the profile data";
        change.qvd_file = dir + "/" + out->id + "-" + section + ".qvd";
        unlink(change.qvd_file.c_str());
        if (!write_new_file(change.qvd_file, f->bytes)) {
          change.qvd_file.clear();
          return "the service cannot spool the profile data";
        }
        icc profile;
        int read = profile.open(change.qvd_file.c_str(), 0);
        profile.close();
        if (read != 0) {
          unlink(change.qvd_file.c_str());
          change.qvd_file.clear();
          return section + ": the profile data cannot be read (result " + std::to_string(read) + ")";
        }
      }
      f = files.erase(f);
    }
    if (!change.exists && !change.with_qvr) return section + ": a new profile comes without its profile file";
    out->papers.push_back(std::move(change));
  }
  if (!files.empty()) return "the file " + files.front().name + " belongs to no profile of the request";
  return "";
}

// The colour spaces a request removes: only one that the account imported through the
// service (a built-in one, or another's, has no such owner), and none that a printer of
// another account uses. The reason of a refusal, or empty.
std::string check_space_removals(ini_class *ini, const std::vector<std::string> &sections, owners_list &owners,
                                 const std::string &who, bool admin, checked_request *out) {
  if (sections.empty()) return "";
  ini_class shared;
  if (cfg_open_list(&shared, profiles_list_path().c_str()) != 0) return "the profile list cannot be read";
  configfile_class *configs = out->model->get_configs();
  for (const std::string &section : sections) {
    ini->find_section(section.c_str());
    int remove = 0;
    if (ini->getitemint("Remove", &remove) != 0 || remove != 1) return section + ": a colour space is only removed here";
    if (shared.find_section(section.c_str()) != 0) return section + ": there is no such colour space";
    if (!admin && owners.owner(space_key(section).c_str()) != who)
      return section + ": the colour space is not one this account imported";
    const bool cmyk = section[0] == 'C';
    const int number = space_number(section.c_str());
    for (int i = 0; i < configs->count - configs->temp_count; ++i) {
      const config_class *c = configs->get_config(i);
      if (!c || (cmyk ? c->cmykspace_id : c->colorspace_id) != number) continue;
      if (admin || owners.owner(c->section) != who)
        return section + ": the colour space is in use by another account's printer (" + c->name + ")";
    }
    out->space_removals.push_back(section);
  }
  return "";
}

// Checks the whole request and merges it into a model of its own: the reason of a
// refusal, or empty.
std::string check_request(const std::string &request, checked_request *out) {
  ini_class ini;
  std::string text, profile_bytes;
  bool with_profile = false;
  std::vector<service_file> files;
  if (!service_request_split(request, &text, &profile_bytes, &with_profile, &files))
    return "the profile's data is incomplete";
  if (text.empty() || ini.load(text.data(), static_cast<uint32_t>(text.size()), "requests (text)") != 0)
    return "the request cannot be read";
  if (ini.find_section(SERVICE_REQUEST_HEADER) != 0 || ini.find_item("Id") != 0 || !ini.first_param())
    return "the request has no id";
  out->id = ini.first_param();
  if (!service_request_id_valid(out->id)) return "the request's id is not valid";
  if (g_seen.count(out->id)) return "the request's id was used before";
  auto *model = new (std::nothrow) prefs_class;
  if (!model) return "out of memory";
  out->model = model;
  int opened = model->open(1, 0, 0);
  if (opened != 0 && opened != -12) return "the configurations cannot be read";
  if (model->load_configfile() != 0) return "the configuration file cannot be read";
  configfile_class *configs = model->get_configs();
  owners_list owners;
  if (!owners.read()) return "the owners of the configurations cannot be read";
  const std::string &who = out->client.account;
  const bool admin = out->client.admin;

  std::vector<std::string> sections, size_sections, paper_sections, space_sections;
  bool with_sizes = false, profile_section = false, with_papers = false;
  ini.first_section();
  for (const char *name = ini.next_section(); name; name = ini.next_section()) {
    if (strcmp(name, SERVICE_PAGESIZES_HEADER) == 0) with_sizes = true;
    else if (strcmp(name, SERVICE_PROFILE_HEADER) == 0) profile_section = true;
    else if (strcmp(name, SERVICE_PAPERS_HEADER) == 0) with_papers = true;
    else if (strncmp(name, "Profile", 7) == 0) paper_sections.push_back(name);
    else if (space_number(name) >= 0) space_sections.push_back(name);
    else if (size_section_number(name) >= 0) size_sections.push_back(name);
    else sections.push_back(name);
  }
  if (sections.empty()) return "the request holds no configuration";
  // the description of a Windows printer's driver is the service's to write
  for (const std::string &section : sections) {
    ini.find_section(section.c_str());
    if (section == k_description_header || ini.find_item("GDIDriver") == 0)
      return "a printer description is the service's to write, a request brings none";
  }
  std::string sizes_config;
  if (with_sizes) {
    ini.find_section(SERVICE_PAGESIZES_HEADER);
    const char *c = ini.getitemstring("Config");
    sizes_config = folded(c);
  } else if (!size_sections.empty()) {
    return "the request holds page sizes of no configuration";
  }
  if (profile_section != with_profile) return "the profile's entry and its data do not go together";
  std::string papers_config;
  if (with_papers) {
    ini.find_section(SERVICE_PAPERS_HEADER);
    papers_config = folded(ini.getitemstring("Config"));
  } else if (!paper_sections.empty() || !space_sections.empty() || !files.empty()) {
    return "the request holds printer profiles of no configuration";
  }
  std::string profile_config;
  if (with_profile) {
    ini.find_section(SERVICE_PROFILE_HEADER);
    std::string why = check_raw_section(&ini);
    if (!why.empty()) return "profile: " + why;
    ini.find_section(SERVICE_PROFILE_HEADER);
    const char *c = ini.getitemstring("Config");
    profile_config = folded(c);
    const char *name = ini.getitemstring("Name");
    out->profile_name = name ? name : "";
    if (!safe_name(out->profile_name) || out->profile_name.size() > 64)
      return "the profile's name is empty, too long or holds separators, control characters or \"..\"";
    why = check_icc_header(profile_bytes);
    if (!why.empty()) return "profile: " + why;
  }
  bool profile_owned = false;
  int sizes_index = -1;
  std::unordered_set<std::string> taken;
  for (const std::string &section : sections) {
    if (!section_name_ok(section.c_str())) return "a record's section name is not a configuration's";
    if (!taken.insert(folded(section.c_str())).second) return "a configuration appears twice";
    ini.find_section(section.c_str());
    std::string why = check_raw_section(&ini);
    if (!why.empty()) return section + ": " + why;
    ini.find_section(section.c_str());
    int index = find_section(configs, section.c_str());
    int remove = 0;
    if (ini.getitemint("Delete", &remove) == 0 && remove == 1) {
      if (index < 0) return section + ": there is no such configuration";
      if (!admin && owners.owner(section.c_str()) != who) return section + ": only the account that made it deletes it";
      configs->delete_config(index);
      out->owner_changes.emplace_back(folded(section.c_str()), "");
      continue;
    }
    config_class record;
    if (index >= 0) {
      memcpy(&record, configs->get_config(index), sizeof record);
    } else {
      // a new configuration: the service gives it its section, number, short name and
      // the defaults of its model
      const char *driver = ini.getitemstring("Driver");
      int number = -1;
      for (int i = 0; driver && i < model->get_driver_count(); ++i)
        if (g_support->stricmp(model->get_driver(i)->name, driver) == 0) number = i;
      if (number < 0) return section + ": the driver is not one of printers.lst";
      const char *redirect = ini.getitemstring("Redirectqueue");
      if (g_support->stricmp(model->get_driver(number)->name, WINDOWS_MODEL_NAME) == 0) {
        // the model reads the description of the queue's driver as the configuration is made
        std::string why = write_windows_description(model, redirect);
        if (!why.empty()) return section + ": " + why;
      }
      if (configs->insert_config(-1, number, &index, redirect ? redirect : "") != 0)
        return section + ": the configuration cannot be made";
      memcpy(&record, configs->get_config(index), sizeof record);
      record.is_default = 0;
      out->owner_changes.emplace_back(folded(record.section), who);
    }
    config_class stored;
    memcpy(&stored, &record, sizeof stored);
    ini.find_section(section.c_str());
    if (configs->read_admin_part(&ini, &record) != 0 || configs->read_user_part(&ini, &record) != 0)
      return section + ": the record is incomplete";
    // what only the service sets
    g_support->safe_strcpy(record.section, stored.section, sizeof record.section);
    g_support->safe_strcpy(record.short_name, stored.short_name, sizeof record.short_name);
    record.number = stored.number;
    record.is_default = stored.is_default;
    record.temporary = 0;
    record.changed = 1;
    g_support->safe_strcpy(record.remotepassword, stored.remotepassword, sizeof record.remotepassword);
    // the output file of a file port is no plain account's to name: the service keeps its own
    g_support->safe_strcpy(record.filename, stored.filename, sizeof record.filename);
    // the URI names the port of URI printers only, the device that of device printers
    if (record.port != PORT_URI) g_support->safe_strcpy(record.remoteuri, stored.remoteuri, sizeof record.remoteuri);
    if (record.port != PORT_DEVICE)
      g_support->safe_strcpy(record.devicename, stored.devicename, sizeof record.devicename);
    bool is_new = false;
    for (const auto &c : out->owner_changes) is_new = is_new || (c.first == folded(record.section) && !c.second.empty());
    if (g_support->stricmp(record.driver, WINDOWS_MODEL_NAME) == 0) {
      // a Windows printer prints through its queue's port, as the spooler has it
      std::string port;
      why = check_windows_queue(record.redirectqueue, &port);
      if (!why.empty()) return section + ": " + why;
      record.port = PORT_URI;
      g_support->safe_strcpy(record.remoteuri, port.c_str(), sizeof record.remoteuri);
      if (!is_new && (g_support->stricmp(stored.driver, record.driver) != 0 ||
                      strcmp(stored.redirectqueue, record.redirectqueue) != 0)) {
        why = write_windows_description(model, record.redirectqueue);
        if (!why.empty()) return section + ": " + why;
      }
    }
    if (!is_new && !admin && connection_differs(stored, record) && owners.owner(stored.section) != who)
      return section + ": only the account that made it changes its connection";
    why = check_record(model, record);
    if (!why.empty()) return section + ": " + why;
    if (!configs->is_unique_name(record.name, index)) return section + ": the printer name is taken";
    if (configs->replace_config(index, &record, 1) != 0) return section + ": the configuration cannot be stored";
    why = check_values(model, index);
    if (!why.empty()) return section + ": " + why;
    out->reply.records.push_back({section, record.short_name, record.section});
    if (with_sizes && folded(section.c_str()) == sizes_config) {
      // the sizes of a printer model are shared by its configurations: an account changes
      // them through a configuration of its own
      if (!is_new && !admin && owners.owner(stored.section) != who)
        return section + ": only the account that made it changes its printer's page sizes";
      sizes_index = index;
    }
    if (with_profile && folded(section.c_str()) == profile_config) {
      // the profile list is shared: an account adds to it through a configuration of its own
      if (!is_new && !admin && owners.owner(stored.section) != who)
        return section + ": only the account that made it adds colour profiles through it";
      profile_owned = true;
    }
    if (with_papers && folded(section.c_str()) == papers_config) {
      // the profiles of an account's own configuration only
      if (!is_new && !admin && owners.owner(stored.section) != who)
        return section + ": only the account that made it changes its printer's profiles";
      out->papers_index = index;
    }
  }
  if (with_papers) {
    if (out->papers_index < 0) return "the printer profiles name no configuration of the request";
    std::unordered_set<std::string> own;
    for (int i = 0; i < configs->count - configs->temp_count; ++i) {
      const config_class *c = configs->get_config(i);
      bool made_now = false;
      if (!c) continue;
      for (const auto &o : out->owner_changes) made_now = made_now || (o.first == folded(c->section) && !o.second.empty());
      if (made_now || owners.owner(c->section) == who) own.insert(folded(c->short_name));
    }
    std::string why = check_papers(&ini, paper_sections, files, own, admin, out);
    if (why.empty()) why = check_space_removals(&ini, space_sections, owners, who, admin, out);
    if (!why.empty()) return "profiles: " + why;
  }
  if (with_profile) {
    if (!profile_owned) return "the profile names no configuration of the request";
    std::string why = spool_profile(profile_bytes, out);
    if (!why.empty()) return "profile: " + why;
  }
  if (with_sizes) {
    if (sizes_index < 0) return "the page sizes name no configuration of the request";
    std::string why = merge_pagesizes(&ini, size_sections, sizes_index, model);
    if (!why.empty()) return "page sizes: " + why;
    out->with_pagesizes = true;
  }
  out->reply.accepted = true;
  return "";
}

// The request in the spool, "<id>.req", made new (never through a link); false when it
// cannot be kept.
bool spool_request(const checked_request &request, const std::string &text, std::string *path) {
  const std::string dir = spool_dir();
  if (dir.empty()) return false;
  *path = dir + "/" + request.id + ".req";
  const std::string body = request.client.account + "\n" + (request.client.admin ? "1" : "0") + "\n" + text;
  return write_new_file(*path, body);
}

void write_status(prefs_class *model, const checked_request &request, int state, const std::string &text) {
  for (const auto &r : request.reply.records)
    model->set_request_status(r.short_name.c_str(), request.id.c_str(), state, text.c_str());
}

// The printer profiles of the request into the shared profile folder: the files under
// names the service gives (the entry's own file name, or the profile's name with its new
// number), then the entries of "profiles.lst" in one replace. 0, or a result < 0.
int apply_papers(checked_request *request) {
  if (request->papers.empty() && request->space_removals.empty()) return 0;
  prefs_class *model = request->model;
  const std::string short_name = model->get_configs()->get_config(request->papers_index)->short_name;
  const std::string path = profiles_list_path();
  cfg_file_lock lock(path.c_str());
  if (lock.result() != 0) return lock.result();
  ini_class list;
  int result = cfg_open_shared(&list, path.c_str(), "Quillverse_Profile_List", "requests", 1);
  if (result == 1) {
    result = list.create();
    if (result == 0) result = list.add_section("Quillverse_Profile_List");
  }
  if (result != 0) return result < 0 ? result : RES_BAD_DATA;
  for (const std::string &space : request->space_removals)
    if (list.find_section(space.c_str()) == 0) list.remove_section();
  for (const checked_request::paper_change &change : request->papers) {
    if (change.remove) {
      if (list.find_section(change.section.c_str()) != 0 || list.find_item("Config") != 0) continue;
      for (const char *p = list.first_param(); p; p = list.next_param())
        if (folded(p) == folded(short_name.c_str())) {
          list.remove_param();
          break;
        }
      list.find_section(change.section.c_str());
      list.find_item("Config");
      if (!list.first_param()) list.remove_section();
      continue;
    }
    std::string section = change.section, base;
    std::vector<std::string> installed{short_name};
    if (change.exists && list.find_section(section.c_str()) == 0) {
      const char *file = list.getitemstring("File");
      base = file ? file : "";
      installed = values_of(&list, "Config");
    }
    if (base.empty()) {
      // a new entry: the next number of the list and a file name of the service's
      section = "Profile" + std::to_string(model->profile_next_number(&list));
      char name[OS_PATH_SIZE];
      snprintf(name, sizeof name, "%s_%s", change.name.c_str(), section.c_str() + 7);
      prefs_class::profile_safe_name(name);
      base = name;
    }
    const std::string dir = config_dir() + "/";
    if (!change.qvd_file.empty()) {
      std::string bytes;
      int fd = open(change.qvd_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      char buf[65536];
      for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
      if (fd >= 0) close(fd);
      if (fd < 0 || !platform::shared_replace(dir + base + ".qvd", bytes)) return RES_WRITE_FAILED;
    }
    if (change.with_qvr) {
      // the file names and the printer the service gave, in the profile file too
      ini_class profile;
      result = profile.load(change.qvr.data(), static_cast<uint32_t>(change.qvr.size()), "requests (profile file)");
      if (result == 0 && profile.find_section("Color_Profile") == 0) {
        for (const char *item : {"File", "Config"}) {
          if (profile.find_item(item) == 0) profile.remove_item();
          profile.find_section("Color_Profile");
          profile_ini::put_text(&profile, item, item[0] == 'F' ? base.c_str() : short_name.c_str());
          profile.find_section("Color_Profile");
        }
        if (profile.find_item("ICCfilename") == 0 && profile.first_param() && profile.first_param()[0])
          profile.current_param()->set_text(base.c_str(), 0);
      }
      if (result == 0) result = cfg_replace_file(&profile, (dir + base + ".qvr").c_str(), 0);
      if (result != 0) return result;
    }
    if (list.find_section(section.c_str()) == 0) list.clear_section();
    else result = profile_ini::append_section(&list, section.c_str());
    for (const auto &v : change.values) {
      if (result != 0) break;
      if (v.first == "File" || v.first == "Config") continue;
      result = profile_ini::append_item(&list, v.first.c_str());
      for (const std::string &text : v.second)
        if (result == 0) result = list.add_string(text.c_str());
    }
    if (result == 0) result = profile_ini::put_text(&list, "File", base.c_str());
    if (result == 0) result = profile_ini::append_item(&list, "Config");
    for (const std::string &c : installed)
      if (result == 0) result = list.add_string(c.c_str());
    if (result != 0) return result;
  }
  return cfg_replace_file(&list, path.c_str(), 0);
}

// Makes every file the request changes (the owners, the colour space, the page sizes,
// the configurations) as staged new files, then puts them in place together: the reason
// of a failure, with every file as it was, or empty.
std::string apply_files(checked_request *request, platform::staged_files *staged) {
  prefs_class *model = request->model;
  owners_list owners;
  int result = owners.read() ? 0 : RES_BAD_DATA;
  for (const auto &c : request->owner_changes)
    if (result == 0) result = owners.set(c.first.c_str(), c.second);
  if (result == 0) result = owners.write();
  if (result != 0) return "the service cannot record the owners";
  // the page sizes first, as the administrator's program writes them: the colour space's
  // rescan of the printer's lists then reads them as staged
  if (request->with_pagesizes && (result = model->write_pagesizes()) != 0)
    return "the service cannot write the page sizes (result " + std::to_string(result) + ")";
  if (!request->profile_file.empty()) {
    result = model->add_colorspace(request->profile_file.c_str(), request->profile_name.c_str());
    if (result != 0) return "the service cannot add the colour profile (result " + std::to_string(result) + ")";
    // the account that imported it may remove it again: the newest entry of that name
    ini_class list;
    std::string added;
    int newest = -1;
    if (cfg_open_list(&list, profiles_list_path().c_str()) == 0 && list.get_file())
      for (const inisection *s = list.get_file()->first_section; s; s = s->next) {
        int n = s->name ? space_number(s->name) : -1;
        list.find_section(s->name);
        const char *name = list.getitemstring("Name");
        if (n > newest && name && request->profile_name == name) {
          newest = n;
          added = s->name;
        }
      }
    if (!added.empty() && (!owners.read() || owners.set(space_key(added).c_str(), request->client.account) != 0 ||
                           owners.write() != 0))
      return "the service cannot record the owner of the colour space";
  }
  result = apply_papers(request);
  if (result != 0) return "the service cannot write the printer profiles (result " + std::to_string(result) + ")";
  if (!request->papers.empty() || !request->space_removals.empty()) model->rescan_papers();
  result = request->with_pagesizes ? model->write_pagesizes_and_config() : model->write_config_file();
  if (result != 0) return "the service cannot write the configurations (result " + std::to_string(result) + ")";
  // the journal's tag: the id and the status sections, for a start that finds it done
  std::string tag = request->id;
  for (const auto &r : request->reply.records) tag += " " + r.short_name;
  std::string why;
  if (!staged->commit(journal_path(), tag, &why)) return "the service cannot put the files in place: " + why;
  return "";
}

// The printers follow the files in place; the status entry of each configuration gets
// the request's id with Ready or Failure, and the apply's journal goes.
void finish_request(prefs_class *model, const std::string &id, const std::vector<std::string> &short_names) {
  model->set_callback(installer_progress_callback, model);
  int result = model->update_printers();
  model->set_callback(nullptr, nullptr);
  log_line("requests: request " + id + " applied, the printers followed with result " + std::to_string(result));
  for (const std::string &short_name : short_names) {
    char message[1024];
    message[0] = 0;
    int progress = 0;
    int state = result == 0 ? model->get_status(short_name.c_str(), &progress, sizeof message, message) : 0;
    std::string why = result == 0 ? "" : "the printers could not be updated (result " + std::to_string(result) + ")";
    if (result == 0 && state != STATUS_READY) why = message[0] ? message : "the printer could not be installed";
    model->set_request_status(short_name.c_str(), id.c_str(), why.empty() ? STATUS_READY : STATUS_FAILURE, why.c_str());
  }
  platform::staged_journal_end(journal_path());
}

// One request: checked, answered, spooled, applied. With conn < 0 it comes from the
// spool and is answered to nobody.
void handle_request(int conn, const platform::pipe_client &client, const std::string &text) {
  checked_request request;
  request.client = client;
  std::string spooled, failed;
  {
    // every file the request changes, from its check on (a printer description) to its
    // apply, is staged: a refusal or a failed apply leaves them all as they were
    platform::staged_files staged(staged_folders());
    std::string why = check_request(text, &request);
    if (why.empty() && conn >= 0 && !spool_request(request, text, &spooled)) why = "the service cannot spool the request";
    if (!request.id.empty() && service_request_id_valid(request.id)) g_seen.insert(request.id);
    if (!why.empty()) {
      log_line("requests: refused a request of " + client.account + ": " + why);
      request.reply = service_reply();
      request.reply.reason = why;
      if (conn >= 0) platform::service_pipe_write(conn, service_reply_text(request.reply));
      return;
    }
    if (conn >= 0) platform::service_pipe_write(conn, service_reply_text(request.reply));
    failed = apply_files(&request, &staged);
  }
  if (!spooled.empty()) unlink(spooled.c_str());
  if (!failed.empty()) {
    log_line("requests: request " + request.id + " of " + client.account + " is not applied: " + failed);
    write_status(request.model, request, STATUS_FAILURE, failed);
    return;
  }
  std::vector<std::string> short_names;
  for (const auto &r : request.reply.records) short_names.push_back(r.short_name);
  finish_request(request.model, request.id, short_names);
}

// A journal left by a run that ended while it put a request's files in place: when not
// all of them were, every file is put back (the request, still spooled, is taken up
// again); when all were, the printers follow and the status gets the request's id.
void recover_journal() {
  std::string tag, why;
  switch (platform::staged_recover(journal_path(), &tag, &why)) {
    case platform::staged_journal::none:
      return;
    case platform::staged_journal::rolled_back:
      log_line("requests: the files of a request that an earlier run did not put in place are as they were");
      return;
    case platform::staged_journal::failed:
      log_line("requests: the journal of an earlier run cannot be taken up: " + why);
      return;
    case platform::staged_journal::rolled_forward:
      break;
  }
  std::vector<std::string> words;
  for (size_t at = 0; at < tag.size();) {
    size_t blank = tag.find(' ', at);
    if (blank == std::string::npos) blank = tag.size();
    if (blank > at) words.push_back(tag.substr(at, blank - at));
    at = blank + 1;
  }
  if (words.empty() || !service_request_id_valid(words[0])) {
    log_line("requests: the journal of an earlier run names no request");
    platform::staged_journal_end(journal_path());
    return;
  }
  const std::string id = words[0];
  words.erase(words.begin());
  g_seen.insert(id);
  const std::string dir = spool_dir();
  if (!dir.empty()) {
    unlink((dir + "/" + id + ".req").c_str());
    unlink((dir + "/" + id + ".icc").c_str());
  }
  log_line("requests: the files of request " + id + " were put in place by an earlier run; the printers follow");
  prefs_class model;
  int opened = model.open(1, 0, 0);
  if ((opened == 0 || opened == -12) && model.load_configfile() == 0) {
    configfile_class *configs = model.get_configs();
    for (int i = 0; i < configs->count - configs->temp_count; ++i) {
      config_class *c = configs->get_config(i);
      for (const std::string &w : words)
        if (c && w == c->short_name) c->changed = 1;
    }
  }
  finish_request(&model, id, words);
}

// The requests an earlier run accepted and did not finish: applied now, or refused with
// the status Failure.
void recover_spool() {
  const std::string dir = spool_dir();
  if (dir.empty()) return;
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() == 36 && n.compare(32, 4, ".req") == 0) names.push_back(n);
    }
    closedir(d);
  }
  for (const std::string &n : names) {
    const std::string path = dir + "/" + n;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::string body;
    if (fd >= 0) {
      char buf[65536];
      ssize_t got;
      while ((got = read(fd, buf, sizeof buf)) > 0 && body.size() <= SERVICE_REQUEST_LIMIT + 256) body.append(buf, got);
      close(fd);
    }
    size_t a = body.find('\n'), b = a == std::string::npos ? a : body.find('\n', a + 1);
    if (b != std::string::npos) {
      platform::pipe_client client;
      client.account = body.substr(0, a);
      client.admin = body.substr(a + 1, b - a - 1) == "1";
      log_line("requests: taking up the spooled request " + n);
      handle_request(-1, client, body.substr(b + 1));
    }
    unlink(path.c_str());
  }
}

// One connection: who sends, and the request (at most 1 MiB, within 5 s).
void read_request(int conn) {
  pending_request p{conn, {}, {}, false};
  bool known = platform::service_pipe_client_of(conn, &p.client);
  if (known) p.whole = platform::service_pipe_read(conn, &p.text, SERVICE_REQUEST_LIMIT, 5000);
  std::lock_guard<std::mutex> lock(g_mutex);
  --g_readers;
  if (known && !g_stopping) g_queue.push_back(std::move(p));
  else close(conn);
  g_cv.notify_all();
}

void accept_requests() {
  while (!g_stopping) {
    int conn = platform::service_pipe_accept(g_listen, 200);
    if (conn < 0) continue;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_readers >= k_max_readers) {
      close(conn);
      continue;
    }
    ++g_readers;
    std::thread(read_request, conn).detach();
  }
}

}  // namespace

bool requests_start() {
  recover_journal();
  recover_spool();
  g_listen = platform::service_pipe_listen(SERVICE_PIPE_NAME);
  if (g_listen < 0) {
    log_line("requests: the pipe " SERVICE_PIPE_NAME " cannot be served");
    return false;
  }
  g_stopping = false;
  g_acceptor = std::thread(accept_requests);
  return true;
}

void requests_serve(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(g_mutex);
  for (;;) {
    if (!g_cv.wait_until(lock, end, [] { return !g_queue.empty(); })) return;
    pending_request p = std::move(g_queue.front());
    g_queue.pop_front();
    lock.unlock();
    if (p.whole) {
      handle_request(p.conn, p.client, p.text);
    } else {
      // an oversized or cut request is answered, never applied
      service_reply refused;
      refused.reason = "the request is larger than 1 MiB or incomplete";
      platform::service_pipe_write(p.conn, service_reply_text(refused));
    }
    close(p.conn);
    lock.lock();
  }
}

void requests_stop() {
  if (g_listen < 0) return;
  g_stopping = true;
  if (g_acceptor.joinable()) g_acceptor.join();
  close(g_listen);
  g_listen = -1;
  // the readers end within their time-out; what they read is dropped unanswered
  std::unique_lock<std::mutex> lock(g_mutex);
  g_cv.wait(lock, [] { return g_readers == 0; });
  for (pending_request &p : g_queue) close(p.conn);
  g_queue.clear();
}

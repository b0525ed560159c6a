// The user-mode request to the background service: its id, its text and the answer.
#include "core/config/service_request.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include "core/config/prefs.h"
#include "core/os/core.h"
#include "core/os/ini.h"

std::string service_request_id() {
  unsigned char bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return "";
  static const char digits[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += digits[b >> 4];
    id += digits[b & 15];
  }
  return id;
}

bool service_request_id_valid(const std::string &id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

int ini_text(ini_class *ini, std::string *text) {
  text->clear();
  // the writer writes to a file: one in memory, never a name on disk
  int fd = memfd_create("ini_text", MFD_CLOEXEC);
  if (fd < 0) return RES_NO_MEMORY;
  char through[64];
  snprintf(through, sizeof through, "/proc/self/fd/%d", fd);
  int result = ini->write(through);
  if (result == 0) {
    char buf[65536];
    off_t at = 0;
    for (;;) {
      ssize_t n = pread(fd, buf, sizeof buf, at);
      if (n < 0) {
        result = RES_NO_FILE;
        break;
      }
      if (n == 0) break;
      text->append(buf, static_cast<size_t>(n));
      at += n;
    }
  }
  close(fd);
  return result;
}

namespace {

int add_ints(ini_class *ini, const char *key, std::initializer_list<int32_t> values) {
  int result = ini->add_item(key);
  for (int32_t v : values)
    if (result == 0) result = ini->add_int(v);
  return result;
}

// The user page sizes of the selected configuration's printer, after its record.
int add_pagesizes(prefs_class *prefs, ini_class *ini) {
  const config_class *c = prefs->get_configs()->get_config(prefs->get_selected_config());
  int result = ini->add_section(SERVICE_PAGESIZES_HEADER);
  if (result == 0) result = ini->add_item("Config");
  if (result == 0) result = ini->add_string(c->section);
  const description_record *r = prefs->get_record();
  for (int i = 0; i < r->pagesize_count && result == 0; ++i) {
    const pagesize_entry &e = r->pagesizes[i];
    if (e.custom != 2 && e.custom != 3) continue;
    char section[32];
    snprintf(section, sizeof section, "Size%d", e.number);
    result = ini->add_section(section);
    if (result == 0) result = ini->add_item("Name");
    if (result == 0) result = ini->add_string(e.label ? e.label : "");
    if (result == 0) result = add_ints(ini, "Size", {e.width, e.height});
    if (result == 0) result = add_ints(ini, "Margins", {e.margin_left, e.margin_right, e.margin_top, e.margin_bottom});
    if (result == 0) result = add_ints(ini, "Offset", {e.offset_x, e.offset_y});
    if (result == 0) result = add_ints(ini, "Scale", {e.scale_x, e.scale_y});
    if (result == 0) result = add_ints(ini, "CDMask", {e.cd_inner, e.cd_outer});
    if (result == 0) result = add_ints(ini, "BaseId", {e.base_id});
    if (result == 0) result = add_ints(ini, "Custom", {e.custom});
    if (result == 0) result = add_ints(ini, "Type", {e.type});
  }
  return result;
}

}  // namespace

int service_request_build(prefs_class *prefs, const std::string &id, std::string *text, int *records,
                          bool pagesizes) {
  *records = 0;
  configfile_class *configs = prefs ? prefs->get_configs() : nullptr;
  if (!configs || id.empty()) return RES_BAD_DATA;
  const int selected = prefs->get_selected_config();
  if (pagesizes) {
    // the sizes belong to the selected configuration, which goes with them
    if (selected < 0 || selected >= configs->count - configs->temp_count) return RES_BAD_DATA;
    config_class *working = prefs->get_working_config();
    working->changed = 1;
    int stored = configs->replace_config(selected, working, 1);
    if (stored != 0) return stored;
  }
  ini_class ini;
  int result = ini.create();
  if (result == 0) result = ini.add_section(SERVICE_REQUEST_HEADER);
  if (result == 0) result = ini.add_item("Id");
  if (result == 0) result = ini.add_string(id.c_str());
  std::unordered_set<std::string> held;
  for (int i = 0; i < configs->count - configs->temp_count && result == 0; ++i) {
    const config_class *r = configs->get_config(i);
    if (!r || r->temporary) continue;
    std::string folded = r->section;
    for (char &c : folded) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    held.insert(folded);
    if (!r->changed) continue;
    result = ini.add_section(r->section);
    if (result == 0) result = configs->write_admin_part(&ini, r);
    if (result == 0) result = configs->write_user_part(&ini, r);
    ++*records;
  }
  for (const std::string &section : configs->loaded_sections) {
    if (result != 0) break;
    if (held.count(section)) continue;
    result = ini.add_section(section.c_str());
    if (result == 0) result = ini.add_item("Delete");
    if (result == 0) result = ini.add_int(1);
    ++*records;
  }
  if (result == 0 && pagesizes) result = add_pagesizes(prefs, &ini);
  if (result == 0) result = ini_text(&ini, text);
  return result;
}

std::string service_reply_text(const service_reply &reply) {
  std::string text = reply.accepted ? "accepted\n" : "refused\n";
  if (!reply.accepted) return text + reply.reason;
  for (const auto &r : reply.records) text += r.section + "=" + r.short_name + "=" + r.stored_section + "\n";
  return text;
}

bool service_reply_parse(const std::string &text, service_reply *reply) {
  *reply = service_reply();
  size_t cut = text.find('\n');
  if (cut == std::string::npos) return false;
  const std::string head = text.substr(0, cut);
  if (head == "refused") {
    reply->reason = text.substr(cut + 1);
    return true;
  }
  if (head != "accepted") return false;
  reply->accepted = true;
  for (size_t at = cut + 1; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;
    const std::string line = text.substr(at, end - at);
    size_t eq = line.find('='), eq2 = eq == std::string::npos ? eq : line.find('=', eq + 1);
    if (eq == std::string::npos || eq == 0 || eq2 == std::string::npos) return false;
    reply->records.push_back({line.substr(0, eq), line.substr(eq + 1, eq2 - eq - 1), line.substr(eq2 + 1)});
    at = end + 1;
  }
  return true;
}

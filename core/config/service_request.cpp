// The user-mode request to the background service: its id, its text and the answer.
#include "core/config/service_request.h"

#include <cstdio>
#include <cstring>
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

int service_request_build(prefs_class *prefs, const std::string &id, std::string *text, int *records) {
  *records = 0;
  configfile_class *configs = prefs ? prefs->get_configs() : nullptr;
  if (!configs || id.empty()) return RES_BAD_DATA;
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

// The user-mode request to the background service: its id, its text and the answer.
#include "core/config/service_request.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include "core/config/prefs.h"
#include "core/config/profile_stage.h"
#include "core/config/status.h"
#include "core/os/core.h"
#include "core/os/ini.h"

// Builds the text that carries configuration changes to the service, and takes apart that text and
// the service's answer. service_request_build collects the records, page sizes and profile entries
// as one ini list, ini_text turns it into a string, and raw file bytes follow behind counted
// marker lines. service_request_split separates the list from those bytes again, and
// service_reply_text and service_reply_parse are a matching pair for the answer. The id made here
// is 16 random bytes as 32 lower-case hex digits, or empty when they can't be had, which
// service_request_build refuses.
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

// Accepts exactly the form service_request_id makes. Its empty failure value and upper-case digits
// are refused, as is any separator or line break.
bool service_request_id_valid(const std::string &id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

int ini_text(ini_class *ini, std::string *text) {
  // Cleared first, so a failed write leaves the text empty. A failed read may leave the part read
  // so far, so the result has to be checked.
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
      // Reads at its own offset, so the descriptor's position plays no part. Zero bytes mean the
      // end, and both ways out of the loop reach the close below.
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
  // The first failure is kept and the remaining values are skipped, so callers need to test only
  // the one result.
  for (int32_t v : values)
    if (result == 0) result = ini->add_int(v);
  return result;
}

// The user page sizes of the selected configuration's printer, after its record.
int add_pagesizes(prefs_class *prefs, ini_class *ini) {
  // The configuration is used without a null check: service_request_build has tested the selected
  // index before it calls this.
  const config_class *c = prefs->get_configs()->get_config(prefs->get_selected_config());
  int result = ini->add_section(SERVICE_PAGESIZES_HEADER);
  if (result == 0) result = ini->add_item("Config");
  if (result == 0) result = ini->add_string(c->section);
  const description_record *r = prefs->get_record();
  for (int i = 0; i < r->pagesize_count && result == 0; ++i) {
    const pagesize_entry &e = r->pagesizes[i];
    // The same test for user sizes as in merge_media. Sizes from the description are left out.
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

// the items and values of a section, for comparing two lists
std::string section_text(const inisection *s) {
  // Puts a separator byte before each value and a line break after each item, so that the values
  // "1" and "23" differ from "12" and "3". The order of items counts, the section's own name does
  // not, and a null section gives an empty text.
  std::string text;
  for (const iniitem *it = s ? s->first_item : nullptr; it; it = it->next) {
    text += it->name ? it->name : "";
    for (const iniparam *p = it->first_param; p; p = p->next) text += std::string("\x1f") + (p->text ? p->text : "");
    text += '\n';
  }
  return text;
}

// Null when the list has no file or no such section. section_text, names_config and text_of all
// accept that null.
const inisection *section_of(ini_class &ini, const char *name) {
  return ini.get_file() && ini.find_section(name) == 0 ? ini.current_section() : nullptr;
}

// An entry may serve several configurations, through more than one Config item or several values
// in one. Any value that matches is enough, and its case is ignored.
bool names_config(const inisection *s, const char *short_name) {
  for (const iniitem *it = s ? s->first_item : nullptr; it; it = it->next) {
    if (!it->name || strcmp(it->name, "Config") != 0) continue;
    for (const iniparam *p = it->first_param; p; p = p->next)
      if (p->text && strcasecmp(p->text, short_name) == 0) return true;
  }
  return false;
}

// At least one digit must follow: "Profile12" passes, "Profile" and "Profile1a" do not.
bool is_entry_name(const char *name) {
  if (!name || strncmp(name, "Profile", 7) != 0 || !name[7]) return false;
  for (const char *p = name + 7; *p; ++p)
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

// "RGB<number>" or "CMYK<number>" of a user colour space
bool is_space_name(const char *name) {
  if (!name) return false;
  const char *digits = strncmp(name, "RGB", 3) == 0 ? name + 3 : strncmp(name, "CMYK", 4) == 0 ? name + 4 : nullptr;
  if (!digits || !*digits) return false;
  for (const char *p = digits; *p; ++p)
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

const char *text_of(const inisection *s, const char *item) {
  for (const iniitem *it = s ? s->first_item : nullptr; it; it = it->next)
    if (it->name && strcmp(it->name, item) == 0) return it->first_param ? it->first_param->text : nullptr;
  return nullptr;
}

// The staged printer profiles of the selected configuration (see the header), with the
// files of the entries that differ in *files. *count counts the entries.
int add_papers(prefs_class *prefs, ini_class *ini, std::vector<service_file> *files, int *count) {
  *count = 0;
  // Sends the difference between the staged list and the list as opened: changed or new entries in
  // full, with their files, and removed ones as a section with a Remove item. Entries of other
  // configurations are passed over.
  const std::vector<profile_stage_file> changes = profile_stage_changes();
  const config_class *c = prefs->get_configs()->get_config(prefs->get_selected_config());
  if (!c) return RES_BAD_DATA;
  ini_class staged, shared;
  char path[OS_PATH_SIZE];
  profile_stage_read_path("profiles.lst", path);
  int result = cfg_open_list(&staged, path);
  // Taken as nothing to send, which is a success with a count of 0.
  if (result == 1) return 0;
  if (result != 0) return result;
  // against the list as the stage found it: what others changed since is not undone
  char opened[OS_PATH_SIZE];
  profile_stage_opened_list(opened);
  // Only a negative result fails. The code below tests for the file, so with no opened list all
  // the staged entries of this configuration count as new.
  if (cfg_open_list(&shared, opened) < 0) return RES_NO_FILE;
  result = ini->add_section(SERVICE_PAPERS_HEADER);
  if (result == 0) result = ini->add_item("Config");
  if (result == 0) result = ini->add_string(c->section);
  for (const inisection *s = staged.get_file()->first_section; s && result == 0; s = s->next) {
    if (!is_entry_name(s->name) || !names_config(s, c->short_name)) continue;
    std::vector<service_file> own;
    char base[OS_PATH_SIZE];
    g_support->safe_strcpy(base, text_of(s, "File") ? text_of(s, "File") : "", sizeof base);
    // The entry's File value gets the same cleaning before it is compared with the staged file
    // names. An empty one matches no file.
    prefs_class::profile_safe_name(base);
    for (const char *extension : {".qvr", ".qvd"})
      for (const profile_stage_file &f : changes)
        if (base[0] && f.name == std::string(base) + extension) own.push_back({std::string(s->name) + extension, f.bytes});
    const inisection *before = section_of(shared, s->name);
    // An entry with equal text is still sent when one of its files was staged, since the text
    // alone does not show new file contents.
    if (own.empty() && before && section_text(before) == section_text(s)) continue;
    result = cfg_copy_section(ini, s);
    for (service_file &f : own) files->push_back(std::move(f));
    ++*count;
  }
  for (const inisection *s = shared.get_file() ? shared.get_file()->first_section : nullptr; s && result == 0; s = s->next) {
    if (!is_entry_name(s->name) || !names_config(s, c->short_name)) continue;
    // Covers both an entry that is gone from the staged list and one that remains but no longer
    // names this configuration.
    if (names_config(section_of(staged, s->name), c->short_name)) continue;
    result = ini->add_section(s->name);
    if (result == 0) result = ini->add_item("Remove");
    if (result == 0) result = ini->add_int(1);
    ++*count;
  }
  // the colour spaces removed from the list
  for (const inisection *s = shared.get_file() ? shared.get_file()->first_section : nullptr; s && result == 0; s = s->next) {
    // Colour spaces are not tied to a configuration, so the whole list is compared, and only
    // removals are sent.
    if (!is_space_name(s->name) || section_of(staged, s->name)) continue;
    result = ini->add_section(s->name);
    if (result == 0) result = ini->add_item("Remove");
    if (result == 0) result = ini->add_int(1);
    ++*count;
  }
  return result;
}

}  // namespace

// Returns 0 with the request in *text, or an error code. *records counts only written and deleted
// configuration records, not sizes or profile entries. The call also changes state: the working
// configuration may be stored in the list, and stays there if a later step fails.
int service_request_build(prefs_class *prefs, const std::string &id, std::string *text, int *records,
                          bool pagesizes, const service_profile *profile) {
  *records = 0;
  configfile_class *configs = prefs ? prefs->get_configs() : nullptr;
  if (!configs || id.empty()) return RES_BAD_DATA;
  const int selected = prefs->get_selected_config();
  // the printer profiles the account's stage holds for the selected configuration
  std::vector<service_file> files;
  int entries = 0;
  ini_class papers;
  // Indexes below count less temp_count are valid here: with 5 configurations and 2 temporary
  // ones, 0 to 2.
  if (profile_stage_active() && selected >= 0 && selected < configs->count - configs->temp_count) {
    // Built in a list of its own, because the number of entries decides below whether the working
    // configuration must be stored first. A failure here leaves the configurations as they were.
    int made = papers.create();
    if (made == 0) made = add_papers(prefs, &papers, &files, &entries);
    if (made != 0) return made;
  }
  if (pagesizes || profile || entries) {
    // the sizes and the profile belong to the selected configuration, which goes with them
    if (selected < 0 || selected >= configs->count - configs->temp_count) return RES_BAD_DATA;
    config_class *working = prefs->get_working_config();
    // Marked before it is stored, since the loop below writes only records with this mark and the
    // sizes or profile refer to that record.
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
    // Noted before the test for changes: an unchanged record left out of this set would be sent as
    // deleted in the next loop. That loop compares exactly, so loaded_sections has to hold
    // lower-case names.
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
  if (result == 0 && profile) {
    const config_class *c = configs->get_config(selected);
    result = ini.add_section(SERVICE_PROFILE_HEADER);
    if (result == 0) result = ini.add_item("Config");
    if (result == 0) result = ini.add_string(c->section);
    if (result == 0) result = ini.add_item("Name");
    if (result == 0) result = ini.add_string(profile->name.c_str());
  }
  if (result == 0 && entries)
    for (const inisection *s = papers.get_file()->first_section; s && result == 0; s = s->next)
      result = cfg_copy_section(&ini, s);
  if (result == 0) result = ini_text(&ini, text);
  // service_request_split looks for a marker only after a line break, so the list must end with
  // one before the first block.
  if (result == 0 && (profile || !files.empty()) && !text->empty() && text->back() != '\n') *text += "\r\n";
  if (result == 0 && profile)
    *text += SERVICE_PROFILE_DATA " " + std::to_string(profile->bytes.size()) + "\n" + profile->bytes;
  // Blocks follow each other without a separator. The byte count alone ends one, so the contents
  // may hold line breaks or even a marker.
  for (const service_file &f : files)
    if (result == 0) *text += SERVICE_FILE_DATA " " + f.name + " " + std::to_string(f.bytes.size()) + "\n" + f.bytes;
  return result;
}

bool service_request_split(const std::string &request, std::string *text, std::string *bytes, bool *with_bytes,
                           std::vector<service_file> *files) {
  static const std::string profile_marker = "\n" SERVICE_PROFILE_DATA " ", file_marker = "\n" SERVICE_FILE_DATA " ";
  bytes->clear();
  if (files) files->clear();
  // npos is the largest size_t, so the minimum gives the marker that is present, or npos when
  // neither is. The text then keeps the line break in front of the marker.
  size_t at = std::min(request.find(profile_marker), request.find(file_marker));
  *with_bytes = false;
  if (at == std::string::npos) {
    *text = request;
    return true;
  }
  *text = request.substr(0, at + 1);
  // the blocks, one after another to the end: "<marker> [<name> ]<count>\n<bytes>"
  for (size_t next = at + 1; next < request.size();) {
    size_t end = request.find('\n', next);
    // Returns false for the whole request on any malformed block. Blocks already read stay in the
    // outputs, which therefore count only after true.
    if (end == std::string::npos || end - next > 200) return false;
    const std::string line = request.substr(next, end - next);
    const size_t space = line.rfind(' ');
    // The last space splits off the count, so a name may contain spaces. At most 8 digits keep the
    // count at 99999999 or less, and it can't overflow.
    if (space == std::string::npos || space + 1 == line.size() || line.size() - space - 1 > 8) return false;
    size_t count = 0;
    for (size_t i = space + 1; i < line.size(); ++i) {
      if (!isdigit(static_cast<unsigned char>(line[i]))) return false;
      count = count * 10 + static_cast<size_t>(line[i] - '0');
    }
    // Compared with what remains rather than added to the position. A body that ends exactly with
    // the request is accepted.
    if (request.size() - end - 1 < count) return false;
    const std::string head = line.substr(0, space), body = request.substr(end + 1, count);
    // A second profile block fails this test and is refused below, as are file blocks when the
    // caller passes no files vector. with_bytes tells an empty profile from none.
    if (head == SERVICE_PROFILE_DATA && !*with_bytes) {
      *with_bytes = true;
      *bytes = body;
    } else if (head.rfind(SERVICE_FILE_DATA " ", 0) == 0 && files) {
      files->push_back({head.substr(strlen(SERVICE_FILE_DATA) + 1), body});
    } else {
      return false;
    }
    next = end + 1 + count;
  }
  return true;
}

// Writes the verdict on the first line. A refusal is followed by the reason as it stands, an
// acceptance by one "section=short name=stored section" line per record.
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
    // The reason is all the rest, so it may span several lines or be empty.
    reply->reason = text.substr(cut + 1);
    return true;
  }
  if (head != "accepted") return false;
  reply->accepted = true;
  for (size_t at = cut + 1; at < text.size();) {
    size_t end = text.find('\n', at);
    // Each record line needs its closing line break, so a reply cut off within a line is refused.
    // accepted is already set by then, so callers must go by the result.
    if (end == std::string::npos) return false;
    const std::string line = text.substr(at, end - at);
    size_t eq = line.find('='), eq2 = eq == std::string::npos ? eq : line.find('=', eq + 1);
    // The first two equals signs divide the line: "a=b=c=d" gives "a", "b" and "c=d". The section
    // can't be empty, but the other two parts can.
    if (eq == std::string::npos || eq == 0 || eq2 == std::string::npos) return false;
    reply->records.push_back({line.substr(0, eq), line.substr(eq + 1, eq2 - eq - 1), line.substr(eq2 + 1)});
    at = end + 1;
  }
  return true;
}

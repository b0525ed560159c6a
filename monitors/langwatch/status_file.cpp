// The printer status file "<ConfigDir>\status\printer%04d.sta" that the Mosaicor's print
// monitor reads. It is written whole into a new file beside it and renamed over the old
// one, so a reader in another process meets the old or the new file, never a torn one.
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/os/os_class.h"
#include "monitors/langwatch/status_road.h"

namespace {

void add_text(langwatch::ini_class &doc, const char *key, const char *value) {
  doc.add_item(key);
  doc.add_string(value);
}

void add_number(langwatch::ini_class &doc, const char *key, long value) {
  doc.add_item(key);
  doc.add_int(value);
}

// All words become values of the one item; with a count of 0 the item gets none.
void add_words(langwatch::ini_class &doc, const char *key, const char *const *words, int count) {
  doc.add_item(key);
  for (int i = 0; i < count; ++i) doc.add_string(words[i]);
}

// Takes at most 16 bytes, as each fills three of the 48 hexadecimal columns. A shorter last line
// is padded, so the text part starts in the same column: 3 bytes give 9 characters and 39 spaces.
std::string data_line(const unsigned char *p, size_t n) {
  std::string hex, text;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x ", p[i]);
    hex += b;
    // Bytes outside printable ASCII become dots, so no control character or line break gets into
    // the status file.
    text += p[i] >= 32 && p[i] <= 126 ? static_cast<char>(p[i]) : '.';
  }
  hex.resize(48, ' ');
  return hex + text;
}

int build(IniPort *port, langwatch::ini_class &doc) {
  if (doc.create() != 0) return -2;
  doc.add_section("Orvantis_Printer_Status");
  add_text(doc, "Version", "V010a");
  doc.add_section("Status");
  add_text(doc, "PrinterName", port->printer_name);
  add_text(doc, "DeviceID", port->device_id);
  SYSTEMTIME t;
  GetLocalTime(&t);
  char when[64];
  snprintf(when, sizeof when, "%02d-%02d-%04d %02d:%02d:%02d", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute,
           t.wSecond);
  add_text(doc, "TimeStamp", when);
  // Room for the ten words of the StatusBits table below. A longer table needs a longer array, as
  // the loops do not check the bound.
  const char *words[12];
  int n = 0;
  DWORD ps = port->port_status;
  if (ps & 0x20) words[n++] = "Paperout";
  // Bits 0x10 and 0x08 report a fault by being clear, 0x20 by being set. A status of 0x30 gives
  // Paperout and Error; "None" needs exactly 0x18.
  if (!(ps & 0x10)) words[n++] = "Noselect";
  if (!(ps & 0x08)) words[n++] = "Error";
  if (ps == 0x18) words[n++] = "None";
  add_words(doc, "PortStatus", words, n);
  const status_road *road = port->road;
  // Null when no record has been received. The Messages and Ink sections are then still added, but
  // without items, and StatusBits is left out.
  const langwatch::printer_status *r = road && road->has_record ? &road->record : nullptr;
  if (r) {
    // a jam has its own bit: not every error that needs the user is a paper jam
    static const struct {
      uint32_t bit;
      const char *word;
    } k_words[] = {{0x40, "Disconnected"}, {0x2, "Inkout"},     {0x8, "Error"},     {0x200, "Paperjam"},
                   {0x80, "CD_Error"},     {0x10, "Coveropen"}, {0x1, "Paperout"},  {0x20, "Inkwarn"},
                   {0x4, "Printing"},      {0x100, "Canceling"}};
    n = 0;
    for (const auto &w : k_words)
      if (r->bits & w.bit) words[n++] = w.word;
    if (!r->bits) words[n++] = "None";
    add_words(doc, "StatusBits", words, n);
  }
  doc.add_section("Job");
  // The job list may change in other threads, so the first job is read under the monitor lock.
  // write_status_file already holds the port's status file lock here, so code that needs both must
  // take them in the same order or risk a deadlock.
  monitor_lock_enter();
  if (const IniJob *job = port->jobs) {
    add_text(doc, "JobName", job->document);
    add_number(doc, "JobId", static_cast<long>(job->job_id));
    add_text(doc, "UserName", job->user);
    // The total is the sum of both counters: a size of 3000 with 1000 written is shown as Size
    // 4000 and Printed 1000.
    add_number(doc, "Size", static_cast<long>(job->size + job->written));
    add_number(doc, "Printed", static_cast<long>(job->written));
  } else {
    add_number(doc, "LastJobId", static_cast<long>(port->last_job));
  }
  monitor_lock_leave();
  // A page below 1, such as the -1 that clear_status sets, means none is known and adds no item.
  if (r && r->page >= 1) add_number(doc, "CurrentPage", r->page);
  doc.add_section("Messages");
  if (r)
    for (int i = 0; i < langwatch::k_message_slots; ++i)
      if (r->messages[i][0]) {
        char key[32];
        // The key keeps the slot number, so an error alone appears as Message3 and not as
        // Message0.
        snprintf(key, sizeof key, "Message%d", i);
        char text[langwatch::k_message_size];
        memcpy(text, r->messages[i], sizeof text);
        // The whole slot is copied and then ended by force, so a message that lacks its NUL cannot
        // be read past the slot.
        text[sizeof text - 1] = 0;
        add_text(doc, key, text);
      }
  doc.add_section("Ink");
  if (r)
    for (int i = 0; i < langwatch::k_ink_pairs && r->inks[2 * i] >= 0; ++i)
      add_number(doc, langwatch::ink_key(r->inks[2 * i]), r->inks[2 * i + 1]);
  if (port->last_reply && port->printer_type != 4) {
    doc.add_section("Data");
    // At most the first 1024 bytes are shown, which is 64 lines of the dump.
    DWORD len = std::min<DWORD>(port->last_reply_length, 1024);
    if (port->printer_type == 3) {
      std::string text(reinterpret_cast<const char *>(port->last_reply), len);
      // c_str() ends the text at the first NUL, so anything after it in the reply is left out.
      add_text(doc, "PJL", text.c_str());
    } else {
      for (DWORD off = 0; off < len; off += 16) {
        char key[16];
        // The key is the offset in hexadecimal: D000, D010, D020 and so on.
        snprintf(key, sizeof key, "D%03x", static_cast<unsigned>(off));
        add_text(doc, key, data_line(port->last_reply + off, std::min<DWORD>(16, len - off)).c_str());
      }
    }
  }
  return 0;
}

}  // namespace

namespace {

// Grants the Everyone group read access to the file, beside what it inherits.
int win_grant_file_permissions(const char *path) {
  WCHAR wide[520];
  // The count includes the final NUL because the length is given as -1. A path that does not
  // convert or does not fit gives 0, and the file's access is left alone.
  if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 520) <= 0) return 1;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
    langwatch_log_printf("win_grant_file_permissions::AllocateAndInitializeSid (Everyone) failed %d\n",
                         static_cast<int>(GetLastError()));
    return 1;
  }
  PACL old_acl = nullptr, new_acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  int result = 0;
  // The present list is read first so that the new entry can be merged into it; writing a list
  // with one entry would remove the others. old_acl points into descriptor, so descriptor must
  // live until the merge is done, and old_acl is not freed by itself.
  DWORD rc = GetNamedSecurityInfoW(wide, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old_acl,
                                   nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) {
    langwatch_log_printf("win_grant_file_permissions::GetSecurityInfo failed %d\n", static_cast<int>(rc));
    result = 1;
  } else {
    EXPLICIT_ACCESS_W access;
    memset(&access, 0, sizeof access);
    access.grfAccessPermissions = GENERIC_READ;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    // With TRUSTEE_IS_SID the name member carries the SID pointer instead of a string, hence the
    // cast.
    access.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    rc = SetEntriesInAclW(1, &access, old_acl, &new_acl);
    if (rc != ERROR_SUCCESS) {
      langwatch_log_printf("win_grant_file_permissions::SetEntriesInAcl failed %d\n", static_cast<int>(rc));
      result = 1;
    } else if ((rc = SetNamedSecurityInfoW(wide, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, new_acl,
                                           nullptr)) != ERROR_SUCCESS) {
      langwatch_log_printf("win_grant_file_permissions::SetSecurityInfo failed %d\n", static_cast<int>(rc));
      result = 1;
    }
  }
  // Reached on success and on failure alike. The pointers start as null, so only what was really
  // allocated is freed; the SID has its own release call.
  if (new_acl) LocalFree(new_acl);
  if (descriptor) LocalFree(descriptor);
  FreeSid(everyone);
  return result;
}

}  // namespace

// The buffer must hold 260 bytes. On failure it is an empty string and the result is -3.
int status_file_name(IniPort *port, char *buffer) {
  char dir[260];
  if (get_settings_directory(dir) != 0) {
    buffer[0] = 0;
    return -3;
  }
  dir[259] = 0;
  std::string path = std::string(dir) + "/status/printer";
  char number[16];
  if (port->instance >= 0) {
    // Instance 7 gives "printer0007.sta". Larger numbers simply take more digits, and the buffer
    // holds the largest int.
    snprintf(number, sizeof number, "%04d.sta", port->instance);
    path += number;
  } else {
    // a port without an instance number has a file of its own, named by its port
    std::string own = "_";
    for (const WCHAR *c = port->port_name; c && *c; ++c)
      own += (*c < 128 && isalnum(static_cast<int>(*c))) ? static_cast<char>(*c) : '-';
    path += own + ".sta";
  }
  // a longer path would name another file
  if (path.size() > 259) {
    buffer[0] = 0;
    return -3;
  }
  memcpy(buffer, path.c_str(), path.size() + 1);
  return 0;
}

int write_status_file(IniPort *port) {
  // Held until the file is in place, so threads writing the same port take turns. Every return
  // below must leave it first.
  EnterCriticalSection(&port->status_file_lock);
  char path[260];
  if (status_file_name(port, path) != 0) {
    langwatch_port_log(port, "status_file_name: settings directory not found\n");
    LeaveCriticalSection(&port->status_file_lock);
    return -3;
  }
  // The nothrow form gives null instead of an exception, which would leave the function with the
  // lock still held.
  auto *doc = new (std::nothrow) langwatch::ini_class;
  if (!doc || build(port, *doc) != 0) {
    langwatch_port_log(port, "write_status_file: out of memory\n");
    delete doc;
    LeaveCriticalSection(&port->status_file_lock);
    return -2;
  }
  // unique to this writer: another process may write the same port's file at once
  static std::atomic<unsigned> turn{0};
  std::string fresh = std::string(path) + "." + std::to_string(getpid()) + "_" + std::to_string(++turn) + ".new";
  // a failed grant leaves the file with its inherited access
  if (doc->write(fresh.c_str()) != 0 || (win_grant_file_permissions(fresh.c_str()), rename(fresh.c_str(), path) != 0)) {
    langwatch_port_log(port, "could not write status file '%s' GLE=%d\n", path, errno);
    // Removes the partial or unmoved new file, as its name is not used again. The failure is only
    // logged: the function still returns 0, and an earlier status file stays in place.
    remove(fresh.c_str());
  }
  delete doc;
  LeaveCriticalSection(&port->status_file_lock);
  return 0;
}

void delete_status_file(IniPort *port) {
  char path[260];
  if (status_file_name(port, path) != 0) return;
  // A file that does not exist is the wanted result already, so ENOENT is not logged.
  if (remove(path) != 0 && errno != ENOENT)
    langwatch_port_log(port, "could not delete status file '%s' error %d\n", path, errno);
}

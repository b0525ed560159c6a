// The OS layer object: construction defaults, start-up, directories and "system.cfg".
#include "core/os/os_class.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/os/core.h"
#include "platform/shared_file.h"
#include "platform/win32.h"

// The size of dst is not passed, so each destination must hold OS_PATH_SIZE bytes. A longer source
// is cut without notice, and null is taken as an empty text. The two must not overlap.
static void copy_path(char *dst, const char *src) {
  if (!src) src = "";
  size_t n = strlen(src);
  if (n > OS_PATH_SIZE - 1) n = OS_PATH_SIZE - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

// All three kinds of output start switched on, so messages are written even before init. The
// values of unit and accurate_screens stand when "system.cfg" does not set them.
os_class::os_class()
    : log_stream(nullptr),
      log_stream_flag(0),
      fatal_switch(1),
      error_switch(1),
      log_switch(1),
      user_mode(0),
      unit(0),
      accurate_screens(1),
      use_language(0) {
  help_browser[0] = 0;
  data_dir[0] = 0;
  program_dir[0] = 0;
  manual_dir[0] = 0;
  strcpy(language, "en");
}

os_class::~os_class() {}

int os_class::init(const char *install_dir) {
  win_srand(static_cast<unsigned>(time(nullptr)));
  // A given directory serves as data, program and manual directory alike. The language is then
  // "en" and "system.cfg" is not read.
  if (install_dir) {
    strcpy(language, "en");
    copy_path(data_dir, install_dir);
    copy_path(program_dir, install_dir);
    copy_path(manual_dir, install_dir);
    return 0;
  }
  get_language_string(language);
  char dir[OS_PATH_SIZE];
  // When this fails the three directories stay as they were, and init still returns 0.
  if (get_orvantis_directory(dir) == 0) {
    copy_path(data_dir, dir);
    copy_path(program_dir, dir);
    copy_path(manual_dir, dir);
  }
  read_system_cfg();
  return 0;
}

void os_class::read_system_cfg() {
  char path[OS_PATH_SIZE];
  if (get_settings_directory(path) != 0) return;
  append_path(path, "system.cfg");
  FILE *f = fopen(path, "rb");
  if (!f) return;
  char line[260];
  // Lines are read in pieces of at most 259 characters; a key counts only at the
  // start of a piece, as the file has always been read.
  while (fgets(line, sizeof line, f)) {
    int value;
    if (strncmp(line, "QV_UNIT=", 8) == 0) {
      // A value that is not a number leaves the setting alone: "QV_UNIT=abc" keeps the present
      // unit. The 8 is the length of the key with its '='.
      if (sscanf(line + 8, "%d", &value) == 1) unit = static_cast<int16_t>(value);
    } else if (strncmp(line, "QV_ACCURATESCREENS=", 19) == 0) {
      if (sscanf(line + 19, "%d", &value) == 1) accurate_screens = value;
    }
  }
  fclose(f);
}

// The whole file is written anew beside the old one and takes its place in one step, so a
// failed write leaves the old file as it was. It is the administrators' file: every
// account reads it, none is given the right to write it.
int os_class::write_system_config() {
  char path[OS_PATH_SIZE];
  if (get_settings_directory(path) != 0) return RES_NO_FILE;
  append_path(path, "system.cfg");
  char text[96];
  // These two keys become the whole file, so other lines of the old one are not carried over. The
  // longest text has fewer than 60 characters and fits the 96 bytes.
  snprintf(text, sizeof text, "QV_UNIT=%d\nQV_ACCURATESCREENS=%d\n", static_cast<int>(unit), accurate_screens);
  if (!platform::shared_replace(path, text, 0644)) {
    errormessage("os_class::write_system_config: could not write system.cfg");
    return RES_NO_FILE;
  }
  return 0;
}

void os_class::set_use_language(int on) { use_language = on; }
// The stored language shows only while use_language is set, so set_language alone changes nothing
// here.
const char *os_class::get_language() { return use_language ? language : "en"; }

int os_class::get_config_dir(char *buffer) { return get_settings_directory(buffer); }
int os_class::get_log_dir(char *buffer) { return get_log_directory(buffer); }
int os_class::get_temp_dir(char *buffer) { return get_temp_directory(buffer); }
void os_class::get_data_dir(char *buffer) { copy_path(buffer, data_dir); }
void os_class::get_program_dir(char *buffer) { copy_path(buffer, program_dir); }
const char *os_class::get_manual_dir() { return manual_dir; }

// Joins in place; path must hold OS_PATH_SIZE bytes. A separator is added unless the path already
// ends in one, so an empty path also gets one in front of the name.
void os_class::append_path(char *path, const char *name) {
  size_t n = strlen(path);
  if (n == 0 || path[n - 1] != OS_PATH_SEP) {
    // No room for a separator and the final zero: the path stays unchanged, and the caller is not
    // told.
    if (n + 1 >= OS_PATH_SIZE) return;
    path[n++] = OS_PATH_SEP;
    path[n] = 0;
  }
  size_t add = strlen(name);
  // Cuts the name to the room left, so the result always ends within the buffer.
  if (n + add > OS_PATH_SIZE - 1) add = OS_PATH_SIZE - 1 - n;
  memcpy(path + n, name, add);
  path[n + add] = 0;
}

void os_class::get_oem_dir(char *buffer) {
  if (get_settings_directory(buffer) != 0) buffer[0] = 0;
  append_path(buffer, "oem");
}

void os_class::get_config_file(char *buffer, const char *name) {
  // A name with a separator is taken as a finished path. A bare name goes below the settings
  // directory, or stays bare, and so relative to the working directory, when there is none.
  if (strchr(name, OS_PATH_SEP)) {
    copy_path(buffer, name);
    return;
  }
  if (get_settings_directory(buffer) != 0) {
    copy_path(buffer, name);
    return;
  }
  append_path(buffer, name);
}

// The leading :: picks the free function of the same name; without it the method would call
// itself.
int os_class::get_rendering_threads() { return ::get_rendering_threads(); }
int os_class::get_warn_rgb_cmyk_mismatch() { return ::get_warn_rgb_cmyk_mismatch(); }
int os_class::get_accurate_screens() { return accurate_screens; }
int os_class::is_user_mode() { return user_mode; }
// An administrator installs the queues himself: user mode is only for the others.
void os_class::set_user_mode(int on) {
  // Switching off always works. Switching on has no effect for an administrator and leaves the
  // present value.
  if (!on) user_mode = 0;
  else if (!is_admin()) user_mode = 1;
}
int16_t os_class::get_unit() { return unit; }
void os_class::set_unit(int16_t u) { unit = u; }
const char *os_class::get_help_browser() { return help_browser; }
void os_class::set_help_browser(const char *command) { copy_path(help_browser, command); }
// Null stores an empty code, not "en".
void os_class::set_language(const char *code) { copy_path(language, code ? code : ""); }
void os_class::set_locale_name(const char *name) { copy_path(locale_name, name ? name : ""); }
const char *os_class::get_user_name() { return "nouser"; }

int os_class::is_admin() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  BOOL member = FALSE;
  // Builds the identifier of the built-in Administrators group from two parts; the remaining zeros
  // fill unused places. If that fails, the account counts as no administrator.
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &admins))
    return 0;
  // A null token means the caller's own. A failed check also counts as not a member, and the
  // identifier is released either way.
  if (!CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
  FreeSid(admins);
  return member ? 1 : 0;
}

// The product's registry values and their per-process caches.
#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os/os_class.h"
#include "platform/win32.h"

namespace {

const char kProductKey[] = "SOFTWARE\\Kalmoor\\Orvantis";

// In these caches an empty text means not read yet. A value, once read, is kept until
// os_reset_registry_caches, so later changes in the registry are not noticed before that.
char cache_install[OS_PATH_SIZE];
char cache_config[OS_PATH_SIZE];
char cache_log[OS_PATH_SIZE];
char cache_temp[OS_PATH_SIZE];
char cache_threads[OS_PATH_SIZE];
char cache_warn[OS_PATH_SIZE];
char cache_manual_pdf[OS_PATH_SIZE];

// Cuts the text to fit and terminates it: "abcdef" into 4 bytes gives "abc". The size must be at
// least 1, because size - 1 would wrap around at 0.
void bounded_copy(char *dst, size_t size, const char *src) {
  size_t n = strlen(src);
  if (n > size - 1) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Fills an empty cache from the value; a failed read leaves it empty.
int fill_cache(char *cache, const char *name) {
  if (cache[0]) return 0;
  char value[256];
  if (win_read_registry_string("", name, value) != 0) {
    cache[0] = 0;
    return 1;
  }
  bounded_copy(cache, OS_PATH_SIZE, value);
  return 0;
}

// An empty value in the registry counts as a failure, just like a missing one. The buffer must
// hold OS_PATH_SIZE bytes and stays untouched on failure.
int cached_directory(char *cache, const char *name, char *buffer, const char *failure) {
  if (fill_cache(cache, name) != 0 || !cache[0]) {
    fputs(failure, stderr);
    return 1;
  }
  bounded_copy(buffer, OS_PATH_SIZE, cache);
  return 0;
}

// Text that does not begin with a number gives 1: "4" gives 4, "x" gives 1.
int scan_int(const char *text) {
  int v;
  return sscanf(text, "%d", &v) == 1 ? v : 1;
}

bool writable_folder(const char *path) {
  struct stat st;
  return path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode) && access(path, W_OK) == 0;
}

}  // namespace

// A subkey beginning with SOFTWARE is taken as it stands, and a leading 32 or 64 picks that
// registry view and is cut off. Anything else is appended to the product key without a separator,
// so it must be empty or begin with a backslash. The buffer must hold 256 bytes and counts only
// when the result is 0.
int win_read_registry_string(const char *subkey, const char *name, char *buffer) {
  char path[512];
  REGSAM sam = KEY_READ;
  if (strncmp(subkey, "32SOFTWARE", 10) == 0) {
    bounded_copy(path, sizeof path, subkey + 2);
    sam |= KEY_WOW64_32KEY;
  } else if (strncmp(subkey, "64SOFTWARE", 10) == 0) {
    bounded_copy(path, sizeof path, subkey + 2);
    sam |= KEY_WOW64_64KEY;
  } else if (strncmp(subkey, "SOFTWARE", 8) == 0) {
    bounded_copy(path, sizeof path, subkey);
  } else {
    snprintf(path, sizeof path, "%s%s", kProductKey, subkey);
  }
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, sam, &key) != ERROR_SUCCESS) return 1;
  DWORD type = 0, size = 256;
  LSTATUS rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  RegCloseKey(key);
  // The size includes a stored terminator, so 255 is the largest accepted and the write to
  // buffer[size] stays inside the 256 bytes.
  if (rc != ERROR_SUCCESS || type != REG_SZ || size >= 256) return 1;
  // a value stored without its terminator still comes back as a text
  buffer[size] = 0;
  return 0;
}

int create_registry_key(const char *subkey, const char *name, const char *value) {
  HKEY base;
  const char *rest = subkey;
  LSTATUS rc;
  if (strncmp(subkey, "SOFTWARE\\", 9) == 0) {
    rest = subkey + 9;
    rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_WRITE, &base);
  } else {
    rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_WRITE, &base);
  }
  if (rc != ERROR_SUCCESS) {
    fprintf(stderr, "create_registry_key: reg key not found: %s\n", rest);
    return 1;
  }
  HKEY sub;
  if (RegCreateKeyExA(base, rest, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &sub, nullptr) !=
      ERROR_SUCCESS) {
    RegCloseKey(base);
    fprintf(stderr, "create_registry_key: could not create sub key\n");
    return 1;
  }
  // The terminator is stored too. A text of 254 characters takes 255 bytes and is the longest that
  // win_read_registry_string gives back.
  rc = RegSetValueExA(sub, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value),
                      static_cast<DWORD>(strlen(value) + 1));
  RegCloseKey(sub);
  RegCloseKey(base);
  if (rc != ERROR_SUCCESS) {
    fprintf(stderr, "create_registry_key: could not set reg value\n");
    return 1;
  }
  return 0;
}

int delete_registry_key(const char *subkey, const char *name) {
  char path[512];
  // The separator is added here, so the subkey comes without a leading backslash, unlike in
  // win_read_registry_string. The value is removed and the key stays.
  snprintf(path, sizeof path, "%s\\%s", kProductKey, subkey);
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_WRITE, &key) != ERROR_SUCCESS) {
    fprintf(stderr, "delete_registry_key: reg key not found: %s\n", subkey);
    return 1;
  }
  LSTATUS rc = RegDeleteValueA(key, name);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    fprintf(stderr, "delete_registry_key: reg value not found: %s\n", name);
    return 1;
  }
  return 0;
}

int get_orvantis_directory(char *buffer) {
  return cached_directory(cache_install, "InstallDir", buffer, "get_orvantis_directory failed\n");
}
int get_settings_directory(char *buffer) {
  return cached_directory(cache_config, "ConfigDir", buffer, "get_settings_directory failed\n");
}
int get_log_directory(char *buffer) {
  return cached_directory(cache_log, "LogDir", buffer, "get_log_directory failed\n");
}

int get_temp_directory(char *buffer) {
  if (!cache_temp[0]) {
    // The configured folder is used if it exists and can be written to; otherwise a folder below
    // the system's temporary path takes its place in the cache, and later calls skip the check.
    if (fill_cache(cache_temp, "TempDir") != 0 || !writable_folder(cache_temp)) {
      char tmp[OS_PATH_SIZE];
      DWORD n = GetTempPathA(OS_PATH_SIZE, tmp);
      if (n == 0 || n >= OS_PATH_SIZE) {
        cache_temp[0] = 0;
        fputs("get_temp_directory failed\n", stderr);
        return 1;
      }
      bounded_copy(cache_temp, OS_PATH_SIZE, tmp);
      size_t len = strlen(cache_temp);
      // The separator is added when missing, so "C:\T" and "C:\T\" lead to the same folder.
      if (len && cache_temp[len - 1] != OS_PATH_SEP && len + 1 < OS_PATH_SIZE) {
        cache_temp[len++] = OS_PATH_SEP;
        cache_temp[len] = 0;
      }
      bounded_copy(cache_temp + len, OS_PATH_SIZE - len, "Kalmoor");
      // The result is not looked at, since the folder may be there from an earlier run.
      mkdir(cache_temp, 0755);
    }
  }
  bounded_copy(buffer, OS_PATH_SIZE, cache_temp);
  return 0;
}

int get_language_string(char *buffer) {
  char value[256];
  if (win_read_registry_string("", "Language", value) != 0) {
    fputs("get language_string failed\n", stderr);
    return 1;
  }
  // A value other than the three below gives "en"; a failed read is an error instead.
  const char *code = "en";
  if (strcmp(value, "1031") == 0) code = "de";
  else if (strcmp(value, "1036") == 0) code = "fr";
  else if (strcmp(value, "1034") == 0) code = "es";
  // Two letters and the terminator, so the buffer needs 3 bytes.
  memcpy(buffer, code, 3);
  return 0;
}

int get_rendering_threads() {
  // An unreadable value gives 1, the same as scan_int gives for text without a number.
  if (fill_cache(cache_threads, "RenderingThreads") != 0) return 1;
  return scan_int(cache_threads);
}

int get_warn_rgb_cmyk_mismatch() {
  if (fill_cache(cache_warn, "Warn_RGB_CMYK_mismatch") != 0) return 1;
  return scan_int(cache_warn);
}

// Hands out the cache itself, not a copy, so the caller can fill it; it holds OS_PATH_SIZE bytes.
char *registry_cache_manual_pdf() { return cache_manual_pdf; }

void os_reset_registry_caches() {
  // Clearing the first character is enough, because the caches are tested by it.
  for (char *c : {cache_install, cache_config, cache_log, cache_temp, cache_threads, cache_warn, cache_manual_pdf})
    c[0] = 0;
}

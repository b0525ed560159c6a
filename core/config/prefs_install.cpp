// What the configuration program's installation run and the background service need of
// the model besides its items: the progress callback, the temporary configurations, the
// driver that fits a device's model name, the job count of a queue, and reloading the
// main configuration file.
#include <cctype>
#include <cstring>

#include "core/config/prefs.h"
#include "core/config/spoolsystem.h"
#include "core/os/core.h"

void prefs_class::set_callback(prefs_progress_callback callback, void *context) {
  set_progress_callback(callback, context);
}

int prefs_class::get_temp_config_count() const { return configs ? configs->temp_count : 0; }

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Two model names agree where their characters are equal or one has "x" for a digit of
// the other; the longer one's rest must hold no digit, so "150" does not match "1500".
bool model_names_match(const char *a, const char *b) {
  while (*a) {
    if (!*b) break;
    char x = *a, y = *b;
    bool same = x == y || (x == 'x' && is_digit(y)) || (y == 'x' && is_digit(x));
    if (!same) return false;
    ++a;
    ++b;
  }
  for (const char *tail = *a ? a : b; *tail; ++tail)
    if (is_digit(*tail)) return false;
  return true;
}

}  // namespace

int prefs_class::autodetect_driver(const char *name) {
  if (!name || !drivers) return -1;
  char wanted[OS_PATH_SIZE];
  normalize_model_name(wanted, name, OS_PATH_SIZE);
  if (!wanted[0]) return -1;
  for (int i = driver_count - 1; i >= 0; --i) {
    char have[OS_PATH_SIZE];
    normalize_model_name(have, drivers[i].name, OS_PATH_SIZE);
    if (have[0] && model_names_match(wanted, have)) return i;
  }
  return -1;
}

int prefs_class::update_job_count() {
  if (!spooler) return 0;
  return spooler->update_job_count();
}

int prefs_class::write_pagesizes_and_config() {
  int result = write_pagesizes();
  if (result != 0) return result;
  if (configs && selected >= 0 && selected < get_config_count()) {
    config.changed = 1;
    configs->replace_config(selected, &config, 1);
  }
  return write_config_file();
}

int prefs_class::load_configfile() {
  if (!configs) return RES_BAD_DATA;
  configs->clear();
  return configs->open(admin);
}

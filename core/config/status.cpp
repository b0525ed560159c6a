// The status file "status.cfg": one section per stored configuration with its
// installation state, a result text, a progress value and a message.
#include <cstring>
#include <new>

#include "core/config/prefs.h"
#include "core/config/status.h"
#include "core/os/core.h"
#include "core/os/ini.h"

namespace {

// A new file gets this as its first section. update_status_file steps over the first section when
// it removes old ones, and get_status reads nothing from a file without this header.
const char *const status_header = "Quillverse_Status_File";
// The position is the state value minus one: writers index with state - 1 and get_status returns
// the index plus one, so "Installing" reads as 4. The order must follow the STATUS_ values.
const char *const state_words[6] = {"Ready", "Modified", "WaitingJobs", "Installing", "Updating", "Failure"};

void status_path(char *buffer) { g_os->get_config_file(buffer, "status.cfg"); }

// moves the section cursor to the last section, so that a new one is appended
void to_last_section(ini_class *ini) {
  if (ini->first_section())
    while (ini->next_section()) {
    }
}

// moves the item cursor to the last item of the current section
void to_last_item(ini_class *ini) {
  if (ini->first_item())
    while (ini->next_item()) {
    }
}

// Removes repeated items of the name too. The break is needed because an item that cannot be
// removed would be found again without end.
void remove_named_item(ini_class *ini, const char *name) {
  while (ini->find_item(name) == 0)
    if (ini->remove_item() != 0) break;
}

// Accepts digits with an optional minus: "-5" passes, while "-", "", "+5" and "1.5" do not.
int is_integer(const char *text) {
  if (!text) return 0;
  if (*text == '-') ++text;
  if (!*text) return 0;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return 0;
  return 1;
}

// The status file under its lock for a change, a new one when it is missing or was
// damaged (and kept aside); an unreadable file is never replaced.
int open_for_change(ini_class *ini, const char *path, const char *who) {
  int result = cfg_open_shared(ini, path, status_header, who, 1);
  if (result < 0) return result;
  // A result of 1 means there is no usable file. The new one exists only in the ini object until
  // the caller writes it with cfg_replace_file.
  if (result == 1) {
    result = ini->create();
    if (result == 0) result = ini->add_section(status_header);
  }
  return result;
}

}  // namespace

// Adds a section for each stored configuration that lacks one and removes those of configurations
// that are gone. Sections that stay keep their items, so known states survive.
int prefs_class::update_status_file() {
  char path[OS_PATH_SIZE];
  status_path(path);
  // The lock covers reading, changing and replacing; otherwise a change written by another process
  // in between would be lost.
  cfg_file_lock lock(path);
  if (lock.result() != 0) return lock.result();
  ini_class ini;
  int result = open_for_change(&ini, path, "prefs_class::update_status_file");
  if (result != 0) return result;
  // Relies on the temporary configurations standing last: with 5 configurations, 2 of them
  // temporary, indexes 0 to 2 are used.
  int stored = configs ? configs->count - configs->temp_count : 0;
  for (int i = 0; i < stored; ++i) {
    const config_class *c = configs->get_config(i);
    if (!c || ini.find_section(c->short_name) == 0) continue;
    // The search above moved the section cursor, so it is set to the end again for each new
    // section.
    to_last_section(&ini);
    result = ini.add_section(c->short_name);
    if (result != 0) return result;
  }
  // The first section is the header, which must not be compared with short names, or it would be
  // removed.
  ini.first_section();
  for (const char *name = ini.next_section(); name;) {
    int known = 0;
    for (int i = 0; i < stored && !known; ++i) {
      const config_class *c = configs->get_config(i);
      if (c && g_support->stricmp(c->short_name, name) == 0) known = 1;
    }
    if (!known) {
      // the cursor goes back to the section before the removed one
      result = ini.remove_section();
      if (result != 0) return result;
    }
    name = ini.next_section();
  }
  return cfg_replace_file(&ini, path, 0);
}

// Replaces only the items of the given kind: a new progress value leaves state and message alone,
// and a new state leaves an earlier message in place.
int prefs_class::set_status(const char *short_name, int kind, int value, const char *text) {
  if (!short_name) return RES_BAD_DATA;
  char path[OS_PATH_SIZE];
  status_path(path);
  cfg_file_lock lock(path);
  if (lock.result() != 0) return lock.result();
  ini_class ini;
  int result = cfg_open_shared(&ini, path, status_header, "prefs_class::set_status");
  if (result == 1) {
    // the spooler synchronisation makes the file first
    g_os->errormessage("prefs_class::set_status: there is no status.cfg yet");
    return RES_NO_FILE;
  }
  if (result != 0) return result;
  if (ini.find_section(short_name) != 0) {
    to_last_section(&ini);
    result = ini.add_section(short_name);
    if (result != 0) return result;
  } else if (kind == STATUS_MESSAGE) {
    remove_named_item(&ini, "Message");
  } else if (kind == STATUS_PROGRESS) {
    remove_named_item(&ini, "Progress");
  } else {
    remove_named_item(&ini, "Status");
    remove_named_item(&ini, "Result");
  }
  // The new items are appended behind whatever the section still holds after the removal.
  to_last_item(&ini);
  if (kind == STATUS_PROGRESS) {
    result = ini.add_item("Progress");
    if (result == 0) result = ini.add_int(value);
  } else if (kind == STATUS_MESSAGE) {
    result = ini.add_item("Message");
    if (result == 0) result = ini.add_string(text ? text : "");
  } else {
    // A kind outside the range from ready to failure is written as "Failure", which also keeps the
    // index within state_words.
    int state = kind >= STATUS_READY && kind <= STATUS_FAILURE ? kind : STATUS_FAILURE;
    result = ini.add_item("Status");
    if (result == 0) result = ini.add_string(state_words[state - 1]);
    if (result == 0) result = ini.add_item("Result");
    if (result == 0) result = ini.add_string(text ? text : "");
  }
  if (result != 0) return result;
  return cfg_replace_file(&ini, path, 0);
}

// Unlike set_status, this creates a missing file. State, result and request id go out in one
// replacement of the file, so a reader waiting for the id finds the matching state with it.
int prefs_class::set_request_status(const char *short_name, const char *request_id, int state, const char *text) {
  if (!short_name || !*short_name || !request_id) return RES_BAD_DATA;
  char path[OS_PATH_SIZE];
  status_path(path);
  cfg_file_lock lock(path);
  if (lock.result() != 0) return lock.result();
  ini_class ini;
  int result = open_for_change(&ini, path, "prefs_class::set_request_status");
  if (result != 0) return result;
  if (ini.find_section(short_name) != 0) {
    to_last_section(&ini);
    result = ini.add_section(short_name);
    if (result != 0) return result;
  } else {
    // All four go together, so no id or message of an earlier request remains beside the new
    // state. "Progress" is kept.
    for (const char *item : {"Status", "Result", "Request", "Message"}) remove_named_item(&ini, item);
  }
  to_last_item(&ini);
  if (state != STATUS_READY) state = STATUS_FAILURE;
  result = ini.add_item("Status");
  if (result == 0) result = ini.add_string(state_words[state - 1]);
  if (result == 0) result = ini.add_item("Result");
  if (result == 0) result = ini.add_string(text ? text : "");
  // Only a failure with a text leaves a message; after a success the section has none.
  if (result == 0 && state == STATUS_FAILURE && text && *text) {
    result = ini.add_item("Message");
    if (result == 0) result = ini.add_string(text);
  }
  if (result == 0) result = ini.add_item("Request");
  if (result == 0) result = ini.add_string(request_id);
  if (result != 0) return result;
  return cfg_replace_file(&ini, path, 0);
}

// Returns 1 to 6 for a known state word and 0 for anything else, including a missing file or
// section. *progress is written only when a valid number is found, so the caller should set it
// beforehand.
int prefs_class::get_status(const char *short_name, int *progress, int message_size, char *message,
                            const char *request_id) {
  if (message && message_size > 0) message[0] = 0;
  if (!short_name) return 0;
  char path[OS_PATH_SIZE];
  status_path(path);
  ini_class ini;
  int opened = cfg_open_list(&ini, path);
  if (opened != 0) {
    // A result of 1, no file yet, is normal and is not reported.
    if (opened != 1) g_os->errormessage("prefs_class::get_status: status.cfg is damaged - result=%d", opened);
    return 0;
  }
  if (ini.find_section(status_header) != 0) {
    g_os->errormessage("prefs_class::get_status: status.cfg without its header is not read");
    return 0;
  }
  if (ini.find_section(short_name) != 0) return 0;
  if (request_id) {
    const char *marked = ini.find_item("Request") == 0 ? ini.first_param() : nullptr;
    // Without an exact match the entry belongs to another request, and 0 tells the caller that its
    // own has no answer yet.
    if (!marked || strcmp(marked, request_id) != 0) return 0;
  }
  int state = 0;
  if (ini.find_item("Status") == 0) {
    const char *word = ini.first_param();
    for (int i = 0; i < 6 && word; ++i)
      if (strcmp(word, state_words[i]) == 0) state = i + 1;
  }
  if (message && message_size > 0 && ini.find_item("Message") == 0) {
    const char *text = ini.first_param();
    g_support->safe_strcpy(message, text ? text : "", static_cast<size_t>(message_size));
  }
  if (progress && ini.find_item("Progress") == 0) {
    const char *text = ini.first_param();
    if (is_integer(text)) *progress = ini.current_param()->get_int();
  }
  return state;
}

// Keeping the Windows queues and the printer configurations in step.
#include "core/config/spoolsystem.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/os/core.h"
#include "core/os/logfmt.h"

namespace {

// The model keeps the port number as text, and install_config parses it back with sscanf, so 9100
// is stored as "9100".
void set_number_text(spoolsystem_model *m, const char *item, int value) {
  char text[32];
  orv_format(text, sizeof text, "%d", value);
  m->set_text(item, text);
}

// "qv%d" of a configuration's short name, or -1
int short_instance(spoolsystem_model *m) {
  char text[SPOOLSYSTEM_NAME_SIZE];
  m->get_text("QVI_SHORT", text, sizeof text);
  int n = -1;
  char extra;
  // The %c catches trailing characters: "qv12" converts one value and gives 12, while "qv12a"
  // converts two and is refused. So is "win3", the form that import_printer gives a temporary
  // configuration.
  if (sscanf(text, "qv%d%c", &n, &extra) != 1 || n < 0) return -1;
  return n;
}

// A null source is copied as an empty text, so fields of the spooler's lists can be passed without
// a check.
void cut_copy(char *out, const char *text, size_t size) {
  g_support->safe_strcpy(out, text ? text : "", size);
}

}  // namespace

spoolsystem_class::spoolsystem_class() : model(nullptr), name_count(0), names(nullptr), spooler(nullptr) {
  x86_dir[0] = x64_dir[0] = arm64_dir[0] = 0;
}

spoolsystem_class::~spoolsystem_class() { close(); }

// Runs at the start of open as well as at destruction. The pointers and the count are cleared, so
// a second call finds nothing to free. The model belongs to the caller and is not deleted.
void spoolsystem_class::close() {
  if (names && g_support) g_support->memfree(names);
  names = nullptr;
  name_count = 0;
  delete spooler;
  spooler = nullptr;
}

// Imports in two passes over one list, queues with the system's own driver first, so that the
// temporary configurations are inserted after them. The first failing import ends the call with
// its code, and the configurations inserted before it stay in the model.
int spoolsystem_class::open(spoolsystem_model *owner, int first, int second) {
  (void)first;
  (void)second;
  close();
  model = owner;
  spooler = new winspool_class();
  names = static_cast<char *>(
      g_support->newmem(SPOOLSYSTEM_NAMES * SPOOLSYSTEM_NAME_SIZE, "spoolsystem::open: remember_buffer"));
  if (!names || !model) {
    g_os->errormessage("spoolsystem::open: out of memory");
    return RES_NO_MEMORY;
  }
  // name_count is still 0 after close, and only remember_printers raises it. An update without
  // that call therefore finds no vanished names and deletes no queue by name.
  memset(names, 0, SPOOLSYSTEM_NAMES * SPOOLSYSTEM_NAME_SIZE);
  winspool_printer_info *list = nullptr;
  int count = spooler->get_tcp_info(&list);
  if (count <= 0) return 0;
  // the system's own queues become stored configurations, when their model is known
  for (int i = 0; i < count; ++i) {
    if (!list[i].system_driver) continue;
    int choice = -1;
    // Searches from the last choice down for an exact, case-sensitive match, so of two equal texts
    // at 2 and 5 the choice is 5.
    for (int c = model->driver_choice_count() - 1; c >= 0 && choice < 0; --c) {
      const char *text = model->driver_choice_text(c);
      if (text && strcmp(text, list[i].driver_name) == 0) choice = c;
    }
    // A queue of the system's driver with an unknown model gets no configuration at all, because
    // the second pass leaves out such queues too.
    if (choice < 0) continue;
    int rc = import_printer(&list[i], choice);
    if (rc) return rc;
  }
  // every other queue becomes a temporary configuration
  for (int i = 0; i < count; ++i) {
    if (list[i].system_driver) continue;
    int rc = import_printer(&list[i], -1);
    if (rc) return rc;
  }
  return 0;
}

// A choice of 0 or more makes a stored configuration, -1 a temporary one. insert_config selects
// the new entry, and the setters below write to that selection, so nothing may select another
// configuration before store_config.
int spoolsystem_class::import_printer(const winspool_printer_info *p, int choice) {
  int rc = model->insert_config(choice, choice >= 0 ? p->redirect_printer : "");
  if (rc) return rc;
  char text[64];
  // Instance 4 becomes "qv4" or "win4"; short_instance later reads a number only from the first
  // form.
  orv_format(text, sizeof text, choice >= 0 ? "qv%d" : "win%d", p->instance);
  model->set_text("QVI_SHORT", text);
  model->set_text("QVI_NAME", p->printer_name);
  model->set_text("QVI_DEVICENAME", p->port_name);
  model->set_text("QVI_REMOTEURI", p->port_name);
  model->set_text("QVI_REMOTEEXTRA", p->port_name);
  model->set_text("QVI_REDIRECTMONITOR", p->monitor_name);
  model->set_int("QVI_VALUE5", p->job_count);
  if (choice >= 0) {
    model->set_int("QVI_PORTTYPE", 0);
    model->set_text("QVI_REDIRECTQUEUE", p->redirect_printer);
    // Only ports with this name prefix have their settings taken over. For other ports, and for a
    // port kind not handled below, the port type stays 0.
    if (strncmp(p->port_name, "KALM_", 5) == 0) {
      int kind = p->port.port_kind;
      if (kind == WINSPOOL_PORT_RAW) {
        model->set_int("QVI_PORTTYPE", 3);
        model->set_text("QVI_REMOTESERVER", p->port.host_address ? p->port.host_address : "");
        set_number_text(model, "QVI_REMOTESOCKET", p->port.port_number);
      } else if (kind == WINSPOOL_PORT_LPR || kind == WINSPOOL_PORT_ADDRESS || kind == WINSPOOL_PORT_SHARE) {
        // These codes must agree with the switch in install_config, which turns them back into
        // port kinds: 1 share, 2 LPR, 3 raw, 4 address.
        model->set_int("QVI_PORTTYPE", kind == WINSPOOL_PORT_LPR ? 2 : kind == WINSPOOL_PORT_ADDRESS ? 4 : 1);
        model->set_text("QVI_REMOTESERVER", p->port.host_address ? p->port.host_address : "");
        model->set_text("QVI_REMOTEPRINTER", p->port.queue_name ? p->port.queue_name : "");
      }
    }
  } else {
    model->set_int("QVI_TEMPORARY", 1);
  }
  // The entry describes a queue that is already installed, so it is stored as unchanged and the
  // next update does not install it again.
  model->set_int("QVI_CHANGED", 0);
  model->store_config();
  if (p->is_default) model->set_default_config();
  return 0;
}

// Takes the names that update later compares with the stored ones, so it has to run before the
// user's edits. If "Office" is remembered and then renamed "Lab", update installs "Lab" and
// deletes "Office". The call moves the model's selection.
int spoolsystem_class::remember_printers() {
  if (!names || !model) return 0;
  memset(names, 0, SPOOLSYSTEM_NAMES * SPOOLSYSTEM_NAME_SIZE);
  int n = model->stored_count();
  if (n > SPOOLSYSTEM_NAMES) n = SPOOLSYSTEM_NAMES;
  name_count = 0;
  for (int j = 0; j < n; ++j) {
    // Slot j belongs to configuration j, so number 3 starts at byte 384. When the selection fails
    // the slot stays empty, and update passes over empty slots.
    if (model->select_config(j) == 0) model->get_text("QVI_NAME", names + j * SPOOLSYSTEM_NAME_SIZE, SPOOLSYSTEM_NAME_SIZE);
    name_count = j + 1;
  }
  return 0;
}

// Compares without regard to case, as Windows does with queue names. It changes the model's
// selection, so a caller must select its configuration again afterwards.
bool spoolsystem_class::is_stored_name(const char *name) {
  int n = model->stored_count();
  char text[SPOOLSYSTEM_NAME_SIZE];
  for (int j = 0; j < n; ++j) {
    if (model->select_config(j) != 0) continue;
    model->get_text("QVI_NAME", text, sizeof text);
    if (strcasecmp(text, name) == 0) return true;
  }
  return false;
}

// Two configurations with one instance number would share a driver name and replace each
// other's queue: the later one gets the lowest free number and is installed again.
void spoolsystem_class::make_instances_unique() {
  int n = model->stored_count();
  if (n > SPOOLSYSTEM_NAMES) n = SPOOLSYSTEM_NAMES;
  int used[SPOOLSYSTEM_NAMES];
  // Temporary configurations and short names without a "qv" number get -1, which neither clashes
  // with another entry nor occupies a number.
  for (int j = 0; j < n; ++j) used[j] = model->select_config(j) == 0 && !model->get_int("QVI_TEMPORARY")
                                            ? short_instance(model) : -1;
  for (int j = 1; j < n; ++j) {
    if (used[j] < 0) continue;
    bool clash = false;
    for (int k = 0; k < j; ++k)
      if (used[k] == used[j]) clash = true;
    if (!clash) continue;
    // With the numbers 1, 2, 1 the third entry clashes with the first; 1 and 2 are taken, so it
    // gets 3. The search covers later entries too, so a number in use further down is not handed
    // out.
    int fresh = 1;
    for (;; ++fresh) {
      bool taken = false;
      for (int k = 0; k < n; ++k)
        if (used[k] == fresh) taken = true;
      if (!taken) break;
    }
    if (model->select_config(j) != 0) continue;
    char text[32];
    orv_format(text, sizeof text, "qv%d", fresh);
    g_os->printlogfile("spoolsystem::update: configuration %d shares instance %d, now %d", j, used[j], fresh);
    // Later rounds must see the new number: 1, 1, 1 becomes 1, 2, 3.
    used[j] = fresh;
    model->set_text("QVI_SHORT", text);
    model->set_int("QVI_CHANGED", 1);
    model->store_config();
  }
}

// Installs the changed configurations, then deletes the remembered queues whose names are gone. A
// failed selection or installation makes the result 1, but the remaining configurations are still
// handled.
int spoolsystem_class::update() {
  if (!spooler || !model) return 1;
  g_os->printlogfile("spoolsystem_class::update: start");
  spooler->set_locale(g_os->get_language());
  winspool_callback cb = model->progress_callback();
  void *ctx = model->progress_context();
  spooler->set_callback(cb, ctx);
  // Comes before the installations because install_config reports its states, and
  // prefs_class::set_status refuses to write while there is no status.cfg.
  model->update_status_file();
  // Has to run before the changed configurations are counted, since it marks the renumbered ones
  // as changed.
  make_instances_unique();

  int result = 0;
  int stored = model->stored_count();
  int changed = 0;
  for (int j = 0; j < stored; ++j)
    if (model->select_config(j) == 0 && model->get_int("QVI_CHANGED")) ++changed;
  if (changed >= 1) {
    // Installations share the first 90 percent, and starting at half the divisor rounds the
    // bounds. Two changed configurations get 0 to 45 and 45 to 90.
    int c = changed / 2;
    for (int j = 0; j < stored; ++j) {
      spooler->set_progress_range(c / changed, (c + 90) / changed);
      g_os->printlogfile("spoolsystem::config_single(%d)", j);
      if (model->select_config(j) != 0) {
        g_os->errormessage("cps::config: select config failed");
        result = 1;
        continue;
      }
      if (!model->get_int("QVI_CHANGED")) continue;
      // Advances before the temporary check because temporary configurations were counted in
      // changed as well; otherwise the ranges would not reach 90.
      c += 90;
      if (model->get_int("QVI_TEMPORARY")) continue;
      g_os->printlogfile("spoolsystem::config_single(%d) changed - adding printer", j);
      if (install_config() != 0) {
        g_os->errormessage("cps::config: add printer failed");
        result = 1;
      }
    }
  }

  g_os->printlog("support::update_configs ");
  // queues whose configuration is gone
  int vanished = 0;
  // Counted first because the number divides the last ten percent below.
  for (int i = 0; i < name_count; ++i) {
    const char *name = names + i * SPOOLSYSTEM_NAME_SIZE;
    if (name[0] && !is_stored_name(name)) ++vanished;
  }
  for (int i = 0, k = 0; i < name_count && vanished; ++i) {
    const char *name = names + i * SPOOLSYSTEM_NAME_SIZE;
    if (!name[0] || is_stored_name(name)) continue;
    // Three vanished queues get 90 to 93, 93 to 97 and 97 to 100.
    spooler->set_progress_range(90 + (10 * k + vanished / 2) / vanished, 90 + (10 * k + 10 + vanished / 2) / vanished);
    char line[SPOOLSYSTEM_NAME_SIZE + 40];
    orv_format(line, sizeof line, "support::delete_printer %s\r\n", name);
    g_os->printlog_text(line);
    spooler->delete_printer(name);
    ++k;
  }
  if (model->stored_count() == 0) spooler->delete_language_monitor();
  spooler->cleanup_orphans();
  if (cb) cb(ctx, 1, 100, nullptr);
  // The spooler object outlives this call, so the caller's callback and context are detached from
  // it.
  spooler->set_callback(nullptr, nullptr);
  g_os->printlogfile("spoolsystem_class::update: end");
  return result;
}

// Works on the selected configuration, which update selects before the call. Returns 0 or 1 and
// records the outcome with set_status.
int spoolsystem_class::install_config() {
  if (!spooler || !model) return 1;
  int number = model->get_int("QVI_PRINTERNUMBER");
  int instance = short_instance(model);
  // A short name without a "qv" number falls back to the printer number.
  if (instance < 0) instance = number;
  const char *model_name = model->driver_text();
  const char *ppd = spooler->get_ppd_path(model_name, number, instance, "", 0);
  // a queue without its PPD file would not print: nothing is installed then
  if (!ppd[0] || model->write_ppd_file(ppd) != 0) {
    char line[OS_PATH_SIZE + 40];
    orv_format(line, sizeof line, "PPD file %s could not be written", ppd);
    g_os->errormessage_text(line);
    model->set_status(SPOOLSYSTEM_FAILURE, line);
    return 1;
  }
  char data[OS_PATH_SIZE];
  g_os->get_data_dir(data);
  const struct {
    char *dir;
    const char *name;
  } folders[] = {{x86_dir, "win32x86"}, {x64_dir, "win_x64"}, {arm64_dir, "win_arm64"}};
  for (const auto &f : folders) {
    g_support->safe_strcpy(f.dir, data, OS_PATH_SIZE);
    g_os->append_path(f.dir, f.name);
  }
  spooler->set_x86_dir(x86_dir);
  spooler->set_x64_dir(x64_dir);
  spooler->set_arm64_dir(arm64_dir);

  char server[256], printer[256], socket[64], host[256];
  model->get_text("QVI_REMOTESERVER", server, sizeof server);
  model->get_text("QVI_REMOTEPRINTER", printer, sizeof printer);
  model->get_text("QVI_REMOTESOCKET", socket, sizeof socket);
  host[0] = 0;
  winspool_port_settings ports;
  // Fields that a port type does not use stay zero, such as the port number of an LPR port.
  memset(&ports, 0, sizeof ports);
  switch (model->get_int("QVI_PORTTYPE")) {
    case 1:
      ports.port_kind = WINSPOOL_PORT_SHARE;
      // The second separator appears only with a printer name: server "srv" and printer "hp" give
      // \\srv\hp, without a printer \\srv.
      orv_format(host, sizeof host, "\\\\%s%s%s", server, printer[0] ? "\\" : "", printer);
      break;
    case 2:
      ports.port_kind = WINSPOOL_PORT_LPR;
      cut_copy(host, server, sizeof host);
      ports.queue_name = printer;
      break;
    case 3: {
      ports.port_kind = WINSPOOL_PORT_RAW;
      cut_copy(host, server, sizeof host);
      int n = 0;
      char extra;
      // Only a whole number above 0 is taken: "9101" is used, while "", "0" and "91x" give 9100.
      ports.port_number = sscanf(socket, "%d%c", &n, &extra) == 1 && n > 0 ? n : 9100;
      break;
    }
    case 4:
      ports.port_kind = WINSPOOL_PORT_ADDRESS;
      orv_format(host, sizeof host, "http://%s:631%s%s", server, printer[0] ? "/" : "", printer);
      break;
    default:
      ports.port_kind = 0;
      break;
  }
  // host_address and queue_name point into buffers of this method, so the settings are valid only
  // until it returns.
  ports.host_address = host;
  char name[256], uri[256], redirect[256], monitor[256];
  model->get_text("QVI_NAME", name, sizeof name);
  model->get_text("QVI_REMOTEURI", uri, sizeof uri);
  model->get_text("QVI_REDIRECTQUEUE", redirect, sizeof redirect);
  model->get_text("QVI_REDIRECTMONITOR", monitor, sizeof monitor);
  // a file or device port is named by its own field
  int port_type = model->get_int("QVI_PORTTYPE");
  char field[256];
  field[0] = 0;
  if (port_type == 5) model->get_text("QVI_FILENAME", field, sizeof field);
  if (port_type == 6) model->get_text("QVI_DEVICENAME", field, sizeof field);
  // The URI serves the other port types, and also types 5 and 6 when their own field is empty.
  ports.port_name = field[0] ? field : uri;
  model->set_status(SPOOLSYSTEM_INSTALLING, "");
  bool ok = spooler->install_printer(name, ports.port_name, model_name, number, instance, redirect, monitor, &ports);
  // the failure text names the step that failed and the system's reason
  model->set_status(ok ? SPOOLSYSTEM_READY : SPOOLSYSTEM_FAILURE, ok ? "" : spooler->get_failure_text());
  return ok ? 0 : 1;
}

int spoolsystem_class::scan_devices() {
  if (!spooler || !model) return 0;
  // Emptied first, so that the early return for no ports leaves no old devices behind.
  model->set_device_count(0);
  winspool_port_info *list = nullptr;
  int n = spooler->get_port_list(&list);
  if (n <= 0) return 0;
  int filled = 0;
  for (int i = 0; i < n && filled < SPOOLSYSTEM_DEVICES; ++i) {
    char name[128], text[128], device[128], port[128];
    name[0] = 0;
    // The marks add up, each with a leading space: a new USB device that is present gets " USB ONL
    // NEW".
    if (list[i].device_kind == 1) g_support->safe_strcat(name, " USB", sizeof name);
    if (list[i].device_kind == 7) g_support->safe_strcat(name, " WSD", sizeof name);
    if (list[i].present) g_support->safe_strcat(name, " ONL", sizeof name);
    if (list[i].is_new) g_support->safe_strcat(name, " NEW", sizeof name);
    orv_format(text, sizeof text, "%s - %s", list[i].device_name, list[i].port_name);
    cut_copy(device, list[i].device_name, sizeof device);
    cut_copy(port, list[i].port_name, sizeof port);
    model->set_device(filled++, name, text, device, port);
  }
  model->set_device_count(filled);
  return 0;
}

int spoolsystem_class::update_job_count() {
  if (!spooler || !model) return 0;
  char name[SPOOLSYSTEM_NAME_SIZE];
  model->get_text("QVI_NAME", name, sizeof name);
  // A configuration without a name counts as 0 jobs, and the spooler is not asked.
  int count = name[0] ? spooler->count_jobs(name) : 0;
  model->set_int("QVI_VALUE5", count);
  return count;
}

// The configuration model as the spooler synchronisation sees it: items by their QVI_
// names, the driver choices, inserting and storing the selected configuration, and the
// device list.
#include <cstring>
#include <new>

#include "core/config/ppdfile.h"
#include "core/config/prefs.h"
#include "core/config/status.h"
#include "core/config/spoolsystem.h"
#include "core/os/core.h"

namespace {

// Lets the spooler synchronisation work on the configuration model without knowing its class. The
// spooler calls the spoolsystem_model interface with item names as text; prefs_spool_model turns
// them into item numbers through this table and passes the calls on to prefs_class, mostly for the
// selected configuration. Devices flow the other way, from a scan into the model's device array.
// open_spooler creates the adapter and the spooler, and close_spooler removes both.
const struct {
  const char *name;
  int item;
} spool_items[] = {{"QVI_CHANGED", QVI_CHANGED},
                   {"QVI_TEMPORARY", QVI_TEMPORARY},
                   {"QVI_VALUE5", QVI_VALUE5},
                   {"QVI_NAME", QVI_NAME},
                   {"QVI_SHORT", QVI_SHORT},
                   {"QVI_PORTTYPE", QVI_PORTTYPE},
                   {"QVI_REDIRECTQUEUE", QVI_REDIRECTQUEUE},
                   {"QVI_REDIRECTMONITOR", QVI_REDIRECTMONITOR},
                   {"QVI_DEVICENAME", QVI_DEVICENAME},
                   {"QVI_FILENAME", QVI_FILENAME},
                   {"QVI_REMOTEPRINTER", QVI_REMOTEPRINTER},
                   {"QVI_REMOTESERVER", QVI_REMOTESERVER},
                   {"QVI_REMOTESOCKET", QVI_REMOTESOCKET},
                   {"QVI_REMOTEURI", QVI_REMOTEURI},
                   {"QVI_REMOTEEXTRA", QVI_REMOTEEXTRA},
                   {"QVI_DRIVER", QVI_DRIVER},
                   {"QVI_PRINTERNUMBER", QVI_PRINTERNUMBER}};

// A null or unknown name gives -1, which the adapter hands on to the model as the item number.
int item_of(const char *name) {
  for (auto &i : spool_items)
    if (name && strcmp(i.name, name) == 0) return i.item;
  return -1;
}

// Holds a plain pointer to the model and does not own it, so the model must outlive the adapter.
class prefs_spool_model : public spoolsystem_model {
 public:
  explicit prefs_spool_model(prefs_class *owner) : prefs(owner) {}

  int stored_count() override { return prefs->get_config_count(); }
  int select_config(int index) override { return prefs->select_config(index); }
  int get_int(const char *item) override { return prefs->get_item_value(item_of(item)); }
  void get_text(const char *item, char *buffer, int size) override {
    if (!buffer || size <= 0) return;
    int id = item_of(item);
    // The driver is read straight from the configuration's own field; the other items go through
    // get_item_strval. A missing text reaches the caller as an empty one.
    const char *text = id == QVI_DRIVER ? prefs->config.driver : prefs->get_item_strval(id);
    g_support->safe_strcpy(buffer, text ? text : "", static_cast<size_t>(size));
  }
  void set_int(const char *item, int value) override { prefs->set_item_value(item_of(item), value); }
  void set_text(const char *item, const char *value) override { prefs->set_item_strval(item_of(item), value); }

  int driver_choice_count() override { return prefs->get_itemval_count(QVI_DRIVER); }
  const char *driver_choice_text(int choice) override { return prefs->get_itemval_text(QVI_DRIVER, choice); }
  const char *driver_text() override { return prefs->get_item_text(QVI_DRIVER); }

  int insert_config(int driver_choice, const char *redirect_queue) override {
    // The position the new entry gets is received here and dropped; the caller learns just the
    // result code.
    int out = -1;
    return prefs->get_configs()->insert_config(-1, driver_choice, &out, redirect_queue);
  }
  // Hands the configuration's current changed value back to the store.
  int store_config() override { return prefs->store_config(prefs->get_item_value(QVI_CHANGED)); }
  void set_default_config() override { prefs->set_default_config(prefs->get_selected_config()); }

  winspool_callback progress_callback() override { return prefs->get_progress_callback(); }
  void *progress_context() override { return prefs->get_progress_context(); }

  // the status file and the PPD writer of the model
  int update_status_file() override { return prefs->update_status_file(); }
  // the state of the selected configuration's queue in "status.cfg"
  int set_status(int status, const char *result) override {
    // Any status other than installing or ready is recorded as a failure, so a new SPOOLSYSTEM_
    // value needs a case of its own here.
    const int kind = status == SPOOLSYSTEM_INSTALLING ? STATUS_INSTALLING
                     : status == SPOOLSYSTEM_READY    ? STATUS_READY
                                                      : STATUS_FAILURE;
    // The entry is kept under the short name, so the right configuration must be selected before
    // the call.
    return prefs->set_status(prefs->config.short_name, kind, 0, result);
  }
  // the PPD of the selected configuration; a writer object serves one operation
  int write_ppd_file(const char *path) override {
    ppdfile_class *ppd = new (std::nothrow) ppdfile_class;
    if (!ppd) return RES_NO_MEMORY;
    int rc = ppd->write_ppd_file(prefs, path);
    delete ppd;
    return rc;
  }

  // Sets the count apart from the entries; set_device does not raise it.
  void set_device_count(int count) override { prefs->set_device_count(count); }
  void set_device(int index, const char *name, const char *text, const char *model, const char *port) override {
    device_entry *devices = prefs->device_array();
    // Entries outside the fixed array are dropped without a message.
    if (!devices || index < 0 || index >= DEVICE_MAX) return;
    device_entry &d = devices[index];
    // Null texts become empty ones, because update_device_list measures and compares these fields
    // without testing them.
    g_support->safe_strcpy(d.name, name ? name : "", sizeof(d.name));
    g_support->safe_strcpy(d.text, text ? text : "", sizeof(d.text));
    g_support->safe_strcpy(d.model, model ? model : "", sizeof(d.model));
    g_support->safe_strcpy(d.port, port ? port : "", sizeof(d.port));
  }

 private:
  prefs_class *prefs;
};

}  // namespace

// Objects from an earlier call are used again. When opening fails they stay in place, and
// close_spooler is what removes them.
int prefs_class::open_spooler(int spool_a, int spool_b) {
  if (!spool_model) spool_model = new prefs_spool_model(this);
  if (!spooler) spooler = new spoolsystem_class();
  int result = spooler->open(spool_model, spool_a, spool_b);
  if (result != 0) return result;
  return spooler->remember_printers();
}

// Without a spooler there is nothing to scan and the result is still 0; update_device_list then
// turns a count of -1 into an empty list.
int prefs_class::scan_devices() {
  if (!spooler) return 0;
  if (!spool_model) spool_model = new prefs_spool_model(this);
  return spooler->scan_devices();
}

// The spooler goes first because it was given the adapter's pointer when it was opened. Clearing
// both pointers makes a second call harmless and lets open_spooler start anew.
void prefs_class::close_spooler() {
  delete spooler;
  spooler = nullptr;
  delete spool_model;
  spool_model = nullptr;
}

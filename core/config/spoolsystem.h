// The link between the printer configurations and the Windows queues: configurations from
// the installed queues at open, queues from the changed configurations at update, and the
// device list from the spooler's ports.
#pragma once

#include "core/config/spoolsystem_model.h"
#include "core/os/os_class.h"
#include "core/os/winspool.h"

#define SPOOLSYSTEM_NAMES 2000
#define SPOOLSYSTEM_NAME_SIZE 128
#define SPOOLSYSTEM_DEVICES 256

class spoolsystem_class {
 public:
  spoolsystem_class();
  virtual ~spoolsystem_class();

  int open(spoolsystem_model *model, int first, int second);
  int remember_printers();
  int update();
  int install_config();
  int scan_devices();
  // QVI_VALUE5 of the selection: the jobs waiting in its queue (named by QVI_NAME)
  int update_job_count();
  void close();

  winspool_class *get_spooler() { return spooler; }
  int remembered_count() const { return name_count; }

 private:
  int import_printer(const winspool_printer_info *printer, int driver_choice);
  void make_instances_unique();
  bool is_stored_name(const char *name);

  spoolsystem_model *model;
  int name_count;
  char *names;  // SPOOLSYSTEM_NAMES texts of SPOOLSYSTEM_NAME_SIZE bytes
  winspool_class *spooler;
  // the driver-file folders that the spooler object points at
  char x86_dir[OS_PATH_SIZE];
  char x64_dir[OS_PATH_SIZE];
  char arm64_dir[OS_PATH_SIZE];
};

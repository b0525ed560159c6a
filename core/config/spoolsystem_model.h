// What spoolsystem_class needs of the configuration model (prefs_class with
// configfile_class), of the PPD writer (ppdfile_class::write_ppd_file) and of the status
// file. prefs_class implements it in prefs_spool.cpp; the tests of the synchronisation
// implement it on a small model of their own. Items are named by their QVI_ names as
// text ("QVI_CHANGED", "QVI_NAME", ...) and always refer to the selected configuration.
#pragma once

#include "core/os/winspool.h"

enum spoolsystem_status { SPOOLSYSTEM_INSTALLING = 1, SPOOLSYSTEM_READY = 2, SPOOLSYSTEM_FAILURE = 3 };

class spoolsystem_model {
 public:
  virtual ~spoolsystem_model() {}

  // the stored configurations (those of the main configuration file) and the selection
  virtual int stored_count() = 0;
  virtual int select_config(int index) = 0;  // 0, or a failure code
  virtual int get_int(const char *item) = 0;
  virtual void get_text(const char *item, char *buffer, int size) = 0;
  virtual void set_int(const char *item, int value) = 0;
  virtual void set_text(const char *item, const char *value) = 0;

  // the choices of QVI_DRIVER by their display texts, and the selected one's text
  virtual int driver_choice_count() = 0;
  virtual const char *driver_choice_text(int choice) = 0;
  virtual const char *driver_text() = 0;

  // configfile_class::insert_config (choice -1: without a driver, a temporary one);
  // the new configuration is selected. 0, or the failure code.
  virtual int insert_config(int driver_choice, const char *redirect_queue) = 0;
  // prefs_class::store_config and prefs_class::set_default_config for the selection
  virtual int store_config() = 0;
  virtual void set_default_config() = 0;

  // prefs_class::get_progress_callback / get_progress_context
  virtual winspool_callback progress_callback() = 0;
  virtual void *progress_context() = 0;

  // the status file: prefs_class::update_status_file and prefs_class::set_status
  virtual int update_status_file() = 0;
  virtual int set_status(int status, const char *result) = 0;

  // ppdfile_class::write_ppd_file for the selected configuration: 0, or a failure code
  virtual int write_ppd_file(const char *path) = 0;

  // the device list of the model (at most 256 entries)
  virtual void set_device_count(int count) = 0;
  virtual void set_device(int index, const char *name, const char *text, const char *model, const char *port) = 0;
};

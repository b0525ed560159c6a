// The add/edit printer wizard and its installation run: the connection, driver and name
// pages over the selected configuration of the model, and the worker thread that writes
// the configuration file and brings the Windows queues into line.
#pragma once

#include <QDialog>
#include <QString>
#include <QThread>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "mosaicor/dialogs/locale_texts.h"

class prefs_class;
class QCloseEvent;
class QLineEdit;
class QEventLoop;
class QTimer;
namespace Ui {
class window_addprinter;
}

// The worker of the installation run. Its progress reaches the GUI thread through a
// mutex-guarded queue that the GUI thread drains on a timer while it waits for the run;
// the thread object (which lives on the GUI thread) emits the signals there. No event
// crosses from the worker to the GUI thread.
class addprinterthread_class : public QThread {
  Q_OBJECT

 public:
  addprinterthread_class();
  ~addprinterthread_class() override;

  void set_model(prefs_class *model, int mode) {
    prefs = model;
    this->mode = mode;
  }
  // from the worker: one progress record (type 0 text, 1 percent, 2 error or status)
  void post_message(int message_type, int message_value, const char *text);
  // on the GUI thread: emits the records that arrived so far; true once the worker has
  // posted its result and all its records are delivered
  bool deliver();

 Q_SIGNALS:
  void signal_message(int message_type, int message_value, QString message_text);
  void signal_result(int the_result);

 protected:
  void run() override;

 private:
  struct record {
    int kind;  // -1 the result, else a message type
    int value;
    std::string text;
  };
  void post(const record &r);

  prefs_class *prefs = nullptr;
  int mode = 0;
  std::mutex mutex;
  std::deque<record> records;
  bool ended = false;  // the result is queued; guarded by mutex
};

// the model's progress callback during the run: one record for the thread given as context
int addprinter_callback(void *context, int message_type, int message_value, const char *text);

class addprinter_class : public QDialog {
  Q_OBJECT

 public:
  explicit addprinter_class(QWidget *parent = nullptr);
  ~addprinter_class() override;

  int setup(prefs_class *model, locale_ref *locale, int mode);
  void put_window();
  void update_window();
  void prefs2connection();
  void connection2prefs();
  void update_attached_printers();
  int cancel();
  int dialog_ok();

  Ui::window_addprinter *form() const { return ui; }
  int current_page() const { return page; }
  int connection_kind() const { return connection; }
  int run_result() const { return result; }
  int local_port_index() const { return local_port; }
  int attached_device() const { return attached; }
  const std::vector<int> &attached_list() const { return attached_devices; }
  int existing_printer() const { return copyconfig; }
  int current_driver() const { return driver; }
  bool running() const { return run_active; }

  // one manufacturer group of the driver list
  struct manufacturer_group {
    QString name;
    int first, last;
  };
  const std::vector<manufacturer_group> &manufacturer_groups() const { return groups; }

  // how long the run waits for the jobs of the queue and for the service (ms); tests
  // shorten them
  int job_wait_limit = 600000;
  int status_wait_limit = 60000;

 public Q_SLOTS:
  void on_table_add_model_currentCellChanged(int row, int column, int prow, int pcolumn);
  void on_entry_add_device_editingFinished();
  void on_entry_add_server_editingFinished();
  void on_entry_add_printer_editingFinished();
  void on_entry_add_uri_editingFinished();
  void on_entry_add_workgroup_editingFinished();
  void on_entry_add_user_editingFinished();
  void on_entry_add_password_editingFinished();
  void on_entry_add_socket_editingFinished();
  void on_entry_add_file_editingFinished();
  void on_entry_add_ipaddr_editingFinished();
  void on_entry_add_configname_editingFinished();
  void on_entry_add_shortname_editingFinished();
  void on_entry_add_searchmodel_textEdited(const QString &text);
  void on_cb_add_copyconfig_currentIndexChanged(int index);
  void on_cb_add_localport_currentIndexChanged(int index);
  void on_cb_add_connection_currentIndexChanged(int index);
  void on_cb_add_manufacturer_currentIndexChanged(int index);
  void on_cb_add_attachedprinter_currentIndexChanged(int index);
  void on_button_add_ok_clicked();
  void on_button_add_cancel_clicked();
  void on_button_add_continue_clicked();
  void on_button_add_back_clicked();
  void on_button_add_help_clicked();
  void on_button_add_test_clicked();
  void on_rb_add_copyconfig_clicked();
  void on_rb_add_attached_clicked();
  void on_rb_add_local_clicked();
  void on_rb_add_other_clicked();
  void on_rb_add_orvantisdriver_clicked();
  void on_rb_add_windriver_clicked();
  void on_check_add_ink_stateChanged(int state);
  void on_check_add_details_stateChanged(int state);
  void slot_addprinterthread_result(int result);
  void slot_addprinterthread_message(int message_type, int message_value, QString message_text);
  void slot_dialog_started();
  void slot_timed_ok_button();
  void slot_timer();

 protected:
  void closeEvent(QCloseEvent *event) override;
  // Escape: like Cancel, and refused while a run is active
  void reject() override;

 private:
  void field_edited(QLineEdit *entry, int item, bool trim = false);
  void apply_texts();
  // the run's waits: true when the condition came about, false after Cancel or the limit
  bool wait_for_jobs();
  // asks what to do with the jobs in the queue: 1 wait, 2 delete, 0 cancel
  int ask_jobs(int count);
  int run_worker();
  int run_service_request();
  void run_wait(QEventLoop &loop, QTimer &poll);
  int wait_for_service(const std::vector<std::string> &short_names, const std::string &id);
  void success_step();
  void failure_step();
  void remove_new_config();
  void end_dialog(int code);
  QString setup_string(const char *key, const char *default_text);

  Ui::window_addprinter *ui;
  prefs_class *prefs = nullptr;
  locale_ref *locale = nullptr;
  int mode = 0;
  int page = 0;
  int connection = 1;
  int driver_kind = 0;
  int driver = 0;
  int new_config = 0;
  int previous_config = 0;
  int manufacturer = 0;
  std::vector<manufacturer_group> groups;
  int copyconfig = 0;
  int device_count = 0;
  std::vector<int> attached_devices;
  int attached = -1;
  int local_port = 0;
  QString search;
  int result = 0;
  bool rebuilding = false;
  bool displaying = false;
  bool run_active = false;
  bool ended = false;
  bool new_config_removed = false;
  // the Cancel button during a wait of the run
  bool wait_cancelled = false;
  // the wait for an accepted request was cancelled: the background service goes on with it
  bool service_goes_on = false;
  QEventLoop *wait_loop = nullptr;
  QTimer *timer = nullptr;
};

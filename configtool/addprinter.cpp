// The add/edit printer wizard: pages, connection choices, driver lists and autodetection,
// the connection test, and the installation run with its worker thread.
#include "core/os/core.h"
#include "configtool/addprinter.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDebug>
#include <QEventLoop>
#include <QHeaderView>
#include <QMessageBox>
#include <QPointer>
#include <QStyle>
#include <QTextCursor>
#include <QTimer>
#include <cstring>

#include "configtool/config_messages.h"
#include "core/config/prefs.h"
#include "core/config/profile_stage.h"
#include "core/config/service_request.h"
#include "core/config/status.h"
#include "core/config/spoolsystem.h"
#include "core/utility/control.h"
#include "platform/answers.h"
#include "platform/service_pipe.h"
#include "platform/win32.h"
#include "ui_window_addprinter.h"

namespace {

// Runs a printer wizard whose choices live in a few members (page, connection, driver, attached,
// local_port) and are written into the model's current configuration. put_window refills the lists
// and then calls update_window, which shows the page and passes the connection on through
// connection2prefs. dialog_ok stores the result, settles waiting print jobs and then uses either a
// worker thread or the background service. The worker's messages cross to the dialog's thread in a
// locked queue. The flags rebuilding, displaying and run_active keep slots from acting on changes
// the code itself makes.
const char k_widgets[] = "xqvsetup_widgets";

// A null text becomes an empty string, so callers can pass model texts on without a check.
QString utf8(const char *text) { return QString::fromUtf8(text ? text : ""); }

bool has_mark(const char *text, const char *mark) { return text && strstr(text, mark) != nullptr; }

// the model's callback form of addprinter_callback
void model_callback(void *context, int kind, int value, const char *text) {
  addprinter_callback(context, kind, value, text);
}

}  // namespace

// ---------------------------------------------------------------- the worker

addprinterthread_class::addprinterthread_class() = default;

// Blocks until run has returned, because the thread still uses the queue and the mutex of this
// object until then.
addprinterthread_class::~addprinterthread_class() { wait(); }

// Called on the worker's side. The end mark is set under the same lock as the record is queued, so
// deliver cannot see the end without also finding the result.
void addprinterthread_class::post(const record &r) {
  {
    std::lock_guard<std::mutex> hold(mutex);
    records.push_back(r);
    if (r.kind < 0) ended = true;
  }
}

// The text is copied into the record, so the model's buffer need not live until the dialog's
// thread reads it.
void addprinterthread_class::post_message(int message_type, int message_value, const char *text) {
  post({message_type, message_value, text ? text : ""});
}

// Called in the dialog's thread by run_worker's timer. It empties the queue one record at a time
// and lets go of the lock before it emits, so a slow slot does not hold up the worker. True is
// returned only with an empty queue after the end record, which means the result has been emitted
// by then.
bool addprinterthread_class::deliver() {
  for (;;) {
    record r;
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (records.empty()) return ended;
      r = records.front();
      records.pop_front();
    }
    if (r.kind < 0) Q_EMIT signal_result(r.value);
    // the spooler layer's texts are UTF-8, as every text of the model
    else Q_EMIT signal_message(r.kind, r.value, QString::fromUtf8(r.text.c_str()));
  }
}

void addprinterthread_class::run() {
  qDebug("callback %p data %p\n", reinterpret_cast<void *>(&addprinter_callback), static_cast<void *>(this));
  // From here on the model's progress reports arrive in post_message through the two callback
  // functions, with this object as their context.
  prefs->set_callback(model_callback, this);
  int result;
  if (mode == 3) {
    result = prefs->write_pagesizes_and_config();
  } else {
    result = prefs->write_config_file();
    for (int i = 0; i < prefs->get_config_count(); ++i) {
      if (prefs->select_config(i) != 0) continue;
      prefs->set_item_value(QVI_CHANGED, 0);
      prefs->store_config(0);
    }
  }
  // The callback is taken off before the result is posted, so the model's messages stand in the
  // queue ahead of the record that ends the delivery.
  prefs->set_callback(nullptr, nullptr);
  // A negative kind marks the result; its value field carries the return code.
  post({-1, result, {}});
}

// May run in the worker thread, so it does nothing but queue the message. A null context is
// ignored, and the answer is 1 either way.
int addprinter_callback(void *context, int message_type, int message_value, const char *text) {
  if (context) static_cast<addprinterthread_class *>(context)->post_message(message_type, message_value, text);
  return 1;
}

// ---------------------------------------------------------------- construction, set-up

static void init_images() { Q_INIT_RESOURCE(configtool_images); }

addprinter_class::addprinter_class(QWidget *parent) : QDialog(parent), ui(new Ui::window_addprinter) {
  // The image resource is registered before setupUi builds the widgets, since an image the form
  // refers to could not be found otherwise.
  init_images();
  ui->setupUi(this);
}

addprinter_class::~addprinter_class() {
  // The timer is created in setup without a parent, so Qt does not delete it along with the
  // dialog.
  delete timer;
  delete ui;
}

QString addprinter_class::setup_string(const char *key, const char *default_text) {
  return locale_get_setup_string(locale, key, default_text);
}

// Mode 0 begins on page 0 with a newly inserted configuration and mode 1 on page 3 with the
// selected one. Any other mode goes straight to page 4, where the installation starts by itself
// after the window has appeared.
int addprinter_class::setup(prefs_class *model, locale_ref *loc, int m) {
  prefs = model;
  locale = loc;
  mode = m;
  if (mode == 1) {
    // the edit mode needs a selected stored configuration
    int selected = prefs->get_selected_config();
    if (prefs->get_config_count() == 0 || selected < 0 || selected >= prefs->get_config_count()) return 0;
  }
  rebuilding = displaying = false;
  driver = 0;
  local_port = 0;
  attached_devices.clear();
  attached = -1;
  copyconfig = 0;
  qDebug("addprinter_class::setup: copyconfig = %d\n", copyconfig);
  manufacturer = 0;
  device_count = 0;
  // previous_config remembers the selection from before the insertion; remove_new_config goes back
  // to it when the wizard is given up.
  new_config = previous_config = prefs->get_selected_config();
  if (mode == 0) {
    page = 0;
    connection = 1;
    driver_kind = 0;
    int out = -1;
    if (prefs->get_configs()->insert_config(-1, 0, &out, nullptr) == 0) new_config = out;
  } else if (mode == 1) {
    if (prefs->select_config(prefs->get_selected_config()) != 0) {
      g_os->errormessage("mainpage: could not select config");
      return 1;
    }
    page = 3;
    // The order counts: the list update picks an attached printer by its label or takes the first,
    // and prefs2connection then replaces that pick with the device whose port the configuration
    // really names.
    update_attached_printers();
    prefs2connection();
    driver = prefs->get_item_value(QVI_DRIVER);
  } else {
    page = 4;
  }

  ui->button_add_continue->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
  ui->button_add_back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  ui->progress_add_progress->setRange(0, 100);
  ui->progress_add_progress->setValue(0);
  for (QWidget *w : {static_cast<QWidget *>(ui->label_add_copymonitor), static_cast<QWidget *>(ui->label_add_monitor),
                     static_cast<QWidget *>(ui->button_add_test), static_cast<QWidget *>(ui->label_add_shortname),
                     static_cast<QWidget *>(ui->entry_add_shortname), static_cast<QWidget *>(ui->browse_add_progress)})
    w->hide();
  QTableWidget *t = ui->table_add_model;
  t->setColumnCount(2);
  // Column 1 holds the driver's number as text. It stays hidden, but it is what links a table row
  // to the driver, because the search filter makes row numbers and driver numbers differ.
  t->setColumnHidden(1, true);
  t->horizontalHeader()->setStretchLastSection(true);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  apply_texts();

  timer = new QTimer();
  connect(timer, &QTimer::timeout, this, &addprinter_class::slot_timer);
  // slot_timer looks for newly attached printers once a second.
  timer->start(1000);

  ui->frame_add_drivertype->setVisible(true);
  put_window();
  setWindowTitle(locale_get_text(locale, "window_add", "Orvantis - add / edit printer", k_widgets));
  // The width of 0 is raised by Qt to the least width the layout allows; only the height is really
  // chosen.
  resize(0, 400);

  // These modes need no input. The window is opened without blocking and given half a second to be
  // drawn before dialog_ok starts the run.
  if (mode >= 2) {
    open();
    QCoreApplication::processEvents();
    QTimer::singleShot(500, this, &addprinter_class::slot_dialog_started);
  }
  return 0;
}

void addprinter_class::apply_texts() {
  // The section is selected first because the label, box, button and tooltip helpers below receive
  // just a key.
  locale_select_section(locale, k_widgets);
  struct {
    QLabel *label;
    const char *key;
  } labels[] = {{ui->label_add_headline, "label_add_headline"},
                {ui->label_add_headline2, "label_add_headline2"},
                {ui->label_add_copyconfig, "label_add_printer"},
                {ui->label_add_copyport, "label_add_copyport"},
                {ui->label_add_copymonitor, "label_add_copymonitor"},
                {ui->label_add_attachedprinter, "label_add_attachedprinter"},
                {ui->label_add_attachnow, "label_add_winattachusb"},
                {ui->label_add_localport, "label_add_localport"},
                {ui->label_add_device, "label_add_device"},
                {ui->label_add_connection, "label_add_connection"},
                {ui->label_add_server, "label_add_server"},
                {ui->label_add_printer, "label_add_printer"},
                {ui->label_add_uri, "label_add_uri"},
                {ui->label_add_workgroup, "label_add_workgroup"},
                {ui->label_add_user, "label_add_user"},
                {ui->label_add_password, "label_add_password"},
                {ui->label_add_socket, "label_add_socket"},
                {ui->label_add_file, "label_add_file"},
                {ui->label_add_ipaddr, "label_add_ipaddr"},
                {ui->label_add_manufacturer, "label_add_manufacturer"},
                {ui->label_add_model, "label_add_model"},
                {ui->label_add_configname, "label_add_configname"},
                {ui->label_add_shortname, "label_add_shortname"}};
  for (const auto &l : labels) locale_set_label_text(locale, l.label, l.key);
  struct {
    QGroupBox *box;
    const char *key;
  } boxes[] = {{ui->frame_add_type, "label_add_type"},
               {ui->frame_add_driver, "label_add_driver"},
               {ui->frame_add_name, "label_add_name"},
               {ui->frame_add_ink, "label_add_ink"},
               {ui->frame_add_progress, "label_add_progress"}};
  for (const auto &b : boxes) locale_set_groupbox_title(locale, b.box, b.key);
  struct {
    QAbstractButton *button;
    const char *key;
  } buttons[] = {{ui->rb_add_attached, "rb_add_winusb"},
                 {ui->rb_add_copyconfig, "rb_add_winexist"},
                 {ui->rb_add_local, "rb_add_winother"},
                 {ui->rb_add_other, "rb_add_winnetwork"},
                 {ui->button_add_test, "button_add_test"},
                 {ui->rb_add_orvantisdriver, "rb_add_orvantisdriver"},
                 {ui->rb_add_windriver, "rb_add_windriver"},
                 {ui->check_add_ink, "check_add_ink"},
                 {ui->check_add_details, "check_add_details"},
                 {ui->button_add_help, "button_add_help"},
                 {ui->button_add_back, "button_add_back"},
                 {ui->button_add_continue, "button_add_continue"},
                 {ui->button_add_ok, "button_add_ok"},
                 {ui->button_add_cancel, "button_add_cancel"}};
  for (const auto &b : buttons) locale_set_button_text(locale, b.button, b.key);
  struct {
    QWidget *entry;
    const char *key;
  } tips[] = {{ui->entry_add_server, "entry_add_server"},       {ui->entry_add_printer, "entry_add_printer"},
              {ui->entry_add_user, "entry_add_user"},           {ui->entry_add_workgroup, "entry_add_workgroup"},
              {ui->entry_add_password, "entry_add_password"},   {ui->entry_add_socket, "entry_add_socket"}};
  for (const auto &t : tips) locale_set_tooltip(locale, t.entry, t.key);
  ui->entry_add_searchmodel->setPlaceholderText(
      locale_get_text(locale, "entry_add_searchmodel", "Search", k_widgets));
}

// ---------------------------------------------------------------- lists and pages

void addprinter_class::put_window() {
  // Clearing and filling the combo boxes emits index signals. With the flag set their slots return
  // at once, so the choices held in the members survive the rebuild.
  if (rebuilding) return;
  rebuilding = true;
  if (page != 4) {
    QComboBox *ports = ui->cb_add_localport;
    ports->clear();
    ports->setEditable(false);
    for (int j = 0; j < prefs->get_itemval_count(QVI_DEVICE); ++j) ports->addItem(utf8(prefs->get_itemval_text(QVI_DEVICE, j)));
    qDebug("setting current localport to %d\n", local_port);
    ports->setCurrentIndex(local_port);

    update_attached_printers();

    QComboBox *existing = ui->cb_add_copyconfig;
    existing->clear();
    existing->setEditable(false);
    // The configurations offered for copying are numbered after the stored ones: with 5 stored,
    // entry 2 of this box is configuration 7. The sum of get_config_count and copyconfig elsewhere
    // follows the same rule.
    int stored = prefs->get_config_count();
    for (int i = 0; i < prefs->get_temp_config_count(); ++i) existing->addItem(utf8(prefs->get_config_strval(stored + i, QVI_NAME)));
    qDebug("addprinter_class::put_window: copyconfig = %d\n", copyconfig);
    existing->setCurrentIndex(copyconfig);

    QComboBox *types = ui->cb_add_connection;
    types->clear();
    types->setEditable(false);
    // Type 0 is left out of the box, so an entry is always one less than its type: type 3 stands
    // at entry 2.
    for (int i = 1; i < prefs->get_itemval_count(QVI_PORTTYPE); ++i) types->addItem(utf8(prefs->get_itemval_text(QVI_PORTTYPE, i)));
    int type = prefs->get_item_value(QVI_PORTTYPE);
    types->setCurrentIndex(type < 1 ? 1 : type - 1);

    // one group per manufacturer, as long as the list is
    groups.clear();
    const int windows = prefs->get_windows_driver_index();
    // Builds ranges of driver numbers from the part of the name before the first underscore;
    // "Epson_StylusPhoto1400" belongs to "Epson". Neighbours alone are compared, so the drivers of
    // one maker have to follow each other in the list or the maker appears twice.
    for (int j = 0; j < prefs->get_itemval_count(QVI_DRIVER); ++j) {
      if (j == windows) continue;
      QString name = utf8(prefs->get_itemval_text(QVI_DRIVER, j)).left(39);
      int cut = name.indexOf('_');
      if (cut >= 0) name = name.left(cut);
      if (groups.empty() || groups.back().name != name) {
        // A range is closed just before the next one starts and may therefore include the skipped
        // Windows driver: with drivers 0, 1, 3, 4 and the Windows driver at 2, a first group of 0
        // and 1 ends at 2. The row loop below skips that number again for this reason.
        if (!groups.empty()) groups.back().last = j - 1;
        groups.push_back({name, j, j});
      }
    }
    if (!groups.empty()) {
      int last = prefs->get_itemval_count(QVI_DRIVER) - 1;
      if (last == windows) --last;
      groups.back().last = last;
    }
    QComboBox *makers = ui->cb_add_manufacturer;
    makers->clear();
    for (size_t g = 0; g < groups.size(); ++g) {
      makers->addItem(groups[g].name);
      // The current driver decides which maker is shown; if no range holds it, the earlier choice
      // stays.
      if (driver >= groups[g].first && driver <= groups[g].last) manufacturer = static_cast<int>(g);
    }
    if (manufacturer >= static_cast<int>(groups.size())) manufacturer = 0;
    makers->setCurrentIndex(manufacturer);

    QTableWidget *t = ui->table_add_model;
    t->setRowCount(0);
    t->setColumnCount(2);
    t->setColumnHidden(1, true);
    // A model is listed if each word of the search occurs somewhere in its vendor and model text,
    // in any order and any case. An empty search has no words and lists the whole group.
    const QStringList words = search.split(' ', Qt::SkipEmptyParts);
    int rows = 0;
    if (!groups.empty()) {
      const manufacturer_group &g = groups[static_cast<size_t>(manufacturer)];
      for (int j = g.first; j <= g.last; ++j) {
        if (j == windows) continue;
        QString text = utf8(prefs->get_itemval_text(QVI_DRIVERVENDOR, j)) + " " +
                       utf8(prefs->get_itemval_text(QVI_DRIVERMODEL, j));
        bool listed = true;
        for (const QString &w : words)
          if (!text.contains(w, Qt::CaseInsensitive)) listed = false;
        if (!listed) continue;
        // The row has to exist before setItem, which does not add rows by itself.
        t->setRowCount(rows + 1);
        auto *item = new QTableWidgetItem(text);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        t->setItem(rows, 0, item);
        auto *number = new QTableWidgetItem(QString::number(j));
        number->setFlags(number->flags() & ~Qt::ItemIsEditable);
        t->setItem(rows, 1, number);
        ++rows;
      }
    }
    t->setRowCount(rows);
    ui->check_add_ink->setChecked(false);
    // Set explicitly because an unchecked box emits no signal when it is unchecked again, and the
    // item would keep its old value.
    prefs->set_item_value(QVI_RESETINKCOUNTER, 0);
  }
  // Comes after the lists are filled, since it looks up the current driver in the table's rows.
  update_window();
  if (page == 1 && driver_kind == 0) ui->button_add_continue->setEnabled(ui->table_add_model->rowCount() > 0);
  rebuilding = false;
}

// Shows the current page from the members and writes the connection choice back to the model, so
// it is more than a redraw. It may be called again whenever a choice changes; the flag displaying
// stops a nested call.
void addprinter_class::update_window() {
  if (displaying) return;
  displaying = true;
  Ui::window_addprinter &f = *ui;
  QPushButton *back = f.button_add_back, *next = f.button_add_continue, *ok = f.button_add_ok, *cancel = f.button_add_cancel;
  for (QPushButton *b : {back, next, ok, cancel}) b->setEnabled(true);
  // Hides first and shows afterwards, so the frames of two pages are not visible together and do
  // not stretch the window between the two steps.
  auto show = [](std::initializer_list<QWidget *> shown, std::initializer_list<QWidget *> hidden) {
    for (QWidget *w : hidden) w->hide();
    for (QWidget *w : shown) w->show();
  };
  QSizePolicy::Policy spacer = QSizePolicy::Expanding;
  switch (page) {
    case 0:
      show({f.label_add_headline, f.frame_add_type},
           {f.label_add_headline2, f.frame_add_driver, f.frame_add_name, f.frame_add_ink, f.frame_add_progress});
      show({next, cancel}, {back, ok});
      // An attached printer can be chosen only if at least one is listed; update_attached_printers
      // applies the same rule while the page is open.
      if (connection == 1) next->setEnabled(!attached_devices.empty());
      break;
    case 1:
      show({f.label_add_headline, f.frame_add_driver},
           {f.frame_add_type, f.frame_add_name, f.frame_add_ink, f.frame_add_progress, f.label_add_headline2});
      show({back, next, cancel}, {ok});
      if (driver_kind == 0) next->setEnabled(f.table_add_model->rowCount() > 0);
      spacer = QSizePolicy::Minimum;
      break;
    case 2:
      show({f.label_add_headline, f.frame_add_name},
           {f.label_add_headline2, f.frame_add_type, f.frame_add_driver, f.frame_add_ink, f.frame_add_progress});
      show({back, ok, cancel}, {next});
      break;
    case 3:
      show({f.label_add_headline2, f.frame_add_type, f.frame_add_name, f.frame_add_ink},
           {f.label_add_headline, f.frame_add_driver, f.frame_add_progress});
      show({ok, cancel}, {back, next});
      break;
    case 4:
    case 5:
      show({f.frame_add_progress}, {f.frame_add_type, f.frame_add_driver, f.frame_add_name, f.frame_add_ink});
      // While the run lasts all four buttons are dead; run_wait enables Cancel for its own time.
      // Page 5 offers OK alone.
      for (QPushButton *b : {back, next, ok, cancel}) b->setEnabled(false);
      if (page == 5) ok->setEnabled(true);
      spacer = QSizePolicy::Minimum;
      if (page == 4) {
        f.frame_add_progress->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
        f.browse_add_progress->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
      }
      break;
    default: break;
  }
  f.spacer_add->changeSize(20, 10, QSizePolicy::Minimum, spacer);
  // A spacer's new size takes effect only after its layout has been invalidated.
  if (layout()) layout()->invalidate();

  if (page == 0 || page == 3) {
    // The order of both arrays is the numbering of connection: 0 existing printer, 1 attached, 2
    // local port, 3 network.
    QRadioButton *radios[4] = {f.rb_add_copyconfig, f.rb_add_attached, f.rb_add_local, f.rb_add_other};
    QWidget *frames[4] = {f.frame_add_copyconfig, f.frame_add_attachedprinter, f.frame_add_local, f.frame_add_other};
    for (int k = 0; k < 4; ++k) {
      radios[k]->setChecked(k == connection);
      frames[k]->setVisible(k == connection);
    }
  }
  if (page == 1) {
    // driver_kind can still be 1 after the user went back and chose another connection, so the
    // Windows driver counts only together with connection 0.
    bool windows = connection == 0 && driver_kind == 1;
    (windows ? f.rb_add_windriver : f.rb_add_orvantisdriver)->setChecked(true);
    f.frame_add_drivertype->setVisible(connection == 0);
    f.frame_add_driverselect->setEnabled(!windows);
  }
  // The run pages stop here: everything below fills input fields and writes to the model, which
  // the run is using.
  if (page == 4 || page == 5) {
    displaying = false;
    return;
  }

  f.entry_add_shortname->setText(utf8(prefs->get_item_strval(QVI_SHORT)));
  f.entry_add_configname->setText(utf8(prefs->get_item_strval(QVI_NAME)));
  struct {
    QLineEdit *entry;
    int item;
  } fields[] = {{f.entry_add_file, QVI_FILENAME},         {f.entry_add_printer, QVI_REMOTEPRINTER},
                {f.entry_add_server, QVI_REMOTESERVER},   {f.entry_add_user, QVI_REMOTEUSER},
                {f.entry_add_password, QVI_REMOTEPASSWORD}, {f.entry_add_workgroup, QVI_REMOTEWORKGROUP},
                {f.entry_add_ipaddr, QVI_REMOTEIP},       {f.entry_add_socket, QVI_REMOTESOCKET},
                {f.entry_add_uri, QVI_REMOTEURI}};
  // Setting a text from code does not emit editingFinished, so these values are not written back.
  for (const auto &x : fields) x.entry->setText(utf8(prefs->get_item_strval(x.item)));

  int id = prefs->get_item_id(QVI_PORTTYPE);
  // The URI type belongs to the connections 0 to 2, for which connection2prefs sets it. A switch
  // to the network page therefore starts with PORT_REMOTE.
  if (connection == 3 && id == PORT_URI) {
    prefs->set_item_id(QVI_PORTTYPE, PORT_REMOTE);
    id = PORT_REMOTE;
  }
  if (connection == 3) f.cb_add_connection->setCurrentIndex(id - 1);
  if (id >= 0 && id <= 6) {
    // the fields each port type shows
    static const char shown_fields[7][3] = {{'u'}, {'s', 'p'}, {'s', 'p'}, {'s', 'o'}, {'s', 'p'}, {'f'}, {}};
    struct {
      char key;
      QLabel *label;
      QLineEdit *entry;
    } all[] = {{'u', f.label_add_uri, f.entry_add_uri},       {'s', f.label_add_server, f.entry_add_server},
               {'p', f.label_add_printer, f.entry_add_printer}, {'o', f.label_add_socket, f.entry_add_socket},
               {'f', f.label_add_file, f.entry_add_file},     {'w', f.label_add_workgroup, f.entry_add_workgroup},
               {'n', f.label_add_user, f.entry_add_user},     {'a', f.label_add_password, f.entry_add_password},
               {'i', f.label_add_ipaddr, f.entry_add_ipaddr}};
    for (const auto &a : all) {
      // The entries are three plain bytes without a terminator, so the search is bound to 3. Port
      // type 3 holds 's' and 'o' and shows server and socket. The keys 'w', 'n', 'a' and 'i' occur
      // in no entry, which keeps their fields hidden.
      bool visible = memchr(shown_fields[id], a.key, 3) != nullptr;
      a.label->setVisible(visible);
      a.entry->setVisible(visible);
    }
    f.button_add_test->setVisible(id == PORT_REMOTE || id == PORT_SOCKET || id == PORT_IPP);
  }

  if (page == 1) {
    // Row 0 stands in if the current driver is not among the rows, for example because the search
    // has filtered it out.
    int row = 0;
    for (int r = 0; r < f.table_add_model->rowCount(); ++r)
      if (f.table_add_model->item(r, 1) && f.table_add_model->item(r, 1)->text().toInt() == driver) row = r;
    qDebug("selecting driver row %d drivernum %d\n", row, driver);
    if (f.table_add_model->rowCount() > 0) f.table_add_model->setCurrentCell(row, 0);
    prefs->set_item_value(QVI_DRIVER, driver);
  }

  connection2prefs();

  bool device_done = false;
  if (connection == 1 && attached >= 0) {
    qDebug("setting port to attached %d\n", attached);
    prefs->set_item_value(QVI_DEVICE, attached);
  } else if (connection == 2 && local_port < device_count) {
    qDebug("setting port to local %d\n", local_port);
    prefs->set_item_value(QVI_DEVICE, local_port);
    f.entry_add_device->setEnabled(true);
    f.entry_add_device->setReadOnly(true);
    f.entry_add_device->setText(utf8(prefs->get_item_strval(QVI_REMOTEURI)));
    prefs->set_item_strval(QVI_DEVICENAME, prefs->get_item_strval(QVI_REMOTEURI));
    device_done = true;
  } else if (connection == 0) {
    int index = prefs->get_config_count() + copyconfig;
    f.label_add_port->setText(utf8(prefs->get_config_strval(index, QVI_REMOTEURI)));
    f.label_add_monitor->setText(utf8(prefs->get_config_strval(index, QVI_REDIRECTMONITOR)));
    device_done = true;
  }
  // Reached for attached printers, network connections and unlisted ports: the device name can be
  // typed in.
  if (!device_done) {
    f.entry_add_device->setEnabled(true);
    f.entry_add_device->setReadOnly(false);
    f.entry_add_device->setText(utf8(prefs->get_item_strval(QVI_DEVICENAME)));
  }
  displaying = false;
}

// ---------------------------------------------------------------- connection mapping

void addprinter_class::prefs2connection() {
  device_count = prefs->get_itemval_count(QVI_DEVICE);
  // The redirect queue is examined first, because connection2prefs fills it for existing printers
  // and SMB shares and clears it for the rest.
  const QByteArray queue = QByteArray(prefs->get_item_strval(QVI_REDIRECTQUEUE)).left(255);
  if (queue.startsWith("\\\\")) {
    connection = 3;
    qDebug("addprinter_class::prefs2connection: remote win printer '%s'\n", queue.constData());
    prefs->set_item_value(QVI_PORTTYPE, PORT_SMB);
    // Splits the share name at the first backslash after the leading pair. In \\srv\laser that is
    // position 5, which gives the server "srv" and the printer "laser"; connection2prefs puts them
    // together again.
    int slash = queue.indexOf('\\', 2);
    if (slash > 0) {
      prefs->set_item_strval(QVI_REMOTESERVER, queue.mid(2, slash - 2).constData());
      prefs->set_item_strval(QVI_REMOTEPRINTER, queue.mid(slash + 1).constData());
    }
    return;
  }
  if (!queue.isEmpty()) {
    // A queue that bears the name of one of the configurations after the stored ones means
    // connection 0. If none matches, the port type below decides.
    int stored = prefs->get_config_count();
    for (int i = 0; i < prefs->get_temp_config_count(); ++i) {
      if (queue != prefs->get_config_strval(stored + i, QVI_NAME)) continue;
      connection = 0;
      copyconfig = i;
      qDebug("addprinter_class::prefs2connection: copyconfig = %d\n", copyconfig);
      return;
    }
  }
  int type = prefs->get_item_value(QVI_PORTTYPE);
  if (type == PORT_DEVICE || type == PORT_URI) {
    const QByteArray target = prefs->get_item_strval(QVI_PORTNAME);
    // A listed device with the same port is taken as attached if its label contains "ONL", and as
    // a local port if not.
    for (int j = 0; j < device_count; ++j) {
      if (target != prefs->get_itemval_text(QVI_DEVICEPORT, j)) continue;
      if (has_mark(prefs->get_itemval_text(QVI_DEVICELABEL, j), "ONL")) {
        connection = 1;
        attached = j;
      } else {
        connection = 2;
        local_port = j;
      }
      return;
    }
    // The port has no listed device. Known names get numbers just past the list: with 3 devices,
    // /dev/lp0 is 3, /dev/lp1 is 4 and a USB port 5. Other names are treated as a network
    // connection.
    connection = 2;
    if (target.startsWith("parallel:/dev/lp0") || target.startsWith("/dev/lp0")) local_port = device_count;
    else if (target.startsWith("parallel:/dev/lp1") || target.startsWith("/dev/lp1")) local_port = device_count + 1;
    else if (target.startsWith("usb") || target.startsWith("qvu") || target.startsWith("/dev/usb")) local_port = device_count + 2;
    else {
      connection = 3;
      local_port = 0;
    }
    return;
  }
  connection = 3;
  local_port = 0;
}

// The counterpart of prefs2connection: it turns the choice into port type, address and redirect
// queue. update_window calls it on each refresh, and dialog_ok once more before the configuration
// is stored.
void addprinter_class::connection2prefs() {
  switch (connection) {
    case 0: {
      int index = prefs->get_config_count() + copyconfig;
      prefs->set_item_value(QVI_PORTTYPE, PORT_URI);
      prefs->set_item_strval(QVI_REMOTEURI, prefs->get_config_strval(index, QVI_REMOTEURI));
      prefs->set_item_strval(QVI_REDIRECTQUEUE, prefs->get_config_strval(index, QVI_NAME));
      prefs->set_item_strval(QVI_REDIRECTMONITOR, prefs->get_config_strval(index, QVI_REDIRECTMONITOR));
      break;
    }
    case 1:
      prefs->set_item_value(QVI_PORTTYPE, PORT_URI);
      // A queue name left over from an earlier choice would make prefs2connection read this
      // printer as an existing one or as a share the next time.
      prefs->set_item_strval(QVI_REDIRECTQUEUE, "");
      break;
    case 2: {
      if (local_port < device_count) {
        const char *target = prefs->get_item_strval(QVI_PORTNAME);
        bool usb = target && (strncmp(target, "usb", 3) == 0 || strncmp(target, "qvu", 3) == 0);
        prefs->set_item_value(QVI_PORTTYPE, usb ? PORT_DEVICE : PORT_URI);
      } else {
        // The two parallel ports get fixed device names. For the number after them the name in the
        // field is kept as it is.
        if (local_port == device_count) prefs->set_item_strval(QVI_DEVICENAME, "/dev/lp0");
        if (local_port == device_count + 1) prefs->set_item_strval(QVI_DEVICENAME, "/dev/lp1");
        prefs->set_item_value(QVI_PORTTYPE, PORT_DEVICE);
      }
      prefs->set_item_strval(QVI_REDIRECTQUEUE, "");
      break;
    }
    case 3:
      if (prefs->get_item_value(QVI_PORTTYPE) == PORT_SMB) {
        QByteArray queue = QByteArray("\\\\") + prefs->get_item_strval(QVI_REMOTESERVER) + "\\" +
                           prefs->get_item_strval(QVI_REMOTEPRINTER);
        // Cut to the 255 bytes that prefs2connection reads back.
        prefs->set_item_strval(QVI_REDIRECTQUEUE, queue.left(255).constData());
      } else {
        prefs->set_item_strval(QVI_REDIRECTQUEUE, "");
      }
      break;
    default: break;
  }
}

// Runs on every rebuild and once a second from the timer. If the same devices are online as before
// it returns early, so the box is not refilled under the user's hand; device_count is brought up
// to date in either case.
void addprinter_class::update_attached_printers() {
  device_count = prefs->get_itemval_count(QVI_DEVICE);
  std::vector<int> online;
  for (int j = 0; j < device_count; ++j)
    if (has_mark(prefs->get_itemval_text(QVI_DEVICELABEL, j), "ONL")) online.push_back(j);
  if (online == attached_devices) return;
  // The old value is restored at the end, not simply cleared, because put_window and slot_timer
  // call this with the flag already set and rely on it afterwards.
  bool guard = rebuilding;
  rebuilding = true;
  QComboBox *combo = ui->cb_add_attachedprinter;
  combo->clear();
  combo->setEditable(false);
  attached_devices.clear();
  for (int j = 0; j < device_count && attached_devices.size() < 40; ++j) {
    const char *label = prefs->get_itemval_text(QVI_DEVICELABEL, j);
    if (has_mark(label, "ONL")) {
      combo->addItem(utf8(prefs->get_itemval_text(QVI_DEVICE, j)));
      attached_devices.push_back(j);
    }
    // A device marked "NEW" takes over the selection; with several of them the last one wins.
    if (has_mark(label, "NEW")) attached = j;
  }
  // Turns the device number into an entry of the box. If the chosen device is no longer online the
  // first one takes its place, and with an empty list -1 leaves the box without a selection.
  int entry = -1;
  for (size_t k = 0; k < attached_devices.size(); ++k)
    if (attached_devices[k] == attached) entry = static_cast<int>(k);
  if (entry < 0 && !attached_devices.empty()) {
    attached = attached_devices[0];
    entry = 0;
  }
  combo->setCurrentIndex(entry);
  ui->label_add_attachnow->setVisible(attached_devices.empty());
  rebuilding = guard;
  if (connection == 1) {
    if (attached >= 0) {
      qDebug("USB autodetection setting port to attached %d\n", attached);
      prefs->set_item_value(QVI_DEVICE, attached);
    }
    if (page == 0) ui->button_add_continue->setEnabled(!attached_devices.empty());
  }
}

// ---------------------------------------------------------------- slots of the pages

void addprinter_class::on_table_add_model_currentCellChanged(int row, int, int, int) {
  // The row is negative when the table loses its current cell, for instance on being emptied.
  if (rebuilding || row < 0 || !ui->table_add_model->item(row, 1)) return;
  driver = ui->table_add_model->item(row, 1)->text().toInt();
  prefs->set_item_value(QVI_DRIVER, driver);
  qDebug("on_table_add_model_currentCellChanged: current_printer = %d\n", driver);
}

// The field's text goes into its item as UTF-8; the stored value (which the model may
// have changed) comes back into the field.
void addprinter_class::field_edited(QLineEdit *entry, int item, bool trim) {
  // During a run the worker or the service request works on the same model, so a late edit is
  // dropped.
  if (rebuilding || run_active) return;
  QString text = entry->text();
  if (trim) text = text.trimmed();
  QByteArray bytes = text.toUtf8();
  prefs->set_item_strval(item, bytes.constData());
  entry->setText(utf8(prefs->get_item_strval(item)));
}

void addprinter_class::on_entry_add_device_editingFinished() { field_edited(ui->entry_add_device, QVI_DEVICENAME); }
// Trimmed because blanks pasted around a host name would otherwise go into the connection test and
// the share name.
void addprinter_class::on_entry_add_server_editingFinished() { field_edited(ui->entry_add_server, QVI_REMOTESERVER, true); }
void addprinter_class::on_entry_add_printer_editingFinished() { field_edited(ui->entry_add_printer, QVI_REMOTEPRINTER); }
void addprinter_class::on_entry_add_uri_editingFinished() { field_edited(ui->entry_add_uri, QVI_REMOTEURI); }
void addprinter_class::on_entry_add_workgroup_editingFinished() { field_edited(ui->entry_add_workgroup, QVI_REMOTEWORKGROUP); }
void addprinter_class::on_entry_add_user_editingFinished() { field_edited(ui->entry_add_user, QVI_REMOTEUSER); }
// the password is never logged nor shown but in its masked field
void addprinter_class::on_entry_add_password_editingFinished() { field_edited(ui->entry_add_password, QVI_REMOTEPASSWORD); }
void addprinter_class::on_entry_add_socket_editingFinished() { field_edited(ui->entry_add_socket, QVI_REMOTESOCKET); }
void addprinter_class::on_entry_add_file_editingFinished() { field_edited(ui->entry_add_file, QVI_FILENAME); }
void addprinter_class::on_entry_add_ipaddr_editingFinished() { field_edited(ui->entry_add_ipaddr, QVI_REMOTEIP); }
void addprinter_class::on_entry_add_configname_editingFinished() {
  field_edited(ui->entry_add_configname, QVI_NAME);
  qDebug("on_entry_add_configname_editingFinished: name set to %s", prefs->get_item_strval(QVI_NAME));
}
void addprinter_class::on_entry_add_shortname_editingFinished() { field_edited(ui->entry_add_shortname, QVI_SHORT); }

void addprinter_class::on_entry_add_searchmodel_textEdited(const QString &text) {
  search = text;
  qDebug("the printer model search string is now %s\n", text.toUtf8().constData());
  // The rows are filtered again with each keystroke.
  put_window();
}

void addprinter_class::on_cb_add_copyconfig_currentIndexChanged(int index) {
  // A cleared box reports index -1, which must not become a configuration number.
  if (rebuilding || index < 0) return;
  copyconfig = index;
  qDebug("addprinter_class::on_cb_add_copyconfig_currentIndexChanged: copyconfig = %d\n", copyconfig);
  update_window();
}

void addprinter_class::on_cb_add_localport_currentIndexChanged(int index) {
  if (rebuilding || index < 0) return;
  local_port = index;
  update_window();
}

void addprinter_class::on_cb_add_connection_currentIndexChanged(int index) {
  // update_window sets this box itself, hence the second flag. The entry is turned back into a
  // port type by adding 1, as type 0 is not listed.
  if (rebuilding || displaying || index < 0) return;
  prefs->set_item_value(QVI_PORTTYPE, index + 1);
  update_window();
}

void addprinter_class::on_cb_add_manufacturer_currentIndexChanged(int index) {
  if (rebuilding || index < 0 || index >= static_cast<int>(groups.size())) return;
  manufacturer = index;
  qDebug("the manufacturer set to %d, printer is %d\n", manufacturer, driver);
  const manufacturer_group &g = groups[static_cast<size_t>(index)];
  // put_window derives the maker from the driver, so the driver has to move into the chosen range
  // first; otherwise the box would jump back to the old maker.
  if (driver < g.first || driver > g.last) driver = g.first;
  qDebug("the current printer is now %d\n", driver);
  put_window();
}

void addprinter_class::on_cb_add_attachedprinter_currentIndexChanged(int index) {
  if (rebuilding || index < 0 || index >= static_cast<int>(attached_devices.size())) return;
  // The box lists online devices only, so its index is translated into the number in the full
  // device list.
  attached = attached_devices[static_cast<size_t>(index)];
  qDebug("setting current attached printer to %d\n", attached);
  update_window();
}

void addprinter_class::on_button_add_continue_clicked() {
  if (page == 1) {
    // Reads the marked row once more: while put_window rebuilds the table the selection slot does
    // nothing, so a row marked there, such as the first hit of a search, has not reached driver
    // yet.
    int row = ui->table_add_model->currentRow();
    if (row >= 0 && ui->table_add_model->item(row, 1)) {
      driver = ui->table_add_model->item(row, 1)->text().toInt();
      qDebug("on_button_add_continue_clicked: current_printer = %d\n", driver);
      prefs->set_item_value(QVI_DRIVER, driver);
    }
  }
  const int existing = prefs->get_config_count() + copyconfig;
  if (page == 0) {
    // Autodetection works with the name of the existing printer or with the description of the
    // chosen device. A negative answer leaves the driver as it was, and the user can still change
    // the proposal on the next page.
    QByteArray name = connection == 0 ? QByteArray(prefs->get_config_strval(existing, QVI_NAME))
                                      : QByteArray(prefs->get_item_description(QVI_DEVICE));
    int d = prefs->autodetect_driver(name.constData());
    qDebug("Autodetect driver for %s => %d", name.constData(), d);
    if (d >= 0) {
      driver = d;
      prefs->set_item_value(QVI_DRIVER, d);
    }
  }
  if (page == 1 && connection == 0 && driver_kind == 1) {
    QByteArray printer = prefs->get_config_strval(existing, QVI_NAME);
    // a description that cannot be written is logged there; the wizard goes on. Without
    // administrator rights the background service writes it with the installation.
    const int described = prefs->create_gdi_description(printer.constData());
    if (described == RES_NOT_SUPPORTED)
      g_os->printlogfile("addprinter_class: the background service writes the printer description of the Windows driver");
    else if (described != 0)
      g_os->errormessage_text("addprinter_class: the printer description of the Windows driver was not written");
    // The Windows driver is left out of the model table, so it is selected by its index here. The
    // suffix makes the new name differ from that of the printer it prints through.
    prefs->set_item_value(QVI_DRIVER, prefs->get_windows_driver_index());
    driver = prefs->get_windows_driver_index();
    prefs->set_item_strval(QVI_NAME, (printer + " (Orvantis)").constData());
  }
  // No upper limit is needed: from page 2 on the button is hidden or disabled.
  ++page;
  put_window();
}

// The lists are still filled from before, so showing the earlier page is enough.
void addprinter_class::on_button_add_back_clicked() {
  if (page > 0) --page;
  update_window();
}

void addprinter_class::on_button_add_help_clicked() { g_os->show_manual(7); }

// Tests the standard port of the chosen protocol: 515 for LPD, 631 for IPP, and for a socket the
// entered number, or 9100 if the field is empty. Port types without a network service return
// without a message, and update_window hides the button for them.
void addprinter_class::on_button_add_test_clicked() {
  QByteArray port;
  switch (prefs->get_item_id(QVI_PORTTYPE)) {
    case PORT_REMOTE: port = "515"; break;
    case PORT_SOCKET:
      port = prefs->get_item_strval(QVI_REMOTESOCKET);
      if (port.isEmpty()) port = "9100";
      break;
    case PORT_IPP: port = "631"; break;
    default: return;
  }
  QByteArray host = prefs->get_item_strval(QVI_REMOTESERVER);
  char address[260];
  int code = g_os->test_server_connection(host.constData(), port.constData(), address, sizeof address);
  QString text = setup_string("message_servertestresult", "Test result:") + ":\n\n";
  // This code means the host name gave no address. In the other cases the address is shown, and 0
  // tells an accepted connection from a refused one.
  if (code == RES_NO_FILE) {
    text += setup_string("message_servernotfound", "Server not found");
  } else {
    text += setup_string("message_serveraddress", "Server address") + "=" + utf8(address);
    text += "\n" + (code == 0 ? setup_string("message_serversuccess", "Successfully connected to port")
                              : setup_string("message_servernoservice", "Error: Service not available on server"));
  }
  config_message(this, text, MB_OK | (code == 0 ? MB_ICONINFORMATION : MB_ICONERROR));
}

void addprinter_class::on_rb_add_copyconfig_clicked() {
  connection = 0;
  update_window();
}
void addprinter_class::on_rb_add_attached_clicked() {
  connection = 1;
  update_window();
}
void addprinter_class::on_rb_add_local_clicked() {
  connection = 2;
  update_window();
}
void addprinter_class::on_rb_add_other_clicked() {
  connection = 3;
  update_window();
}
void addprinter_class::on_rb_add_orvantisdriver_clicked() {
  driver_kind = 0;
  put_window();
}
void addprinter_class::on_rb_add_windriver_clicked() {
  driver_kind = 1;
  put_window();
  QString text = setup_string(
      "message_windowsdriver",
      "Print with the manufacturer driver\n\nThis is an experimental feature for printers that are not directly "
      "supported by Orvantis.\nFor a color-calibrated output, a color profile should be created, e.g. using the "
      "Kalmoor profile creation service.");
  config_message(this, text, MB_OK | MB_ICONERROR);
}

void addprinter_class::on_check_add_ink_stateChanged(int state) {
  // Qt reports a checked box as 2, so the item holds 0 or 2.
  if (prefs && !run_active) prefs->set_item_value(QVI_RESETINKCOUNTER, state);
}

void addprinter_class::on_check_add_details_stateChanged(int state) { ui->browse_add_progress->setVisible(state != 0); }

void addprinter_class::slot_timer() {
  // The device list belongs to the model, which must not be changed while a rebuild reads it or a
  // run uses it.
  if (rebuilding || page == 4 || run_active) return;
  rebuilding = true;
  prefs->update_device_list(1);
  update_attached_printers();
  rebuilding = false;
}

// ---------------------------------------------------------------- ending the dialog

void addprinter_class::remove_new_config() {
  // Only mode 0 has inserted a configuration. The flag matters because both a failed run and a
  // later Cancel can get here, and new_config is just a number: a second deletion would hit
  // whatever configuration has that number by then.
  if (mode != 0 || new_config_removed) return;
  new_config_removed = true;
  prefs->get_configs()->delete_config(new_config);
  prefs->select_config(previous_config);
}

// The answer 1 is the dialog's code for a cancelled wizard. In the other modes there is no
// inserted configuration to take back.
int addprinter_class::cancel() {
  if (mode != 0) return 1;
  remove_new_config();
  qDebug("addprinter canceled; current_config = %d", prefs->get_selected_config());
  return 1;
}

// Buttons, Escape, the window's close box and the end of a run all lead here; the flag lets the
// first one decide the code.
void addprinter_class::end_dialog(int code) {
  if (ended) return;
  ended = true;
  done(code);
}

void addprinter_class::on_button_add_cancel_clicked() {
  if (run_active) {
    // the Cancel of a wait: the wait ends, the run goes on to its end
    wait_cancelled = true;
    // The pointer is set only while run_wait is executing its loop.
    if (wait_loop) wait_loop->quit();
    return;
  }
  end_dialog(cancel());
}

void addprinter_class::reject() {
  // Escape is ignored during a run: dialog_ok and its nested event loop are still on the stack and
  // go on using this object.
  if (run_active) return;
  // after a run the printer stays: leaving then is OK, not Cancel
  if (page == 5) end_dialog(result);
  else end_dialog(cancel());
}

void addprinter_class::closeEvent(QCloseEvent *event) {
  if (run_active) {
    event->ignore();
    return;
  }
  if (!ended) {
    if (page == 5) end_dialog(result);
    else end_dialog(cancel());
  }
  QDialog::closeEvent(event);
}

void addprinter_class::slot_timed_ok_button() { end_dialog(result); }
void addprinter_class::slot_dialog_started() { dialog_ok(); }
void addprinter_class::slot_addprinterthread_result(int value) { result = value; }

// Type 1 carries a progress value and no text; the other types add their text to the log.
void addprinter_class::slot_addprinterthread_message(int message_type, int message_value, QString message_text) {
  if (message_type == 1) {
    ui->progress_add_progress->setValue(message_value);
    return;
  }
  QTextCursor cursor = ui->browse_add_progress->textCursor();
  // The insertion goes to the end even if the user has clicked or marked something in the log.
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(message_text);
  ui->browse_add_progress->setTextCursor(cursor);
}

// On page 5 the work is done and OK just hands over the result; on the pages before it starts the
// run.
void addprinter_class::on_button_add_ok_clicked() {
  if (page == 5) {
    end_dialog(result);
    return;
  }
  if (run_active) return;
  // a field being edited reports its text first
  ui->button_add_ok->setFocus();
  dialog_ok();
}

// ---------------------------------------------------------------- the installation run

int addprinter_class::ask_jobs(int count) {
  QString text = tr("There are %1 jobs in the print queue.\nDo you want to delete them or do you want to wait?")
                     .arg(count);
  platform::question q;
  q.kind = "jobs";
  q.title = "Orvantis";
  q.text = text.toStdString();
  q.flags = MB_YESNO | MB_ICONWARNING;
  platform::answer a;
  // Yes waits, No deletes, anything else cancels
  if (platform::ask(q, a, IDYES) || !isVisible()) return a.choice == IDYES ? 1 : a.choice == IDNO ? 2 : 0;
  // Reached only if platform::ask left the question open and the window is visible.
  QMessageBox box(QMessageBox::Warning, "Orvantis", text, QMessageBox::NoButton, this);
  box.setTextFormat(Qt::PlainText);
  QPushButton *wait = box.addButton(tr("Wait"), QMessageBox::AcceptRole);
  QPushButton *remove = box.addButton(tr("Delete"), QMessageBox::DestructiveRole);
  QPushButton *stop = box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(wait);
  // Escape or closing the box counts as Cancel, so no job is deleted by accident.
  box.setEscapeButton(stop);
  box.exec();
  return box.clickedButton() == wait ? 1 : box.clickedButton() == remove ? 2 : 0;
}

// A wait of the run, with Cancel enabled: polls every 500 ms until the loop quits.
void addprinter_class::run_wait(QEventLoop &loop, QTimer &poll) {
  // Shared by the two waits of the run. The caller connects its check to the poll timer and ends
  // the loop from there; Cancel ends it through wait_loop. wait_cancelled is cleared on entry and
  // stays readable afterwards, so the caller can tell the two endings apart.
  ui->button_add_cancel->setEnabled(true);
  wait_cancelled = false;
  wait_loop = &loop;
  poll.start(500);
  loop.exec();
  // The loop is a local object of the caller, so the pointer must not outlive this wait.
  wait_loop = nullptr;
  ui->button_add_cancel->setEnabled(false);
}

// True means that the queue became empty; both a cancel and the time limit give false, and
// dialog_ok reads wait_cancelled to tell them apart.
bool addprinter_class::wait_for_jobs() {
  slot_addprinterthread_message(0, 0, tr("Waiting for print jobs to finish..."));
  QEventLoop loop;
  QTimer poll;
  int waited = 0;
  bool done = false;
  connect(&poll, &QTimer::timeout, &loop, [&]() {
    prefs->update_job_count();
    // Time is counted in polls, not by a clock: a limit of 10000 would be reached on the 20th
    // poll. The job count is checked first, so a queue that empties on the last poll still counts
    // as finished.
    waited += 500;
    if (prefs->get_item_value(QVI_VALUE5) <= 0) done = true;
    if (done || waited >= job_wait_limit) loop.quit();
  });
  run_wait(loop, poll);
  if (!done && !wait_cancelled)
    slot_addprinterthread_message(2, 0, tr("\nThe print jobs did not finish within %1 seconds.\n").arg(job_wait_limit / 1000));
  if (wait_cancelled) slot_addprinterthread_message(2, 0, tr("\nThe wait for the print jobs was cancelled.\n"));
  return done;
}

// Runs the worker to its end while a local event loop keeps the window alive. The worker emits
// nothing itself: a timer fetches its records every 20 ms, so the slots run in the dialog's thread
// and may touch widgets.
int addprinter_class::run_worker() {
  addprinterthread_class thread;
  connect(&thread, &addprinterthread_class::signal_result, this, &addprinter_class::slot_addprinterthread_result);
  connect(&thread, &addprinterthread_class::signal_message, this, &addprinter_class::slot_addprinterthread_message);
  thread.set_model(prefs, mode);
  QEventLoop loop;
  QTimer drain;
  connect(&drain, &QTimer::timeout, &loop, [&thread, &loop]() {
    if (thread.deliver()) loop.quit();
  });
  // Cleared before the start, since the value arrives later through signal_result.
  result = 0;
  thread.start(QThread::InheritPriority);
  drain.start(20);
  loop.exec();
  drain.stop();
  // The result is queued a moment before run returns, so the thread may still be finishing when
  // the loop ends.
  thread.wait();
  // what the worker posted after its result, if anything
  thread.deliver();
  qDebug("addprinterthread_result(%d)\n", result);
  return result;
}

// Without administrator rights this program writes no shared file: the changed
// configurations go to the background service as one request, which the service checks
// and applies whole or not at all; the run then waits for the status entries that carry
// this request's id.
int addprinter_class::run_service_request() {
  service_goes_on = false;
  // The id ties the status entries to this request, so wait_for_service does not mistake an entry
  // of an earlier run for an answer. Without an id no request is built.
  const std::string id = service_request_id();
  std::string text;
  int records = 0;
  // the page sizes go with the selected configuration's record
  int built = id.empty() ? RES_NO_MEMORY : service_request_build(prefs, id, &text, &records, mode == 3);
  if (built != 0) {
    g_os->errormessage("addprinter_class::run_service_request: the request could not be made - result=%d", built);
    return built;
  }
  // Nothing has changed, so there is nothing to send and the run counts as successful.
  if (records == 0) return 0;
  // Checked here so that the user gets a clear reason and the service is not called at all.
  if (text.size() > SERVICE_REQUEST_LIMIT) {
    slot_addprinterthread_message(2, 0, tr("The changes are larger than the background service takes (1 MiB).\n"));
    return RES_BAD_DATA;
  }
  slot_addprinterthread_message(0, 0, tr("Sending the changes to the background service...\r\n"));
  std::string answer;
  DWORD sent = platform::service_pipe_call(SERVICE_PIPE_NAME, text, &answer, 65536, status_wait_limit);
  service_reply reply;
  // A failed call and an answer that cannot be parsed are treated alike: in neither case is it
  // known that the changes were accepted.
  if (sent != ERROR_SUCCESS || !service_reply_parse(answer, &reply)) {
    g_os->errormessage("addprinter_class::run_service_request: no answer of the service - error %d", static_cast<int>(sent));
    slot_addprinterthread_message(2, 0, "Timeout - make sure that OrvantisService is running");
    return RES_TIMEOUT;
  }
  if (!reply.accepted) {
    slot_addprinterthread_message(2, 0, tr("The background service refused the changes: %1\n")
                                            .arg(QString::fromUtf8(reply.reason.c_str())));
    return RES_WRITE_FAILED;
  }
  // the list takes the names the service gave; what was sent is no longer a change here
  if (mode == 3) {
    prefs->unsaved_sizes.clear();
    prefs->deleted_sizes.clear();
  }
  configfile_class *configs = prefs->get_configs();
  std::vector<std::string> names;
  for (const service_record &r : reply.records) {
    names.push_back(r.short_name);
    // The temporary configurations stand at the end of the list and are left out of the
    // comparison.
    for (int i = 0; i < configs->count - configs->temp_count; ++i) {
      config_class *c = configs->get_config(i);
      // Matched by the section name that was sent, without regard to case. The section is
      // overwritten below with the name the service stored, so the comparison has to come first.
      if (!c || g_support->stricmp(c->section, r.section.c_str()) != 0) continue;
      g_support->safe_strcpy(c->short_name, r.short_name.c_str(), sizeof c->short_name);
      g_support->safe_strcpy(c->section, r.stored_section.c_str(), sizeof c->section);
      c->changed = 0;
      // The set holds names in lower case. The cast to unsigned char is needed because tolower is
      // undefined for negative values, which bytes of UTF-8 text can have.
      std::string folded = r.stored_section;
      for (char &ch : folded) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      configs->loaded_sections.insert(folded);
    }
  }
  // the deleted ones are gone from the file too
  for (auto it = configs->loaded_sections.begin(); it != configs->loaded_sections.end();) {
    // A section name with no configuration left in the list was deleted in this request. It is
    // dropped from the set, and erase supplies the next valid iterator.
    bool held = false;
    for (int i = 0; i < configs->count - configs->temp_count && !held; ++i)
      held = configs->get_config(i) && g_support->stricmp(configs->get_config(i)->section, it->c_str()) == 0;
    it = held ? std::next(it) : configs->loaded_sections.erase(it);
  }
  int selected = prefs->get_selected_config();
  // Selects the same configuration again, now that its names have been replaced.
  if (selected >= 0 && selected < configs->count) prefs->select_config(selected);
  return wait_for_service(names, id);
}

// Polls the status entries of the request's configurations every 500 ms until each
// reads Ready or Failure with this request's id: 0 when all are Ready.
int addprinter_class::wait_for_service(const std::vector<std::string> &short_names, const std::string &id) {
  if (short_names.empty()) return 0;
  slot_addprinterthread_message(0, 0, tr("Waiting for printer installation...\r\n"));
  std::string last_message;
  int waited = 0, failed = 0, ready = 0;
  QEventLoop loop;
  QTimer poll;
  connect(&poll, &QTimer::timeout, &loop, [&]() {
    // Each poll asks for all names anew, so the counts restart; otherwise one finished printer
    // would be counted again every 500 ms and two polls would pass for two printers.
    ready = failed = 0;
    for (const std::string &name : short_names) {
      char message[1024];
      int progress = 0;
      int state = prefs->get_status(name.c_str(), &progress, sizeof message, message, id.c_str());
      // A message is logged once, as long as no different one comes between: the services' texts
      // are read on every poll and mostly repeat.
      if (message[0] && last_message != message) {
        last_message = message;
        slot_addprinterthread_message(2, progress, QString::fromUtf8(message));
      }
      slot_addprinterthread_message(1, progress, QString());
      if (state == STATUS_READY) ++ready;
      if (state == STATUS_FAILURE) ++failed;
    }
    waited += 500;
    // One failure ends the wait at once, even if other printers are still being installed.
    if (failed || ready == static_cast<int>(short_names.size()) || waited > status_wait_limit) loop.quit();
  });
  run_wait(loop, poll);
  if (wait_cancelled) {
    // the service took the request and applies it whatever this program does: the
    // configurations stay listed, only the wait ends
    service_goes_on = true;
    slot_addprinterthread_message(2, 0, tr("\nThe wait was cancelled: the background service goes on installing the "
                                           "printers of the request.\n"));
    return RES_CANCELLED;
  }
  if (failed) return RES_WRITE_FAILED;
  // Neither a failure nor all ready leaves only the time limit as the reason for the end.
  if (ready == static_cast<int>(short_names.size())) return 0;
  g_os->errormessage("addprinter_class::dialog_ok: timeout waiting for status");
  slot_addprinterthread_message(2, 0, "Timeout - make sure that OrvantisService is running");
  return RES_TIMEOUT;
}

void addprinter_class::success_step() {
  // The test page is offered for a newly added printer only.
  if (mode == 0) {
    QString text = setup_string("message_testpage", "Print a test page on this printer?");
    if (config_message(this, text, MB_OKCANCEL | MB_ICONQUESTION) == IDOK) {
      auto *utility = new (std::nothrow) control;
      if (utility && utility->open(prefs) == 0) {
        control_request request;
        // Fields that are not set have to be zero rather than leftovers of the stack.
        memset(&request, 0, sizeof request);
        utility->printer_control(0, &request);
        utility->close();
      }
      delete utility;
    }
    put_window();
  }
}

// Tells the user first and then takes back the configuration that mode 0 had inserted; edited
// configurations stay in the list.
void addprinter_class::failure_step() {
  g_os->errormessage("addprinter_class::dialog_ok: could not write setup");
  config_message(this, setup_string("message_setupfailed", "Printer setup failed!"), MB_OK | MB_ICONERROR);
  remove_new_config();
  put_window();
}

// The whole run in order: store the choices, settle the jobs in the queue, show the progress page,
// install, then report. Several of these steps execute nested event loops, so other slots can run
// in between; run_active holds them off and also stops a second start.
int addprinter_class::dialog_ok() {
  if (run_active || ended) return 0;
  run_active = true;
  // Becomes null if the dialog is destroyed during one of the nested loops.
  QPointer<addprinter_class> alive(this);
  if (mode == 0 || mode == 1) {
    // Choices that no refresh has passed on yet reach the model here, before the configuration is
    // stored.
    connection2prefs();
    prefs->store_config(1);
  }
  // the jobs still waiting in the queue
  bool wait = false;
  int selected = prefs->get_selected_config();
  if (prefs->get_item_value(QVI_PORTTYPE) != PORT_IPP && selected >= 0 && selected < prefs->get_config_count()) {
    prefs->update_job_count();
    int jobs = prefs->get_item_value(QVI_VALUE5);
    if (jobs >= 1) {
      int answer = ask_jobs(jobs);
      if (answer == 0) {
        // nothing was started: the wizard stays where it was
        run_active = false;
        // The wizard modes stay on their page for another try. A mode that started on page 4 has
        // no page to go back to, so it closes.
        if (page >= 4) end_dialog(1);
        return 0;
      }
      if (answer == 1) wait = true;
      if (answer == 2) {
        QByteArray name = prefs->get_item_strval(QVI_NAME);
        // Without a spooler object no job can be deleted and the message reports 0.
        int deleted = prefs->get_spooler() && prefs->get_spooler()->get_spooler()
                          ? prefs->get_spooler()->get_spooler()->printer_jobs(name.constData(), 2)
                          : 0;
        prefs->update_job_count();
        slot_addprinterthread_message(0, 0, tr("%1 print jobs deleted.\n").arg(deleted));
      }
    }
  }
  // Set before the waits, so their messages appear on the visible progress page and the device
  // timer pauses.
  page = 4;
  update_window();

  bool run_ok = true;
  if (wait && !wait_for_jobs()) {
    run_ok = false;
    // The value -101 marks a wait that was cancelled before anything was installed; the outcome
    // below then takes the new configuration back without an error message.
    result = wait_cancelled ? -101 : RES_TIMEOUT;
  }
  if (run_ok && g_os->is_user_mode()) {
    // the background service installs the printers of plain accounts
    result = run_service_request();
    run_ok = result == 0;
    if (profile_stage_active()) {
      // the staged profile files went with the request (or stay unsent): the shared ones
      // are what the model shows from now on
      profile_stage_close();
      prefs->rescan_papers();
    }
  } else if (run_ok) {
    // run_ok stays true even if the worker fails, so the outcome below has to look at result as
    // well.
    run_worker();
  }
  // If the dialog is gone no member may be touched any more.
  if (!alive) return 0;
  run_active = false;

  if (mode == 6) {
    // the update of all printers ends the dialog as soon as the worker is done
    if ((!run_ok || result != 0) && !service_goes_on) failure_step();
    end_dialog(result);
    return 0;
  }
  // Four outcomes: success; a cancelled wait while the service carries on, where the configuration
  // stays; a cancelled wait for jobs, where it is removed quietly; and a real failure with a
  // message.
  if (run_ok && result == 0) success_step();
  else if (service_goes_on) put_window();
  else if (result == -101) remove_new_config();
  else failure_step();
  // From here on closing the window by any means returns result and no longer counts as Cancel.
  page = 5;
  update_window();
  // the service's success ends the run of a plain account; otherwise page 5 waits for OK
  if (g_os->is_user_mode() && run_ok && result == 0) end_dialog(result);
  return 0;
}

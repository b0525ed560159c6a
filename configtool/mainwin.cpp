// The main window: printer table, status icons and the commands of its buttons.
#include "core/config/prefs.h"
#include "core/os/core.h"
#include "configtool/mainwin.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QTimer>
#include <cstring>

#include "configtool/config_dialogs.h"
#include "configtool/config_messages.h"
#include "core/os/files.h"
#include "platform/win32.h"
#include "ui_window_main.h"

namespace {

// Shows the model's printer configurations as a table and turns buttons and command-line options
// into operations on the selected one. The model has a single current configuration, through which
// items are read, so loops that visit the rows move the selection and the table code puts it back.
// Dialogs come from a factory, and a run of the wizard is followed by a fresh table. Command-line
// work is queued on zero-delay timers, because setup() runs before the event loop; with no window
// shown, such a command ends the program itself.
const char k_widgets[] = "xqvsetup_widgets";

// A null pointer gives an empty string, so callers need no test of their own.
QString utf8(const char *text) { return QString::fromUtf8(text ? text : ""); }

}  // namespace

// Stands outside the unnamed namespace because Q_INIT_RESOURCE cannot be used within a namespace.
static void init_images() { Q_INIT_RESOURCE(configtool_images); }

mainwin_class::mainwin_class(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::window_main), dialogs(default_config_dialogs()) {
  init_images();
  ui->setupUi(this);
  QTableWidget *t = ui->table_main_printers;
  t->horizontalHeader()->setHighlightSections(false);
  t->verticalHeader()->setVisible(false);
  t->verticalHeader()->setDefaultSectionSize(24);
  QPalette palette = t->palette();
  palette.setColor(QPalette::Active, QPalette::Highlight, QColor(49, 106, 197));
  palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(49, 106, 197));
  palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(140, 180, 240));
  t->setPalette(palette);
}

mainwin_class::~mainwin_class() { delete ui; }

// Gives the full path in the system directory, so that the start of the program does not depend on
// the search path.
QString mainwin_class::printer_ui_program() {
  char system[OS_PATH_SIZE];
  win_get_system_directory(system);
  return utf8(system) + OS_PATH_SEP_STR "rundll32";
}

// ---------------------------------------------------------------- set-up, command line

int mainwin_class::setup(prefs_class *model, locale_ref *locale, QApplication *app, const QString &path) {
  prefs = model;
  loc = locale;
  application = app;
  // The selection may lie past the end: with three configurations an index of 3 falls back to 0.
  if (prefs->get_selected_config() >= prefs->get_config_count()) prefs->select_config(0);
  table_updating = false;
  // When an option takes over, the window is neither shown nor filled and the status file is not
  // watched. The 0 still lets the caller enter the event loop, where the queued command runs.
  if (parse_command_line()) return 0;
  if (open_file(path)) return 0;
  ui->tb_main_screentestpage->hide();
  translate();
  ui->tb_main_prefs->show();
  update_printer_table();
  resize(600, 400);
  show();
  char gs[OS_PATH_SIZE];
  // A missing interpreter only brings a warning with its code; the window stays usable.
  int code = win_get_ghostscript_exe(gs);
  if (code != 0) {
    QString text = locale_get_setup_string(loc, "message_winnoghostscript",
                                           "No postscript interpreter was found!\nGhostscript or a compatible "
                                           "interpreter is required.\nPlease repeat installation of Orvantis.");
    config_message(this, tr("%1\n\nCode: %2").arg(text).arg(code), MB_OK | MB_ICONWARNING);
  }
  char dir[OS_PATH_SIZE];
  // On failure the buffer is made an empty string, so that append_path does not read uninitialised
  // bytes.
  if (g_os->get_config_dir(dir) != 0) dir[0] = 0;
  g_os->append_path(dir, "status.cfg");
  status_path = utf8(dir);
  watcher.addPath(status_path);
  connect(&watcher, &QFileSystemWatcher::fileChanged, this, &mainwin_class::slot_status_file_changed);
  return 0;
}

// The exit is queued, since QCoreApplication::exit() has no effect before the event loop runs. The
// code is kept in exit_status for slot_quit() to pass on.
void mainwin_class::refuse(const QString &text, int code) {
  config_message(nullptr, text, MB_OK | MB_ICONERROR);
  exit_status = code;
  QTimer::singleShot(0, this, SLOT(slot_quit()));
}

// True means that a command has taken over and the window stays closed; false lets setup() go on.
// "--printer=qv2" alone selects that printer and returns false, so the window opens on it.
bool mainwin_class::parse_command_line() {
  // Arguments given to the window replace those of the process. Either way entry 0 is the program
  // name, so one entry means no option.
  QStringList args = arguments_given ? arguments : QCoreApplication::arguments();
  if (args.size() < 2) return false;
  const QString &first = args[1];
  if (first == "--uninstall" || first == "--update") {
    // without administrator rights the queues cannot follow
    if (g_os->is_user_mode()) {
      refuse(tr("%1 needs administrator rights.").arg(first), 1);
      return true;
    }
    hide();
    if (first == "--uninstall") {
      int count = prefs->get_config_count();
      // The count is taken once, and index 0 is deleted each time because the remaining entries
      // move up: three configurations take three deletions of entry 0.
      for (int i = 0; i < count; ++i) prefs->get_configs()->delete_config(0);
    } else {
      for (int i = 0; i < prefs->get_config_count(); ++i) {
        // One that cannot be selected is skipped, or the mark would land on whichever
        // configuration is still current.
        if (prefs->select_config(i) != 0) continue;
        prefs->match_usb_devices();
        prefs->set_item_value(QVI_CHANGED, 1);
        // Stores the mark before the next round selects another configuration, which replaces the
        // current record.
        prefs->store_config(1);
      }
    }
    // The wizard's run waits for the event loop; slot_update_printers() starts it there and ends
    // the program after it.
    QTimer::singleShot(0, this, SLOT(slot_update_printers()));
    return true;
  }
  if (first.startsWith("--printer")) {
    // "--printer=qv1" splits into "--printer" and "qv1"; a missing or empty second part is a bad
    // command line and ends with code 2.
    QStringList parts = first.split('=');
    if (parts.size() < 2 || parts[1].isEmpty()) {
      refuse(tr("%1: name the printer as --printer=SHORTNAME (such as --printer=qv1).").arg(first), 2);
      return true;
    }
    QByteArray name = parts[1].toUtf8();
    int match = -1;
    // The comparison is exact, case included. The loop does not stop at a hit, so with equal short
    // names the last one is taken.
    for (int i = 0; i < prefs->get_config_count(); ++i)
      if (strcmp(prefs->get_config_strval(i, QVI_SHORT), name.constData()) == 0) match = i;
    if (match < 0) {
      g_os->fatal("quillverse: printer not found");
      refuse(tr("Printer not found: %1").arg(parts[1]), 1);
      return true;
    }
    prefs->select_config(match);
    if (args.size() > 2 && args[2] == "--toolbox") {
      // The window stays hidden here, so slot_open_toolbox() ends the program when the toolbox
      // closes.
      QTimer::singleShot(0, this, SLOT(slot_open_toolbox()));
      return true;
    }
    return false;
  }
  return open_file(first);
}

// The path is kept in a member because slot_install_profile() reads it later from the event loop.
// The application also calls this for a file that arrives while the window is open.
bool mainwin_class::open_file(const QString &path) {
  file_path = path;
  // The part after the last dot decides, in lower case only: "a.b.ovprofile" is taken as a
  // package. Whether the file exists is not tested here.
  if (QFileInfo(path).suffix() == "ovprofile") {
    QTimer::singleShot(0, this, SLOT(slot_install_profile()));
    return true;
  }
  return false;
}

void mainwin_class::slot_quit() { QCoreApplication::exit(exit_status); }

// Follows the queued commands. With the window open nothing happens; in a command-line run nothing
// else would end the event loop.
void mainwin_class::end_if_hidden() {
  if (!isVisible()) QCoreApplication::exit(exit_status);
}

// ---------------------------------------------------------------- table and status

void mainwin_class::update_printer_table() {
  // Filling the table and selecting a row emit currentCellChanged, whose slot would change the
  // model's selection in the middle of the loop. The flag holds that slot off and stops a nested
  // rebuild.
  if (table_updating) return;
  table_updating = true;
  QTableWidget *t = ui->table_main_printers;
  int count = prefs->get_config_count();
  t->setRowCount(count);
  t->setColumnCount(5);
  t->setHorizontalHeaderLabels({QString(), locale_get_text(loc, "tvl_short", "Short", k_widgets),
                                locale_get_text(loc, "tvl_name", "Long", k_widgets),
                                locale_get_text(loc, "tvl_driver", "Driver", k_widgets),
                                locale_get_text(loc, "tvl_connection", "Connection", k_widgets)});
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  // The short name is hidden but must stay in the table: update_status() reads it from there to
  // ask for each printer's state.
  t->setColumnHidden(1, true);
  // The loop below selects each configuration in turn to read its items, so the user's selection
  // is remembered here and restored after it.
  int selected = prefs->get_selected_config();
  QString installing = locale_get_text(loc, "tvl_printer_installing", "Printer installation in progress", k_widgets);
  for (int i = 0; i < count; ++i) {
    prefs->select_config(i);
    auto cell = [&](int column, const QString &text) {
      auto *item = new QTableWidgetItem(text);
      item->setFlags(item->flags() & ~Qt::ItemIsEditable);
      // The table takes ownership of the item and deletes the one that was in the cell before.
      t->setItem(i, column, item);
      return item;
    };
    QTableWidgetItem *state = cell(0, QString());
    if (prefs->get_item_value(QVI_CHANGED) != 0) {
      state->setIcon(QIcon(":/images/installing.png"));
      state->setToolTip(installing);
    }
    cell(1, utf8(prefs->get_item_strval(QVI_SHORT)));
    cell(2, utf8(prefs->get_item_strval(QVI_NAME)));
    cell(3, utf8(prefs->get_item_text(QVI_DRIVER)));
    QString connection;
    QString redirect = utf8(prefs->get_item_strval(QVI_REDIRECTQUEUE));
    QString server = utf8(prefs->get_item_strval(QVI_REMOTESERVER));
    QString printer = utf8(prefs->get_item_strval(QVI_REMOTEPRINTER));
    // A redirect queue takes precedence over the port, so its name is shown whatever the port type
    // is.
    if (!redirect.isEmpty()) {
      connection = "=> " + redirect;
    } else {
      switch (prefs->get_item_value(QVI_PORTTYPE)) {
        case PORT_URI: connection = utf8(prefs->get_item_strval(QVI_REMOTEURI)); break;
        case PORT_SMB: connection = "\\\\" + server + "\\" + printer; break;
        case PORT_REMOTE: connection = "LPR " + server + "/" + printer; break;
        case PORT_SOCKET: connection = "TCP " + server + ":" + utf8(prefs->get_item_strval(QVI_REMOTESOCKET)); break;
        case PORT_IPP: connection = "http://" + server + ":631/" + printer; break;
        case PORT_DEVICE: connection = utf8(prefs->get_item_strval(QVI_DEVICENAME)); break;
        default: break;
      }
    }
    cell(4, connection);
  }
  // Runs after the rows exist, since it works on their cells. Without administrator rights it
  // replaces the icons set from the Changed marks.
  update_status();
  prefs->select_config(selected);
  // With an empty table or an index past the end, no row is selected.
  if (selected >= 0 && selected < count) t->selectRow(selected);
  t->resizeColumnsToContents();
  t->horizontalHeader()->setStretchLastSection(true);
  table_updating = false;
}

void mainwin_class::update_status() {
  // an administrator's queues follow at once: the Changed marks tell the state
  if (g_os->is_admin()) return;
  QTableWidget *t = ui->table_main_printers;
  int default_config = prefs->get_default_config();
  for (int row = 0; row < t->rowCount(); ++row) {
    QTableWidgetItem *state = t->item(row, 0);
    QTableWidgetItem *short_name = t->item(row, 1);
    // A row whose cells are not filled yet is passed over.
    if (!state || !short_name) continue;
    QByteArray name = short_name->text().toUtf8();
    char message[2048] = {0};
    int progress = 0;
    int status = prefs->get_status(name.constData(), &progress, sizeof message, message);
    // Values other than 0, 1 and 6 count as an installation still under way. The default printer
    // gets its own icon only in state 1; the row can be compared with its index because rows
    // follow the order of the configurations.
    switch (status) {
      case 0:
        state->setIcon(QIcon());
        state->setToolTip(QString());
        break;
      case 1:
        state->setIcon(QIcon(row == default_config ? ":/images/defaultok.png" : ":/images/setupok.png"));
        state->setToolTip(locale_get_text(loc, "tvl_printer_ready", "Printer setup complete", k_widgets));
        break;
      case 6: {
        state->setIcon(QIcon(":/images/setupfailed.png"));
        QString tip = tr("%1\r\n\r\n%2")
                          .arg(locale_get_text(loc, "tvl_printer_failed", "Printer installation failed!", k_widgets),
                               utf8(message));
        // the own first line keeps the tooltip plain text: the message is shown as it stands
        state->setToolTip(tip);
        break;
      }
      default:
        state->setIcon(QIcon(":/images/installing.png"));
        state->setToolTip(
            locale_get_text(loc, "tvl_printer_installing", "Printer installation in progress", k_widgets));
        break;
    }
  }
}

void mainwin_class::translate() {
  // The button calls below pass only a key, so the section has to be selected first.
  locale_select_section(loc, k_widgets);
  // Pairs each button, as a pointer to a member of the form, with its locale key. The two names
  // can differ: the edit button uses "tb_main_setup" and the sizes button "tb_main_page".
  static const struct {
    QToolButton *Ui::window_main::*button;
    const char *key;
  } keys[] = {{&Ui::window_main::tb_main_default, "tb_main_default"},
              {&Ui::window_main::tb_main_configure, "tb_main_configure"},
              {&Ui::window_main::tb_main_toolbox, "tb_main_toolbox"},
              {&Ui::window_main::tb_main_monitor, "tb_main_monitor"},
              {&Ui::window_main::tb_main_add, "tb_main_add"},
              {&Ui::window_main::tb_main_edit, "tb_main_setup"},
              {&Ui::window_main::tb_main_delete, "tb_main_delete"},
              {&Ui::window_main::tb_main_help, "tb_main_help"},
              {&Ui::window_main::tb_main_sizes, "tb_main_page"},
              {&Ui::window_main::tb_main_profiles, "tb_main_profiles"},
              {&Ui::window_main::tb_main_prefs, "tb_main_prefs"},
              {&Ui::window_main::tb_main_exit, "tb_main_exit"}};
  for (const auto &k : keys) locale_set_button_text(loc, ui->*k.button, k.key);
  setWindowTitle("Orvantis");
}

void mainwin_class::slot_translate() { translate(); }

void mainwin_class::slot_status_file_changed(const QString &) {
  // a file replaced by its writer leaves the watch: it is watched again
  if (!status_path.isEmpty() && !watcher.files().contains(status_path)) watcher.addPath(status_path);
  update_status();
}

void mainwin_class::changeEvent(QEvent *event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) ui->retranslateUi(this);
}

// ---------------------------------------------------------------- commands

int mainwin_class::check_config_selected() {
  qDebug("check_config_selected current config=%d", prefs->get_selected_config());
  int count = prefs->get_config_count();
  // 0 lets the command go on. With two configurations a selection of 2 gives 1 without a message;
  // only an empty list brings the box.
  if (count != 0) return prefs->get_selected_config() >= count ? 1 : 0;
  config_message(this,
                 locale_get_setup_string(loc, "message_noprinter", "No printer is selected! Please add a printer first."),
                 MB_OK | MB_ICONWARNING);
  return 1;
}

int mainwin_class::run_addprinter(int mode) {
  int selected = prefs->get_selected_config();
  int result = dialogs->run_addprinter(this, mode);
  // After an edit the earlier selection comes back; the other modes keep the one the wizard
  // leaves.
  if (mode == 1) prefs->select_config(selected);
  update_printer_table();
  return result;
}

void mainwin_class::on_tb_main_add_clicked() { run_addprinter(0); }

void mainwin_class::on_tb_main_edit_clicked() {
  if (check_config_selected() == 0) run_addprinter(1);
}

void mainwin_class::on_tb_main_delete_clicked() {
  int index = prefs->get_selected_config();
  int count = prefs->get_config_count();
  if (index < 0 || index >= count) return;
  QString text = locale_get_setup_string(loc, "message_delete", "Delete the selected printer configuration?") +
                 tr("\n\n%1").arg(utf8(prefs->get_config_strval(index, QVI_NAME)));
  if (config_message(this, text, MB_OKCANCEL | MB_ICONWARNING) != IDOK) return;
  prefs->get_configs()->delete_config(index);
  // Deleting the last of three (index 2) selects 1; deleting index 1 keeps 1, now the entry that
  // followed. When the only one goes, the index stays 0.
  prefs->select_config(index == count - 1 && index > 0 ? index - 1 : index);
  run_addprinter(2);
  update_printer_table();
}

void mainwin_class::on_tb_main_sizes_clicked() {
  if (check_config_selected() != 0) return;
  int selected = prefs->get_selected_config();
  if (dialogs->run_pagesizes(this) != QDialog::Accepted) {
    // the edits are dropped with the stored record read back
    prefs->select_config(selected);
    return;
  }
  // In user mode the wizard's run takes over the page sizes; otherwise they are written directly
  // below.
  if (g_os->is_user_mode()) {
    run_addprinter(3);
    return;
  }
  // The flag stays set until the last write is done, so a return added in between has to clear it.
  prefs->set_no_write(1);
  prefs->write_pagesizes();
  prefs->set_item_value(QVI_CHANGED, 1);
  prefs->store_config(1);
  prefs->write_config_file();
  prefs->set_no_write(0);
}

void mainwin_class::on_tb_main_profiles_clicked() {
  if (!g_os->is_user_mode()) prefs->set_no_write(1);
  dialogs->run_profiles(this);
  prefs->set_no_write(0);
}

void mainwin_class::slot_install_profile() {
  if (!g_os->is_user_mode()) prefs->set_no_write(1);
  // Starts as "not opened", so the update run follows only when the import both opened its package
  // and was accepted.
  int setup_result = 1;
  int result = dialogs->run_addprofile(this, file_path, &setup_result);
  prefs->set_no_write(0);
  if (setup_result == 0 && result == QDialog::Accepted) run_addprinter(5);
  end_if_hidden();
}

void mainwin_class::on_tb_main_screentestpage_clicked() {}

void mainwin_class::on_tb_main_toolbox_clicked() {
  if (check_config_selected() == 0) dialogs->run_toolbox(this);
}

void mainwin_class::slot_open_toolbox() {
  on_tb_main_toolbox_clicked();
  end_if_hidden();
}

void mainwin_class::printer_command(const char *command) {
  if (check_config_selected() != 0) return;
  // the printer's name is one whole argument, however it is spelt
  QByteArray program = printer_ui_program().toUtf8();
  const char *name = prefs->get_config_strval(prefs->get_selected_config(), QVI_NAME);
  // The array borrows the bytes of program and the model's name, so both must stay unchanged until
  // execute_program() returns. The closing null marks the end of the list.
  const char *argv[] = {program.constData(), "printui.dll,PrintUIEntry", "/n", name, command, nullptr};
  qDebug() << "printer command" << program << "/n" << name << command;
  if (g_os->execute_program(argv, nullptr) != 0) g_os->errormessage_text("mainwin: the printer user interface did not start");
}

// "/e" opens the printer's printing preferences and "/o" its queue; "/y", used for the default
// button, makes it the Windows default.
void mainwin_class::on_tb_main_configure_clicked() { printer_command("/e"); }
void mainwin_class::on_tb_main_monitor_clicked() { printer_command("/o"); }

void mainwin_class::on_tb_main_default_clicked() {
  if (check_config_selected() != 0) return;
  // The model comes first, so that the rebuilt table already shows the new default when Windows is
  // told.
  prefs->set_default_config(prefs->get_selected_config());
  update_printer_table();
  printer_command("/y");
}

void mainwin_class::on_tb_main_help_clicked() {
  qDebug("opening help topic %s", "HELP_CONFIG");
  g_os->show_manual(5);
}

void mainwin_class::on_tb_main_prefs_clicked() {
  // Copies are taken because the strings behind the pointers may change while the dialog is open.
  QByteArray browser = QByteArray(g_os->get_help_browser()).left(OS_PATH_SIZE - 1);
  QByteArray language = QByteArray(g_os->get_language()).left(OS_PATH_SIZE - 1);
  if (dialogs->run_settings(this) != QDialog::Accepted) {
    g_os->init();
    return;
  }
  // If neither value has changed, the texts stay as they are; a new browser alone also reloads the
  // locale.
  if (browser == g_os->get_help_browser() && language == g_os->get_language()) return;
  if (loc && *loc) {
    (*loc)->close();
    // The same object is opened again, so whoever holds the reference gets the new language
    // without being told. A failure is logged, and the buttons are still set afterwards.
    if ((*loc)->open(g_os->get_language(), 0) != 0)
      g_os->errormessage("install::change_language: couldn't open locale file");
  }
  translate();
}

void mainwin_class::on_table_main_printers_currentCellChanged(int row, int, int, int) {
  if (table_updating) return;
  // Row -1 means that the table has no current cell, and the model keeps its selection.
  if (row >= 0) prefs->select_config(row);
  qDebug("current config=%d", prefs->get_selected_config());
}

void mainwin_class::slot_update_printers() {
  run_addprinter(6);
  end_if_hidden();
}

// ---------------------------------------------------------------- leaving

bool mainwin_class::leave() {
  bool changed = false;
  for (int i = 0; i < prefs->get_config_count(); ++i) {
    prefs->select_config(i);
    if (prefs->get_item_value(QVI_CHANGED) != 0) changed = true;
  }
  if (!changed) return true;
  QString text = locale_get_setup_string(loc, "message_updateconfigs",
                                         "Not all printer configurations have been updated. Update them now?");
  // Cancel means stay: the callers then keep a visible window open. After OK the wizard's result
  // is not looked at, and the program ends once it has closed.
  if (config_message(nullptr, text, MB_OKCANCEL | MB_ICONINFORMATION) != IDOK) return false;
  run_addprinter(5);
  return true;
}

void mainwin_class::on_tb_main_exit_clicked() {
  // a hidden run has no window to come back to: a cancel ends it too
  if (leave() || !isVisible()) QCoreApplication::exit(exit_status);
}

void mainwin_class::slot_exit() { on_tb_main_exit_clicked(); }

void mainwin_class::closeEvent(QCloseEvent *event) {
  if (!leave()) {
    // An ignored close event keeps the window open.
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
  // Ends the loop with the stored exit status; closing the last window alone would end it with 0.
  QCoreApplication::exit(exit_status);
}

// The profile dialog: opening, the profile list and its data, delete, rename, the Windows
// settings, help; the questions it asks through the answer provider.
#include "core/os/core.h"
#include "configtool/profiles.h"

#include <QComboBox>
#include <QDebug>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTextCodec>
#include <cstring>
#include <new>

#include "configtool/config_messages.h"
#include "configtool/profiles_strings.h"
#include "core/config/prefs.h"
#include "core/os/results.h"
#include "core/utility/control.h"
#include "platform/answers.h"
#include "platform/win32.h"
#include "ui_ProfilePrefs.h"
#include "ui_addColorSpace.h"
#include "ui_newProfileDialog.h"

// Stays outside the unnamed namespace below because Q_INIT_RESOURCE declares the resource's init
// function in the scope where it is used; inside a namespace the name would not match and linking
// would fail.
static void init_profiles_images() {
  Q_INIT_RESOURCE(configtool_images);
  Q_INIT_RESOURCE(dialogs_images);
  Q_INIT_RESOURCE(profiles_img);
}

namespace {

// Null becomes an empty string, so texts from the model can be passed on without a check by the
// caller.
QString utf8(const char *text) { return QString::fromUtf8(text ? text : ""); }

}  // namespace

// ---------------------------------------------------------------- questions

int profiles_ask_choice(const QString &text, const QStringList &buttons) {
  // The labels travel as one string with a line break between them, so a label must not contain
  // one, or the positions in the answer shift.
  platform::question q;
  q.kind = "choice";
  q.title = "Orvantis";
  q.text = text.toStdString();
  q.proposal = buttons.join('\n').toStdString();
  platform::answer a;
  // without an answer the first button, as Enter would take it
  platform::ask(q, a, 0);
  // A position outside the list counts as the first button too, so callers can use the result as
  // an index into a list that is not empty.
  return a.choice >= 0 && a.choice < buttons.size() ? a.choice : 0;
}

QString profiles_ask_file(const char *kind, const QString &title, const QString &proposal, const QString &filter) {
  platform::question q;
  q.kind = kind;
  q.title = title.toStdString();
  q.text = filter.toStdString();
  q.proposal = proposal.toStdString();
  platform::answer a;
  // An unanswered question and a Cancel both give an empty string; the caller cannot tell them
  // apart and needs just one test.
  if (!platform::ask(q, a, IDCANCEL) || a.choice != IDOK) return QString();
  return QString::fromStdString(a.value);
}

bool profiles_open_url(const QString &url) {
  platform::question q;
  q.kind = "openurl";
  q.title = "Orvantis";
  q.proposal = url.toStdString();
  platform::answer a;
  return platform::ask(q, a, IDCANCEL) && a.choice == IDOK;
}

void profiles_name_form(QDialog *dialog, Ui::addColorSpace *f, bool rename) {
  f->setupUi(dialog);
  // The form's buttons end the dialog with 1 or 0, and the callers of exec() compare with 1. The
  // form object belongs to the caller.
  QObject::connect(f->buttonBox, &QDialogButtonBox::accepted, dialog, [dialog] { dialog->done(1); });
  QObject::connect(f->buttonBox, &QDialogButtonBox::rejected, dialog, [dialog] { dialog->done(0); });
  (rename ? f->groupBox_add_colorspace : f->groupBox_rename_profile)->hide();
  // the layout grows it to its content
  dialog->resize(300, 30);
}

QByteArray profiles_model_text(const QString &text, int size) {
  QByteArray bytes = text.toUtf8();
  if (bytes.size() < size) return bytes;
  // One byte is kept free for the closing zero. With size 5, "abcé" has 5 bytes: end starts at 4,
  // on the second byte of é, steps back to 3, its first byte, and left(3) gives "abc" with no half
  // character. Size must be at least 1.
  int end = size - 1;
  // a continuation byte is never the first of a character
  while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
  return bytes.left(end);
}

// ---------------------------------------------------------------- the dialog

ProfilePrefs::ProfilePrefs(QWidget *parent) : QDialog(parent), ui(new Ui::ProfilePrefs) {
  // Registered before setupUi, so that images the form takes from these resources can be found
  // while it is built.
  init_profiles_images();
  ui->setupUi(this);
  memset(&utility_state, 0, sizeof utility_state);
  char oem[OS_PATH_SIZE];
  // Ended before the call, so that the folder is an empty text and not stray memory when there is
  // no g_os.
  oem[0] = 0;
  if (g_os) g_os->get_oem_dir(oem);
  colorspace_folder = utf8(oem);
  setWindowTitle("Orvantis Profiles");
}

ProfilePrefs::~ProfilePrefs() {
  // The dialog owns the utility object, also one given through set_utility, and closes it before
  // deleting it.
  if (utility) {
    utility->close();
    delete utility;
  }
  delete wizard_ui;
  delete ui;
}

int ProfilePrefs::message(const QString &text, unsigned type) { return config_message(this, text, type); }

QString ProfilePrefs::item_text(int item, int value) { return utf8(prefs->get_itemval_text(item, value)); }

// Being refused in user mode has a cause the user can act on, so it gets its own text; other
// results are shown by number.
QString ProfilePrefs::failure_text(int result) const {
  if (result == RES_NOT_SUPPORTED && g_os->is_user_mode())
    return tr("Colour profiles are shared by all users of this computer: without administrator rights the change "
              "goes to the background service of Orvantis, and no private folder could be made for it. Run the "
              "configuration program as administrator to make it.");
  return tr("The change could not be stored (error %1); the details are in the program's log.").arg(result);
}

int ProfilePrefs::open(prefs_class *model, int config, int, locale_class *file) {
  // The same pointer is kept twice: locale serves to look up sections, while loc is handed by
  // address to the text functions.
  locale = file;
  loc = file;
  qDebug() << "open function - pathlen =" << OS_PATH_SIZE;
  prefs = model;
  // An object from an earlier open or from set_utility is used again. The nothrow form makes a
  // failed allocation return null, which becomes the result -1.
  if (!utility) utility = new (std::nothrow) control();
  if (!utility) return -1;
  // A failure here is reported but does not stop the dialog; the profile list still opens.
  if (utility->open(prefs) != 0) g_os->errormessage("ProfilePrefs::open: could not open the utility object");
  g_locale_strings.init(locale, k_config_strings);
  utility->select_config(config);
  if (locale && locale->find_section("qvcfg_profiles_widgets") == 0) {
    locale_apply_section(&loc, this);
    ui->tabProfiles->setTabText(0, locale_get_text(&loc, "label_profiles_printer", "Printer profiles"));
    ui->tabProfiles->setTabText(1, locale_get_text(&loc, "label_profiles_spaces", "Printer profiles"));
    setWindowTitle(locale_get_text(&loc, "window_profiles", "Orvantis profiles"));
  } else {
    g_os->errormessage("locale section 'profile_widgets' not found");
  }
  if (locale && locale->find_section("xqvconfig_strings") == 0)
    g_locale_strings.load();
  else
    g_os->errormessage("locale section 'xqvconfig_strings' not found");
  const char *name = prefs->get_item_strval(QVI_NAME);
  // Plain text keeps a printer name with angle brackets from being read as markup by the label.
  ui->label_profiles_printername->setTextFormat(Qt::PlainText);
  ui->label_profiles_printername->setText(
      QString("%1: %2").arg(profiles_text(5), name ? utf8(name).left(40) : QString("??")));
  setupProfiles();
  return 0;
}

// Finds out whether the printer has colour, fills both tabs and shows the dialog. It relies on
// prefs and utility having been set by open().
void ProfilePrefs::setupProfiles() {
  // the check walks the cartridges: the cartridge and the paper are put back afterwards
  const int cartridge = prefs->get_item_value(QVI_CARTRIDGE);
  const int paper_id = prefs->get_item_id(QVI_PAPER);
  colour_printer = false;
  const int cartridges = prefs->get_itemval_count(QVI_CARTRIDGE);
  for (int i = 0; i < cartridges; ++i) {
    prefs->set_item_value(QVI_CARTRIDGE, i);
    // One cartridge reporting 1 is enough; later ones do not reset the flag.
    if (prefs->get_item_value(QVI_CARTRIDGECOLOR) == 1) colour_printer = true;
  }
  // The cartridge goes back first: changing it can move the paper choice, which would undo a paper
  // restored before it. The paper is found again by id, not by position.
  prefs->set_item_value(QVI_CARTRIDGE, cartridge);
  prefs->set_item_id(QVI_PAPER, paper_id);

  qDebug("fill combo profiles\n");
  fillSpaces();
  fillCombo(ui->ComboProfiles, 0);
  // Without a colour cartridge the printer profile tab is closed to the user and the colour spaces
  // come to the front. The warning about it waits until the dialog is visible.
  if (!colour_printer) {
    ui->tabProfiles->setTabEnabled(0, false);
    ui->tabProfiles->setCurrentIndex(1);
  }
  bool measuring = false;
  const int count = utility ? utility->count_items() : 0;
  for (int i = 0; i < count; ++i)
    if (const control_item *item = utility->get_item(i); item && item->type == CONTROL_TYPE_MEASURE) measuring = true;
  ui->button_profiles_print->setText(profiles_text(measuring ? 170 : 171));
  for (int i = 0; i < ui->tabProfiles->count(); ++i)
    qDebug() << "Tab #" << i << "is called" << ui->tabProfiles->widget(i)->objectName();
  show();
  if (!colour_printer) message(profiles_text(135), MB_OK | MB_ICONWARNING);
}

// Fills a box with the values of one model item. The data of an entry is the value's position in
// the model, which can differ from its row because some papers are skipped. A kind without an item
// leaves the box empty.
void ProfilePrefs::fillCombo(QComboBox *box, int kind) {
  qDebug("FillCombo");
  int item = -1;
  switch (kind) {
    case 0: item = QVI_PAPER; break;
    case 2: item = QVI_PAPERCLASS; break;
    case 4: item = QVI_QUALITY; break;
    case 5: item = QVI_MEDIASIZE; break;
    case 6: item = QVI_FEED; break;
    case 7: item = QVI_ICMMETHOD; break;
    case 8: item = QVI_BORDERLESS; break;
    default: break;
  }
  if (!box) return;
  // Filling would otherwise fire change signals for half-built lists. The earlier blocking state
  // is put back on the way out, so a caller that had blocked the box keeps it blocked.
  const bool was_blocked = box->blockSignals(true);
  // Qualities show their description as well, and this branch reads the model without writing to
  // it. If the current value is not found, findData gives -1 and nothing is selected.
  if (kind == 4) {
    box->clear();
    const int n = prefs->get_itemval_count(item);
    for (int i = 0; i < n; ++i)
      box->addItem(QString("%1 (%2)").arg(item_text(item, i).left(100), utf8(prefs->get_itemval_description(item, i)).left(100)), i);
    const int entry = box->findData(prefs->get_item_value(item));
    box->setCurrentIndex(entry);
    qDebug("set default quality to entry #%d\n", entry);
    box->blockSignals(was_blocked);
    return;
  }
  box->clear();
  if (item < 0) {
    box->blockSignals(was_blocked);
    return;
  }
  const int current = prefs->get_item_value(item);
  const int n = prefs->get_itemval_count(item);
  int selected = -1;
  for (int i = 0; i < n; ++i) {
    // Papers with ids below 1000 are left out of the profile list, so from here on row and model
    // position may differ.
    if (kind == 0 && prefs->get_itemval_id(item, i) < 1000) continue;
    box->addItem(item_text(item, i), i);
    // The first entry listed is the fallback until the current one turns up. With positions 0 and
    // 1 skipped and 2 to 4 listed, current 4 gives 4, while current 1 gives 2.
    if (selected < 0 || i == current) selected = i;
  }
  if (box->count() > 0) {
    // Written back because the model's paper may be one that was skipped; afterwards the box and
    // the model name the same value.
    prefs->set_item_value(item, selected);
    box->setCurrentIndex(box->findData(selected));
  }
  box->blockSignals(was_blocked);
  // The table and buttons follow the new choice here, since the blocked signals did not announce
  // it. -1 switches the buttons off.
  if (kind == 0) showProfileData(box->count() > 0 ? selected : -1);
}

// Appends at the end, so the order of calls is the order shown. The table takes ownership of the
// items, and its two columns must exist already.
void ProfilePrefs::addDataRow(const QString &label, const QString &value) {
  QTableWidget *t = ui->table_profiledata;
  const int row = t->rowCount();
  t->insertRow(row);
  t->setItem(row, 0, new QTableWidgetItem(label));
  t->setItem(row, 1, new QTableWidgetItem(value));
}

void ProfilePrefs::showProfileData(int paper) {
  qDebug("ShowProfileData2 #%d", paper);
  QTableWidget *t = ui->table_profiledata;
  int state = 0;
  int chart = -1;
  const bool windows_driver = prefs->get_item_value(QVI_GDICONFIG) != 0;
  int id = -1;
  if (paper >= 0) {
    id = prefs->get_itemval_id(QVI_PAPER, paper);
    // The profile reads below that name no paper answer for the model's chosen one, so the choice
    // has to be made before them.
    prefs->set_item_id(QVI_PAPER, id);
    // Bit 1 brings a linearisation date, bit 2 a colour profile, bit 4 an ICC description for it,
    // and bit 8 marks a copy. State 7 shows status 153, the date and the ICC description; state 8
    // shows status 156 and the copy text in both places.
    state = prefs->get_item_value(QVI_PAPERPROFILESTATE);
    chart = findUtility(103, "Profile chart page");
    // clear() empties the cells but keeps the rows, so the count is set to 0 as well; otherwise
    // addDataRow would append below blank rows.
    t->clear();
    t->setRowCount(0);
    t->setColumnCount(2);
    t->setHorizontalHeaderLabels({profiles_text(151), QString()});
    t->verticalHeader()->hide();
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    addDataRow(profiles_text(149), item_text(QVI_PAPER, paper));
    const bool copy = state & 8;
    if (id >= 1000) {
      QString status;
      if (copy)
        status = profiles_text(state & 1 ? 153 : 156);
      else
        status = profiles_text(state & 2 ? 153 : 154);
      addDataRow(profiles_text(138), status);
      addDataRow(profiles_text(139), item_text(QVI_CARTRIDGE, prefs->get_item_value(QVI_PAPERCARTRIDGE)));
      addDataRow(profiles_text(96), utf8(prefs->get_itemval_description(QVI_QUALITY, prefs->get_item_value(QVI_PAPERQUALITY))));
      const QString class_text = utf8(prefs->get_item_text(QVI_PAPERCLASSNAME));
      if (!copy) {
        addDataRow(profiles_text(84), class_text);
        addDataRow(profiles_text(97), QString::number(prefs->get_item_value(QVI_PAPERMAXINK)));
      }
      QString copy_text = profiles_text(157);
      // The localised text carries a printf placeholder. It is replaced as plain text, with the
      // 200 character limit applied by hand, so a translation must keep exactly this spelling.
      copy_text.replace("%.200s", class_text.left(200));
      QString linearisation;
      if (state & 1)
        linearisation = item_text(QVI_PAPERLINEARIZATIONDATE, paper);
      else
        linearisation = copy ? copy_text : profiles_text(158);
      addDataRow(profiles_text(140), linearisation);
      QString colour;
      if (state & 2) {
        if (state & 4) {
          QString file = item_text(QVI_PAPERICCDESCRIPTION, paper);
          colour = QString("%1 (%2)").arg(profiles_text(159).left(25), file.isEmpty() ? QString("void") : file.left(200));
        } else {
          colour = profiles_text(prefs->get_item_value(QVI_PAPER3C) != 0 ? 161 : 160);
        }
      } else {
        colour = copy ? copy_text : profiles_text(158);
      }
      addDataRow(profiles_text(141), colour);
      addDataRow(profiles_text(142), item_text(QVI_PAPERPRINTER, paper));
      addDataRow(profiles_text(143), item_text(QVI_PAPERUSER, paper));
      if (!copy) {
        addDataRow(profiles_text(145), item_text(QVI_PAPERMANUFACTURER, paper));
        addDataRow(profiles_text(146), item_text(QVI_PAPERNAME, paper));
        addDataRow(profiles_text(147), item_text(QVI_PAPERINKMANUFACTURER, paper));
        addDataRow(profiles_text(148), item_text(QVI_PAPERINKNAME, paper));
      }
    } else {
      addDataRow(profiles_text(162), profiles_text(163));
    }
  }
  t->resizeColumnsToContents();
  t->horizontalHeader()->setStretchLastSection(true);
  t->resizeRowsToContents();
  t->setAlternatingRowColors(true);
  const bool any = paper >= 0;
  // Printing needs a chosen paper, a chart utility and a profile that is not a copy. Without a
  // paper, state is still 0 and chart -1.
  ui->button_profiles_print->setEnabled(any && chart >= 0 && !(state & 8));
  for (QPushButton *b : {ui->button_profiles_delete, ui->button_profiles_import, ui->button_profiles_rename,
                         ui->button_profiles_export, ui->button_profiles_verify})
    b->setEnabled(any);
  // Export is offered for profiles with colour data (bit 2), and the Windows check when the
  // configuration has QVI_GDICONFIG set.
  ui->button_profiles_export->setVisible(any && (state & 2));
  ui->button_profiles_verify->setVisible(any && windows_driver);
}

// The name serves the log alone; the type decides. A printer without any utilities brings up a
// message, whereas a missing type quietly gives -1.
int ProfilePrefs::findUtility(int type, const QString &name) {
  const int count = utility ? utility->count_items() : 0;
  if (count == 0) {
    // a printer without utilities has no chart to print either
    message(profiles_text(16), MB_OK | MB_ICONWARNING);
    return -1;
  }
  // The search stops after 15 matches, which keeps the array in bounds; the result is the first
  // match in any case.
  int found[15];
  int n = 0;
  for (int i = 0; i < count && n < 15; ++i)
    if (const control_item *item = utility->get_item(i); item && item->type == type) found[n++] = i;
  if (n == 0) return -1;
  if (n > 1) {
    const control_item *item = utility->get_item(found[0]);
    qDebug() << "findUtility:" << name << "first of" << n << utf8(item ? item->name : "").left(25);
  }
  return found[0];
}

// Empty labels are dropped, so positions close up: with an empty second label the third button
// answers 1, not 2.
int ProfilePrefs::askChoice(const QString &text, const QString &first, const QString &second, const QString &third) {
  QStringList buttons{first};
  if (!second.isEmpty()) buttons << second;
  if (!third.isEmpty()) buttons << third;
  return profiles_ask_choice(text, buttons);
}

// Gives the model position stored with the entry, not the row. An empty box has no valid data and
// gives -1, which the commands take as nothing to do.
int ProfilePrefs::current_paper_choice() {
  const QVariant data = ui->ComboProfiles->currentData();
  return data.isValid() ? data.toInt() : -1;
}

// ---------------------------------------------------------------- the profile tab

void ProfilePrefs::on_ComboProfiles_activated(int index) {
  // The activated signal comes from the user's choice and not from setCurrentIndex, so fillCombo
  // does not lead here.
  const int data = ui->ComboProfiles->itemData(index).toInt();
  qDebug("Index: %d / data: %d", index, data);
  prefs->set_item_value(QVI_PAPER, data);
  showProfileData(data);
}

void ProfilePrefs::on_button_profiles_delete_clicked() {
  const int paper = current_paper_choice();
  if (paper < 0) return;
  const QString name = ui->ComboProfiles->currentText();
  // The id is taken before the question and the removal, as positions in the paper list can change
  // once a profile is gone.
  const int id = prefs->get_itemval_id(QVI_PAPER, paper);
  qDebug("Remove Profile with id:%d", id);
  qDebug() << "wanna delete profile" << name << "id=" << id;
  QString text = profiles_text(133);
  text.replace("%1", name);
  if (message(text, MB_OKCANCEL | MB_ICONWARNING) != IDOK) return;
  const int result = commit_profiles(prefs->remove_profile(id, prefs->get_item_strval(QVI_SHORT)));
  if (result != 0) message(failure_text(result), MB_OK | MB_ICONERROR);
  // Refilled after a failure too, so that the list shows what the model holds now and a valid
  // entry is chosen.
  fillCombo(ui->ComboProfiles, 0);
}

void ProfilePrefs::on_button_profiles_rename_clicked() {
  const int paper = current_paper_choice();
  if (paper < 0) return;
  QDialog dialog(this);
  Ui::addColorSpace f;
  profiles_name_form(&dialog, &f, true);
  if (locale && locale->find_section("qvcfg_profiles2_widgets") == 0)
    dialog.setWindowTitle(locale_get_text(&loc, "window_color", "Orvantis Printer Profiles"));
  else
    g_os->errormessage("locale section 'profiles2_widgets' not found");
  f.groupBox_rename_profile->setTitle(profiles_text(87));
  f.text_rename_profile->setText(profiles_text(86));
  f.entry_profilename->setText(item_text(QVI_PAPER, paper));
  if (dialog.exec() != 1) return;
  // A name of blanks alone is treated like Cancel: the profile keeps its old name and no message
  // appears.
  const QString name = f.entry_profilename->text().trimmed();
  if (name.isEmpty()) return;
  prefs->set_item_value(QVI_PAPER, prefs->get_item_value(QVI_PAPER));
  // The new name goes to the model's chosen paper, not to the local position; both agree because
  // fillCombo and the activated handler write the selection to the model. The bytes live until the
  // end of this statement.
  prefs->set_item_strval(QVI_PAPER, profiles_model_text(name, CONFIG_TEXT_SIZE).constData());
  const int result = commit_profiles(prefs->update_profile());
  if (result != 0) message(failure_text(result), MB_OK | MB_ICONERROR);
  fillCombo(ui->ComboProfiles, 0);
}

void ProfilePrefs::on_button_profiles_verify_clicked() { prefs->profile_winprinter_dialog(); }

// The manual page follows the tab in front: 21 for the colour spaces, 20 otherwise.
void ProfilePrefs::on_button_profiles_help_clicked() { g_os->show_manual(ui->tabProfiles->currentIndex() == 1 ? 21 : 20); }

void ProfilePrefs::on_button_profiles_exit_clicked() { done(0); }

// Row heights are fitted when the colour space tab comes to the front, which also covers rows
// filled in while it was hidden.
void ProfilePrefs::on_tabProfiles_currentChanged(int tabidx) {
  if (tabidx == 1) ui->table_colorSpaces->resizeRowsToContents();
}

// The colour-profile import wizard.
#include "core/os/core.h"
#include "configtool/profiles_addprofile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <cstring>

#include "configtool/config_messages.h"
#include "configtool/profiles.h"
#include "core/os/results.h"
#include "platform/win32.h"
#include "ui_addprofile.h"

// Takes the user from a profile file to a stored paper entry through one dialog driven by the
// number in step. setup() snapshots the model, reads the file into record and matches the
// printers; update_window() then rebuilds the page of the current step, and the navigation and
// selection slots change a few members and call it again. Matches are kept as a list plus its
// reverse, so combo indexes and model indexes can be turned into each other. The steps write their
// choices into the shared prefs model as they run, so leaving without an import has to put the
// saved selection back, while OK confirms, imports and stores.
static void init_addprofile_images() {
  // Q_INIT_RESOURCE declares an external function, so it must be expanded outside any namespace;
  // that is why this helper stands before the unnamed one.
  Q_INIT_RESOURCE(configtool_images);
  Q_INIT_RESOURCE(dialogs_images);
}

namespace {

const char k_import[] = "qvcfg_profiles_import";
const char k_widgets2[] = "qvcfg_profiles2_widgets";
const char k_widgets3[] = "qvcfg_profiles3_widgets";
const char k_strings[] = "xqvconfig_strings";

// A null text from the model becomes an empty string, so getter results can go straight into
// widgets and comparisons.
QString utf8(const char *text) { return QString::fromUtf8(text ? text : ""); }

}  // namespace

addprofile_class::addprofile_class(QWidget *parent) : QDialog(parent), ui(new Ui::addprofile) {
  init_addprofile_images();
  ui->setupUi(this);
  // Zeroed so that field() gives empty texts until setup() has read a file.
  memset(&record, 0, sizeof record);
  // outside texts of the profile file are shown as they stand
  for (QLabel *l : findChildren<QLabel *>())
    if (l->objectName().startsWith("label_profile_") && l->text().isEmpty()) l->setTextFormat(Qt::PlainText);
}

addprofile_class::~addprofile_class() { delete ui; }

// The length is bounded by the field width, so a text that fills its field to the last byte, with
// no terminator, is not read past its end.
QString addprofile_class::field(int f) const {
  return QString::fromUtf8(record.field[f], static_cast<int>(strnlen(record.field[f], PROFILE_INFO_TEXT)));
}

QString addprofile_class::stext(const char *key, const char *default_text, const char *section) {
  return locale_get_text(loc, key, default_text, section);
}

// Must run before the dialog is used, because prefs and loc are null until then. The model is
// snapshotted before the first error return, so restore_model() has valid data even after a failed
// setup.
int addprofile_class::setup(prefs_class *model, locale_ref *locale, const QString &path) {
  prefs = model;
  loc = locale;
  file_path = path;
  matching_printers.clear();
  matching_profiles.clear();
  current_profile = 0;
  current_config = 0;
  step = 0;
  show_matching_printers = show_matching_profiles = true;
  new_profile = true;
  updating = false;
  // Taken before match_printers() and match_profiles(), since both can change the selected
  // configuration and the second also the selected paper.
  saved_config = prefs->get_selected_config();
  saved_paper_id = prefs->get_item_id(QVI_PAPER);
  // Seven consecutive item ids are saved; restore_model() walks the same seven. QByteArray copies
  // the bytes, so later writes to the model leave the snapshot alone.
  for (int i = 0; i < 7; ++i) saved_texts[i] = QByteArray(prefs->get_item_strval(QVI_PROFILETEXT163 + i));

  const QByteArray native = QDir::toNativeSeparators(path).toUtf8();
  int result = prefs->profile_info(native.constData(), &record);
  // Result -17 is let through like 0, and the wizard goes on with the record; any other result
  // ends the setup.
  if (result != 0 && result != -17) {
    locale_show_message(loc, "err_invalid_profile", "Error: the selected file is not a valid color profile");
    return result;
  }
  // Fails only when there is no printer configuration at all. A profile that fits none of the
  // printers still gives 0, and the wizard then lists them all.
  result = match_printers();
  if (result != 0) {
    locale_show_message(loc, "err_no_printers", "Error: please set up your printer before importing the profile");
    return result;
  }
  // The suggested name is paper maker and paper joined by a blank: "Acme" and "Matte" give "Acme
  // Matte".
  new_name = field(PINFO_PAPERMFG) + " " + field(PINFO_PAPER);
  ui->entry_profile_name->setText(new_name);
  ui->check_profile_matchprinters->setEnabled(!matching_printers.empty());
  // A change of the tick emits stateChanged while updating is still false, so the slot can run
  // update_window() from here; the matching above has to be finished by then.
  ui->check_profile_matchprinters->setChecked(show_matching_printers);
  ui->label_profile_drivername->setText(field(PINFO_PRINTER));
  ui->label_profile_papername->setText(tr("%1 / %2").arg(field(PINFO_PAPERMFG), field(PINFO_PAPER)));
  ui->label_profile_inkname->setText(tr("%1 / %2").arg(field(PINFO_INKMFG), field(PINFO_INK)));
  ui->label_profile_idname->setText(field(PINFO_NAME));
  ui->entry_profile_email->setText(field(PINFO_USER));
  ui->entry_profile_manufacturer->setText(field(PINFO_PAPERMFG));
  ui->entry_profile_product->setText(field(PINFO_PAPER));
  ui->entry_profile_inkmanufacturer->setText(field(PINFO_INKMFG));
  ui->entry_profile_inkproduct->setText(field(PINFO_INK));
  ui->label_profile_summary14->setText(field(PINFO_MAXINK));
  ui->label_profile_summary16->setText(field(PINFO_CARTRIDGE));
  ui->label_profile_summary18->setText(field(PINFO_PAPERCLASS));
  ui->label_profile_summary20->setText(field(PINFO_PRINTMODE));

  // Without the section the texts of the form stay as they are. The object names serve as locale
  // keys here, so renaming one of these widgets in the form also changes the key that is looked
  // up.
  if (locale_select_section(loc, k_import) == 0) {
    for (QGroupBox *b : {ui->frame_profile_select, ui->frame_profile_name, ui->frame_profile_information,
                         ui->frame_profile_summary})
      locale_set_groupbox_title(loc, b, b->objectName().toLatin1().constData());
    for (QLabel *l : {ui->label_profile_headline, ui->label_profile_import, ui->label_profile_driverlabel,
                      ui->label_profile_paperlabel, ui->label_profile_inklabel, ui->label_profile_idlabel,
                      ui->label_profile_printer, ui->label_profile_name, ui->label_profile_new, ui->label_profile_select,
                      ui->label_profile_information})
      locale_set_label_text(loc, l, l->objectName().toLatin1().constData());
    // The list type is spelled out because radio buttons and check boxes have different pointer
    // types, from which a plain braced list could not deduce one.
    for (QAbstractButton *b : std::initializer_list<QAbstractButton *>{ui->rb_profile_existing, ui->rb_profile_new,
                                                                       ui->check_profile_matchprinters,
                                                                       ui->check_profile_matchprofiles})
      locale_set_button_text(loc, b, b->objectName().toLatin1().constData());
  }
  if (locale_select_section(loc, k_widgets3) == 0) {
    locale_set_label_text(loc, ui->label_profile_email, "label_chart_email");
    locale_set_label_text(loc, ui->label_profile_summary3, "label_chart_email");
  }
  // Applied last on purpose of order: label_profile_name, label_profile_email and
  // label_profile_summary3 were already looked up in the sections above, and the lookup made here
  // comes after those.
  if (locale_select_section(loc, k_widgets2) == 0) {
    // These widgets share their texts with other dialogs, so key and object name differ and have
    // to be paired by hand.
    const struct {
      QLabel *label;
      const char *key;
    } labels[] = {{ui->label_profile_name, "label_color_profilename"},
                  {ui->label_profile_email, "label_color_email"},
                  {ui->label_profile_manufacturer, "label_color_manufacturer"},
                  {ui->label_profile_product, "label_color_product"},
                  {ui->label_profile_inkmanufacturer, "label_color_inkmanufacturer"},
                  {ui->label_profile_inkproduct, "label_color_inkproduct"},
                  {ui->label_profile_summary1, "label_color_profilename"},
                  {ui->label_profile_summary3, "label_chart_email"},
                  {ui->label_profile_summary5, "label_color_manufacturer"},
                  {ui->label_profile_summary7, "label_color_product"},
                  {ui->label_profile_summary9, "label_color_inkmanufacturer"},
                  {ui->label_profile_summary11, "label_color_inkproduct"},
                  {ui->label_profile_summary13, "label_color_inklimit"},
                  {ui->label_profile_summary15, "label_color_cartridge"},
                  {ui->label_profile_summary17, "label_color_paperclass"},
                  {ui->label_profile_summary19, "label_color_quality"}};
    for (const auto &l : labels) locale_set_label_text(loc, l.label, l.key);
    const struct {
      QPushButton *button;
      const char *key;
    } buttons[] = {{ui->button_profile_help, "button_color_help"},
                   {ui->button_profile_back, "button_color_back"},
                   {ui->button_profile_continue, "button_color_continue"},
                   {ui->button_profile_cancel, "button_color_cancel"},
                   {ui->button_profile_ok, "button_color_ok"}};
    for (const auto &b : buttons) locale_set_button_text(loc, b.button, b.key);
  }
  // Comes before the sizing, because it hides and shows buttons and fills the combo box, which the
  // size hints depend on.
  update_window();
  adjustSize();
  resize(minimumSizeHint());
  setWindowTitle(stext("window_color", "Orvantis - Import color profile"));
  return 0;
}

// Works in two passes: first the exact driver name, then, only if that finds nothing, the driver
// description against the model in the file. printer_reverse is the inverse of matching_printers:
// with four configurations of which 1 and 3 match, matching_printers is {1, 3} and printer_reverse
// is {-1, 0, -1, 1}. The second pass leaves the last configuration selected, so whoever reads the
// model afterwards must select one first, as match_profiles() does.
int addprofile_class::match_printers() {
  const int n = prefs->get_config_count();
  if (n == 0) return 1;
  matching_printers.clear();
  printer_reverse.assign(static_cast<size_t>(n), -1);
  const QByteArray printer(record.field[PINFO_PRINTER], static_cast<int>(strnlen(record.field[PINFO_PRINTER], PROFILE_INFO_TEXT)));
  for (int i = 0; i < n; ++i)
    if (printer == prefs->get_config_strval(i, QVI_DRIVER)) {
      qDebug("addprofile_class::match_printers: found exact driver match in config %d\n", i);
      // The size is read before the push, so it is the index the new entry is about to get.
      printer_reverse[i] = static_cast<int>(matching_printers.size());
      matching_printers.push_back(i);
    }
  if (matching_printers.empty()) {
    const QByteArray base(record.field[PINFO_MODEL], static_cast<int>(strnlen(record.field[PINFO_MODEL], PROFILE_INFO_TEXT)));
    for (int j = 0; j < n; ++j) {
      // The item getters used below take no configuration number and read the selected one, so
      // each candidate has to be selected in turn.
      prefs->select_config(j);
      if (base == prefs->get_itemval_text(QVI_DRIVERDESCRIPTION, prefs->get_item_value(QVI_DRIVER))) {
        qDebug("addprofile_class::match_printers: found driver base id match in config %d\n", j);
        printer_reverse[j] = static_cast<int>(matching_printers.size());
        matching_printers.push_back(j);
      }
    }
  }
  if (!matching_printers.empty()) {
    show_matching_printers = true;
    current_config = matching_printers[0];
  } else {
    // With no match the combo box lists all configurations and starts at the first.
    show_matching_printers = false;
    current_config = 0;
  }
  return 0;
}

// Turns a position among the user papers into an index among all choices of QVI_PAPER. If the
// first user paper is choice 12, position 2 is choice 14. Gives -1 while no user paper is known.
int addprofile_class::user_paper_choice(int position) const {
  return first_user_paper >= 0 ? first_user_paper + position : -1;
}

// Looks for user papers of the current printer that belong to the file, first by ID and then by
// settings. It resets new_profile and moves the model's paper selection while it searches, so
// callers have to select the wanted paper again afterwards. Returns 1 when the printer has no user
// papers; new_profile is then true and the match list empty.
int addprofile_class::match_profiles() {
  prefs->select_config(current_config);
  matching_profiles.clear();
  show_matching_profiles = false;
  new_profile = true;
  first_user_paper = -1;
  user_paper_count = 0;
  const int papers = prefs->get_itemval_count(QVI_PAPER);
  // Ids above 999 count as user papers. Only the first index and the count are kept, so these
  // papers must follow one another without a gap: ids 5, 40, 1000, 1001 give first_user_paper 2
  // and user_paper_count 2.
  for (int i = 0; i < papers; ++i)
    if (prefs->get_itemval_id(QVI_PAPER, i) > 999) {
      if (first_user_paper < 0) first_user_paper = i;
      ++user_paper_count;
    }
  if (user_paper_count == 0) return 1;
  profile_reverse.assign(static_cast<size_t>(user_paper_count), -1);
  // Both lists hold positions among the user papers, not choice indexes of QVI_PAPER;
  // user_paper_choice() makes the step between the two.
  auto take = [this](int p) {
    profile_reverse[p] = static_cast<int>(matching_profiles.size());
    matching_profiles.push_back(p);
  };
  const QString id = field(PINFO_NAME);
  for (int p = 0; p < user_paper_count; ++p) {
    // The order number is read from the currently selected paper, so each candidate is selected
    // before it is compared.
    prefs->set_item_value(QVI_PAPER, user_paper_choice(p));
    if (utf8(prefs->get_item_text(QVI_PAPERORDERNUMBER)) == id) {
      // The search goes on after a hit, so several papers with the same ID are all offered. Only a
      // hit by ID preselects the import into an existing paper.
      take(p);
      new_profile = false;
    }
  }
  // Second pass, only without an ID match: paper class, cartridge, quality and ink limit must all
  // agree. Such papers are offered in the list, but new_profile stays true.
  if (matching_profiles.empty()) {
    bool number = false;
    // The whole trimmed text must be a number: " 280 " gives 280, while "280%" fails to convert
    // and falls back to 250.
    int max_ink = field(PINFO_MAXINK).trimmed().toInt(&number);
    if (!number) max_ink = 250;
    for (int p = 0; p < user_paper_count; ++p) {
      prefs->set_item_value(QVI_PAPER, user_paper_choice(p));
      const int quality = prefs->get_item_value(QVI_PAPERQUALITY);
      // Built as "name / description" because it is compared as a whole with the print mode text
      // of the file; another separator would stop every match.
      const QString quality_text = utf8(prefs->get_itemval_text(QVI_QUALITY, quality)) + " / " +
                                   utf8(prefs->get_itemval_description(QVI_QUALITY, quality));
      if (utf8(prefs->get_item_text(QVI_PAPERCLASSNAME)) == field(PINFO_PAPERCLASS) &&
          utf8(prefs->get_itemval_string(QVI_CARTRIDGE, prefs->get_item_value(QVI_PAPERCARTRIDGE), 0)) ==
              field(PINFO_CARTRIDGE) &&
          quality_text == field(PINFO_PRINTMODE) && prefs->get_item_value(QVI_PAPERMAXINK) == max_ink)
        take(p);
    }
  }
  if (!matching_profiles.empty()) {
    show_matching_profiles = true;
    current_profile = matching_profiles[0];
  } else {
    show_matching_profiles = false;
    current_profile = 0;
  }
  return 0;
}

// Rebuilds the page of the current step from the members. It is more than a redraw: step 0 matches
// the profiles again, step 1 selects the paper in the model and the last step writes the texts
// into the model.
void addprofile_class::update_window() {
  // Filling and clearing the combo boxes emits their change signals. The flag makes the slots
  // return at once, so they neither overwrite the current selection nor call back into here.
  if (updating) return;
  updating = true;
  ui->stack_profile_dialog->setCurrentIndex(step);
  switch (step) {
    case 0: {
      ui->button_profile_back->hide();
      ui->button_profile_ok->hide();
      ui->button_profile_continue->show();
      ui->cb_profile_printer->clear();
      ui->cb_profile_printer->setEditable(false);
      if (show_matching_printers) {
        for (int i : matching_printers) ui->cb_profile_printer->addItem(utf8(prefs->get_config_strval(i, QVI_NAME)));
        // The current printer may be missing from the matches, for example after choosing it in
        // the full list and then ticking the box. It then has position -1, and the first match
        // becomes the current printer.
        const int position = current_config >= 0 && current_config < static_cast<int>(printer_reverse.size())
                                 ? printer_reverse[current_config]
                                 : -1;
        if (position < 0 && !matching_printers.empty()) current_config = matching_printers[0];
        ui->cb_profile_printer->setCurrentIndex(position < 0 ? 0 : position);
      } else {
        for (int i = 0; i < prefs->get_config_count(); ++i)
          ui->cb_profile_printer->addItem(utf8(prefs->get_config_strval(i, QVI_NAME)));
        ui->cb_profile_printer->setCurrentIndex(current_config);
      }
      // Runs after current_config is settled, since the user papers depend on the printer. It also
      // decides anew between new and existing, so going back to this step drops the choice made in
      // step 1.
      match_profiles();
      (new_profile ? ui->rb_profile_new : ui->rb_profile_existing)->setChecked(true);
      prefs->select_config(current_config);
      ui->check_profile_matchprofiles->setChecked(show_matching_profiles);
      break;
    }
    case 1: {
      // Selected again because the paper texts below are read from the selected configuration.
      prefs->select_config(current_config);
      ui->button_profile_back->show();
      ui->button_profile_continue->show();
      ui->button_profile_ok->hide();
      ui->cb_profile_select->clear();
      ui->cb_profile_select->setEditable(false);
      ui->label_profile_new->setEnabled(new_profile);
      ui->label_profile_name->setEnabled(new_profile);
      ui->entry_profile_name->setEnabled(new_profile);
      ui->label_profile_select->setEnabled(!new_profile);
      ui->cb_profile_select->setEnabled(!new_profile);
      ui->check_profile_matchprofiles->setEnabled(!new_profile);
      if (show_matching_profiles) {
        for (int p : matching_profiles)
          ui->cb_profile_select->addItem(utf8(prefs->get_itemval_text(QVI_PAPER, user_paper_choice(p))));
        // Maps the paper position to its row in the shortened list. With matching_profiles {0, 2},
        // position 2 is row 1, while position 1 has no row and falls back to the first match.
        int index = current_profile >= 0 && current_profile < static_cast<int>(profile_reverse.size())
                        ? profile_reverse[current_profile]
                        : -1;
        if (index < 0) {
          qDebug("addprofile_class::update_window: reverse profile index negative, setting to zero\n");
          current_profile = matching_profiles.empty() ? 0 : matching_profiles[0];
          index = 0;
        }
        ui->cb_profile_select->setCurrentIndex(index);
        qDebug("addprofile_class::update_window: index=%d current_profile=%d show_matching_profiles=%d\n", index,
               current_profile, show_matching_profiles);
      } else {
        // In the full list the row equals the position among the user papers, so no reverse
        // mapping is needed.
        for (int p = 0; p < user_paper_count; ++p)
          ui->cb_profile_select->addItem(utf8(prefs->get_itemval_text(QVI_PAPER, user_paper_choice(p))));
        ui->cb_profile_select->setCurrentIndex(current_profile);
        qDebug("addprofile_class::update_window: current_profile=%d show_matching_profiles=%d\n", current_profile,
               show_matching_profiles);
      }
      // The later steps and the import read the chosen paper from the model, so it is selected
      // here. Without user papers there is no valid choice index, and the existing-paper option is
      // disabled.
      if (user_paper_count > 0) {
        prefs->set_item_value(QVI_PAPER, user_paper_choice(current_profile));
        ui->rb_profile_existing->setEnabled(true);
      } else {
        ui->rb_profile_existing->setEnabled(false);
      }
      break;
    }
    case 2:
      // Needed on the way back from the summary, which had swapped Continue for OK.
      ui->button_profile_continue->show();
      ui->button_profile_ok->hide();
      break;
    default: {
      ui->button_profile_continue->hide();
      ui->button_profile_ok->show();
      // Selects the section for the stext() calls below, which name none themselves.
      locale_select_section(loc, k_import);
      if (new_profile) {
        ui->label_profile_summary->setText(
            stext("label_profile_summary_new", qPrintable(tr("Adding new profile - please confirm"))));
        const struct {
          int item;
          QLineEdit *entry;
        } texts[] = {{QVI_PROFILETEXT165, ui->entry_profile_email},
                     {QVI_MEDIAMANUFACTURER, ui->entry_profile_manufacturer},
                     {QVI_MEDIANAME, ui->entry_profile_product},
                     {QVI_INKMANUFACTURER, ui->entry_profile_inkmanufacturer},
                     {QVI_INKNAME, ui->entry_profile_inkproduct}};
        for (const auto &t : texts)
          prefs->set_item_strval(t.item, profiles_model_text(t.entry->text(), CONFIG_TEXT_SIZE).constData());
        // Read again from the entry, so the name counts even if no editingFinished signal came.
        new_name = ui->entry_profile_name->text();
        prefs->set_item_strval(QVI_PROFILETEXT163, record.field[PINFO_NAME]);
        prefs->set_item_strval(QVI_CUSTOMER, record.field[PINFO_USER]);
        ui->label_profile_summary2->setText(new_name);
      } else {
        ui->label_profile_summary->setText(
            stext("label_profile_summary_import", qPrintable(tr("Importing profile data - please confirm"))));
        // Copies the texts of the selected paper. Both item ranges are walked in step, so their
        // five ids must be consecutive and in the same order.
        for (int i = 0; i < 5; ++i)
          prefs->set_item_strval(QVI_PROFILETEXT165 + i, prefs->get_item_text(QVI_PAPEREMAIL + i));
        ui->label_profile_summary2->setText(utf8(prefs->get_item_text(QVI_PAPER)));
      }
      // The labels are filled from the model and not from the entries, so the user confirms the
      // texts as the model holds them.
      ui->label_profile_summary4->setText(utf8(prefs->get_item_strval(QVI_PROFILETEXT165)));
      ui->label_profile_summary6->setText(utf8(prefs->get_item_strval(QVI_MEDIAMANUFACTURER)));
      ui->label_profile_summary8->setText(utf8(prefs->get_item_strval(QVI_MEDIANAME)));
      ui->label_profile_summary10->setText(utf8(prefs->get_item_strval(QVI_INKMANUFACTURER)));
      ui->label_profile_summary12->setText(utf8(prefs->get_item_strval(QVI_INKNAME)));
      break;
    }
  }
  updating = false;
}

// Only works out the name for the question to the user; on_button_profile_ok_clicked() still hands
// the plain new_name to create_new_profile().
QString addprofile_class::unique_paper_name(const QString &name) {
  char text[CONFIG_TEXT_SIZE];
  const QByteArray bytes = profiles_model_text(name, CONFIG_TEXT_SIZE);
  g_support->safe_strcpy(text, bytes.constData(), sizeof text);
  const description_record *r = prefs->get_record();
  // the model's rule: no other paper's name, whatever the case; else the next ".%d"
  for (;;) {
    bool taken = false;
    for (int i = 0; i < r->paper_total && !taken; ++i)
      if (r->papers[i].label && g_support->stricmp(r->papers[i].label, text) == 0) taken = true;
    if (!taken) break;
    prefs_class::increment_suffix(text, sizeof text);
  }
  return utf8(text);
}

// Checks one case only: a name clash for a new paper, a different printer for an existing one, or,
// when the printer agrees, settings that differ. With nothing to report it returns 0 without
// asking.
int addprofile_class::confirm_import() {
  locale_select_section(loc, k_strings);
  QString text = tr("%1\n\nID: %2\n\n").arg(stext("add_profile", "Add Profile"), field(PINFO_NAME));
  bool ask = false;
  if (new_profile) {
    const QString given = unique_paper_name(new_name);
    // Compared with new_name after the same conversion, so a name changed only by
    // profiles_model_text() is not reported as taken.
    if (given != QString::fromUtf8(profiles_model_text(new_name, CONFIG_TEXT_SIZE))) {
      text += tr("%1: %2").arg(stext("message_profilename_exists",
                                     "A profile with this name already exists, the new profile will be renamed to", k_import),
                               given);
      ask = true;
    }
  } else if (field(PINFO_PRINTER) != utf8(prefs->get_item_text(QVI_DRIVER))) {
    text += tr("%1 (%2)").arg(stext("printermismatch",
                                    "Notice: Selected profile may not work properly with this printer!\nIt was designed "
                                    "for a different  model.",
                                    k_strings),
                              field(PINFO_PRINTER));
    ask = true;
  } else {
    // Read again now that printer and paper are selected in the model; setup() read the file
    // before either was chosen.
    const QByteArray native = QDir::toNativeSeparators(file_path).toUtf8();
    prefs->profile_info(native.constData(), &record);
    const QString letters = field(PINFO_MISMATCH);
    if (!letters.isEmpty()) {
      text += tr("%1:\n").arg(stext("parametermismatch", "Parameters that do not match with base profile settings", k_strings));
      // Each known letter adds one line: "CQ" lists cartridge and quality with the values from the
      // file. The continue belongs to the loop, so an unknown letter adds no line and does not by
      // itself cause a question.
      for (QChar c : letters) {
        QString caption, value;
        switch (c.toLatin1()) {
          case 'C': caption = stext("cartridge", "Cartridge", k_strings), value = field(PINFO_CARTRIDGE); break;
          case 'I': caption = stext("inklimit", "Ink limit", k_strings), value = field(PINFO_MAXINK); break;
          case 'P': caption = stext("paper_class", "Paper class", k_strings), value = field(PINFO_PAPERCLASS); break;
          case 'Q': caption = stext("quality", "Quality", k_strings), value = field(PINFO_PRINTMODE); break;
          default: continue;
        }
        text += tr("\n   %1: %2").arg(caption, value);
        ask = true;
      }
    }
  }
  if (!ask) return 0;
  text += tr("\n\n%1").arg(stext("req_loadcolordata", "Load color data into profile?", k_strings));
  return config_message(this, text, MB_OKCANCEL | MB_ICONQUESTION) == IDOK ? 0 : -1;
}

// ---------------------------------------------------------------- slots

void addprofile_class::on_cb_profile_printer_currentIndexChanged(int index) {
  if (updating || index < 0) return;
  // The row means an entry of matching_printers while the list is shortened and a configuration
  // number otherwise: with matches {1, 3}, row 1 is configuration 3.
  if (show_matching_printers)
    current_config = index < static_cast<int>(matching_printers.size()) ? matching_printers[index] : 0;
  else
    current_config = index;
  update_window();
}

void addprofile_class::on_check_profile_matchprinters_stateChanged(int state) {
  if (updating) return;
  // Only the kind of list changes; current_config is kept, and update_window() finds its row in
  // the other list.
  show_matching_printers = state != Qt::Unchecked;
  update_window();
}

void addprofile_class::on_rb_profile_new_clicked() {
  new_profile = true;
  update_window();
}

void addprofile_class::on_rb_profile_existing_clicked() {
  new_profile = false;
  update_window();
}

void addprofile_class::on_entry_profile_name_editingFinished() { new_name = ui->entry_profile_name->text(); }

void addprofile_class::on_cb_profile_select_currentIndexChanged(int index) {
  if (updating || index < 0) return;
  // As for the printers, the row is translated through the match list when that list is shown;
  // current_profile is a position among the user papers either way.
  if (show_matching_profiles)
    current_profile = index < static_cast<int>(matching_profiles.size()) ? matching_profiles[index] : 0;
  else
    current_profile = index;
  qDebug("addprofile_class::on_cb_profile_select_currentIndexChanged: index=%d current_profile=%d show_matching_profiles=%d\n",
         index, current_profile, show_matching_profiles);
  update_window();
}

void addprofile_class::on_check_profile_matchprofiles_stateChanged(int state) {
  if (updating) return;
  show_matching_profiles = state != Qt::Unchecked;
  update_window();
}

// the entries are read when the summary is shown
void addprofile_class::on_entry_profile_email_editingFinished() {}
void addprofile_class::on_entry_profile_manufacturer_editingFinished() {}
void addprofile_class::on_entry_profile_product_editingFinished() {}
void addprofile_class::on_entry_profile_inkmanufacturer_editingFinished() {}
void addprofile_class::on_entry_profile_inkproduct_editingFinished() {}

void addprofile_class::on_button_profile_back_clicked() {
  if (step > 0) --step;
  // Step 2 holds the texts of a new paper, so with an existing one the way back from 3 leads
  // straight to 1.
  if (step == 2 && !new_profile) step = 1;
  update_window();
}

void addprofile_class::on_button_profile_continue_clicked() {
  if (step < 3) ++step;
  // Mirrors the Back button: with an existing paper, Continue goes from 1 straight to 3.
  if (step == 2 && !new_profile) step = 3;
  update_window();
}

// Confirms, makes the paper if a new one is wanted, imports the data into the selected paper and
// stores the configuration. Each failure returns before accept(), so the dialog stays open.
void addprofile_class::on_button_profile_ok_clicked() {
  if (confirm_import() != 0) return;
  // Stays -1 for an import into an existing paper, which keeps the error path below from removing
  // a paper the user already had.
  int made_paper = -1;
  if (new_profile) {
    int result = prefs->create_new_profile(profiles_model_text(new_name, CONFIG_TEXT_SIZE).constData(), 0);
    qDebug("addprofile_class::dialog_ok: create_new_profile returned %d", result);
    if (result == 0) {
      made_paper = prefs->get_item_id(QVI_PAPER);
      result = prefs->write_profile(0);
      qDebug("addprofile_class::dialog_ok: write_profile returned %d", result);
    }
    if (result != 0) {
      g_os->errormessage("addprofile_class::dialog_ok: the new paper could not be made - result=%d", result);
      config_message(this, tr("Error: the new profile could not be made (error %1).").arg(result), MB_OK | MB_ICONERROR);
      return;
    }
    // The new paper is taken to be the last choice. It is selected because the import below is
    // given no paper, and its id is read again for the removal on failure.
    prefs->set_item_value(QVI_PAPER, prefs->get_itemval_count(QVI_PAPER) - 1);
    made_paper = prefs->get_item_id(QVI_PAPER);
  }
  const QByteArray native = QDir::toNativeSeparators(file_path).toUtf8();
  const int result = prefs->profile_set_datafile(native.constData(), 0);
  qDebug("addprofile_class::dialog_ok: profile_set_datafile returned %d", result);
  if (result != 0) {
    g_os->errormessage("addprofile_class::dialog_ok: the profile data could not be imported - result=%d", result);
    // the paper made for the import goes again: nothing half-made is left behind
    if (made_paper >= 0) prefs->remove_profile(made_paper, prefs->get_item_strval(QVI_SHORT));
    config_message(this, tr("Error: the profile data could not be imported (error %1).").arg(result), MB_OK | MB_ICONERROR);
    return;
  }
  prefs->set_item_value(QVI_CHANGED, 1);
  prefs->store_config(1);
  // Does not pass through reject(), so the model is not put back and the chosen printer and paper
  // stay selected.
  accept();
}

void addprofile_class::restore_model() {
  // The configuration comes first, because the paper and the texts are then set in the selected
  // one. The paper is restored by id, not by index.
  prefs->select_config(saved_config);
  if (saved_paper_id >= 0) prefs->set_item_id(QVI_PAPER, saved_paper_id);
  for (int i = 0; i < 7; ++i) prefs->set_item_strval(QVI_PROFILETEXT163 + i, saved_texts[i].constData());
}

void addprofile_class::on_button_profile_cancel_clicked() { reject(); }

void addprofile_class::reject() {
  // Runs before the dialog closes, so the caller finds the model as it was when exec() returns.
  restore_model();
  QDialog::reject();
}

void addprofile_class::on_button_profile_help_clicked() { g_os->show_manual(19); }

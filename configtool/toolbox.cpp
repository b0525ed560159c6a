// The printer utilities dialogs.
#include "core/os/core.h"
#include "configtool/toolbox.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalMapper>
#include <QStringList>
#include <cstring>
#include <new>

#include "configtool/config_messages.h"
#include "core/config/prefs.h"
#include "core/utility/control.h"
#include "mosaicor/dialogs/utility_command.h"
#include "platform/win32.h"
#include "ui_toolbox.h"
#include "ui_toolbox2.h"

// Stands outside the unnamed namespace because Q_INIT_RESOURCE declares a function that must have
// global scope.
static void init_toolbox_images() {
  Q_INIT_RESOURCE(configtool_images);
  Q_INIT_RESOURCE(dialogs_images);
}

namespace {

const char k_widgets[] = "xqvsetup_widgets";
const char k_strings[] = "xqvconfig_strings";
const char k_toolbox_widgets[] = "qvtoolbox_widgets";

// What one page of the step dialog shows: the text key with its English default, then whether the
// option frame, the Continue button and the Cancel button are visible.
struct page_row {
  const char *key;
  const char *text;
  bool options, next, cancel;
};
// The index is the page number used by page, page_text and put_window, so the order of the rows
// must not change. A new row also needs the limit of 6 in those two methods raised.
const page_row k_pages[7] = {
    {"chooseoption", "Please choose an option:", true, false, true},
    {"to_align_enterbestpattern", "Enter number of best aligned pattern\nin each section:", true, true, true},
    {"to_msg_alignmentinsertpaper", "The alignment needs two pages of paper.\nPlease insert paper into the printer.",
     false, true, true},
    {"to_align_insertpaper", "Please insert another sheet of paper into the printer.", false, true, true},
    {"to_msg_waitprinted", "Please wait until the page has been printed...", false, true, true},
    {"to_align_checkalignment",
     "Please wait until the page has been printed and check the alignment.\nRepeat the alignment procedure if necessary.",
     false, true, true},
    {"to_align_finished", "Alignment finished - repeat the alignment procedure if necessary.", false, true, false},
};

QString utf8(const char *text) { return QString::fromUtf8(text ? text : ""); }

}  // namespace

// ---------------------------------------------------------------- the step dialog

toolbox2_class::toolbox2_class(QWidget *parent) : QDialog(parent), ui(new Ui::toolbox2) {
  // The resources are registered before setupUi, since the form takes its icons from them.
  init_toolbox_images();
  ui->setupUi(this);
  // A zero value count makes alignment_entered ignore entries until a utility has asked for some.
  memset(&request, 0, sizeof request);
  memset(valid, 0, sizeof valid);
}

toolbox2_class::~toolbox2_class() {
  // Does nothing when finish has already closed the utility. The mappers are children of the
  // dialog, but deleting a child takes it off its parent's list, so Qt does not delete them a
  // second time.
  close_utility();
  delete option_mapper;
  delete alignment_mapper;
  delete ui;
}

// the form's numbered widgets, counted from 0
template <typename W>
static W *numbered(QDialog *dialog, const char *prefix, int i) {
  // The form's names count from 1, so i = 0 finds the widget ending in "1". The search goes
  // through nested children too, which is how widgets inside the option frame are found.
  W *w = dialog->findChild<W *>(QString::fromLatin1(prefix) + QString::number(i + 1));
  Q_ASSERT(w);
  return w;
}

QPushButton *toolbox2_class::option_button(int i) { return numbered<QPushButton>(this, "button_toolbox2_option", i); }
QLabel *toolbox2_class::align_label(int i) { return numbered<QLabel>(this, "label_toolbox2_align", i); }
QLineEdit *toolbox2_class::align_entry(int i) { return numbered<QLineEdit>(this, "entry_toolbox2_align", i); }

// Makes the dialog ready for one kind of utility and returns 0 only when it can be shown.
// Otherwise it returns RES_NO_MEMORY, the code of the failed open, or 1 when the printer has no
// item of this kind. Model and locale are kept as pointers and must outlive the dialog.
int toolbox2_class::setup(prefs_class *model, locale_ref *locale, int utility_type) {
  prefs = model;
  loc = locale;
  type = utility_type;
  in_put_window = false;
  page = 0;
  if (!option_mapper) option_mapper = new (std::nothrow) QSignalMapper(this);
  if (!alignment_mapper) alignment_mapper = new (std::nothrow) QSignalMapper(this);
  // A utility assigned before setup is used instead of a new one. Either way the dialog owns it
  // from here on, and close_utility deletes it.
  if (!utility) utility = new (std::nothrow) control();
  if (!option_mapper || !alignment_mapper || !utility) return RES_NO_MEMORY;
  int rc = utility->open(prefs);
  if (rc != 0) {
    g_os->errormessage("toolbox_class::setup(): could not open utility class");
    close_utility();
    return rc;
  }
  // Comes before the items are counted, because they are those of the selected configuration.
  utility->select_config(prefs->get_selected_config());
  ui->button_toolbox2_continue->hide();
  for (int i = 0; i < MAX_TOOLBOX_OPTIONS; ++i) {
    option_button(i)->hide();
    align_label(i)->hide();
    align_entry(i)->hide();
  }
  // Two counters run here: used numbers the buttons, i the utility's items. With items clean,
  // nozzle, clean and the cleaning kind asked for, buttons 1 and 2 stand for items 0 and 2.
  // Matching items beyond MAX_TOOLBOX_OPTIONS get no button.
  int used = 0;
  const int count = utility->count_items();
  for (int i = 0; i < count && used < MAX_TOOLBOX_OPTIONS; ++i) {
    const control_item *item = utility->get_item(i);
    if (!item || item->type != type) continue;
    QPushButton *b = option_button(used++);
    b->setText(utf8(item->name));
    b->show();
    // The mapper passes on one string per button, so kind and item index travel together,
    // separated by a space; option_button_clicked takes them apart again.
    option_mapper->setMapping(b, QString("%1 %2").arg(type).arg(i));
    connect(b, SIGNAL(clicked()), option_mapper, SLOT(map()), Qt::UniqueConnection);
    // Until a button is clicked, chosen is the last item that got one.
    chosen = i;
  }
  // The message has no parent because this dialog is not on the screen yet.
  if (used == 0) {
    config_message(nullptr,
                   locale_get_text(loc, "to_msg_optionnotavailable", "Option not available for this printer!", k_strings),
                   MB_OK | MB_ICONINFORMATION);
    close_utility();
    return 1;
  }
  connect(option_mapper, SIGNAL(mapped(const QString &)), this, SLOT(option_button_clicked(const QString &)),
          Qt::UniqueConnection);
  // one range check for each finished entry, however often the values are asked for
  connect(alignment_mapper, SIGNAL(mapped(const QString &)), this, SLOT(alignment_entered(const QString &)),
          Qt::UniqueConnection);
  // The two button texts below are looked up in this section, while the other lookups name theirs.
  locale_select_section(loc, k_widgets);
  locale_set_button_text(loc, ui->button_toolbox2_cancel, "button_install_cancel");
  locale_set_button_text(loc, ui->button_toolbox2_continue, "button_add_continue");
  ui->label_toolbox2_message->setText(locale_get_text(loc, k_pages[0].key, k_pages[0].text, k_strings));
  ui->frame_toolbox2_option->show();
  ui->button_toolbox2_continue->hide();
  resize(100, 200);
  setWindowTitle(locale_get_text(loc, "window_toolbox2", "Orvantis Toolbox", k_strings));
  return 0;
}

// Gives an empty text for a page outside the table, so the label is blanked rather than left with
// the previous page's words.
QString toolbox2_class::page_text(int p) const {
  if (p < 0 || p > 6) return QString();
  // the finished text belongs to the alignment
  if (p == 6 && type != UTILITY_ALIGNMENT) return QString();
  return locale_get_text(loc, k_pages[p].key, k_pages[p].text, k_strings);
}

int toolbox2_class::put_window() {
  // A nested call returns without touching the widgets. Each way out below has to clear the flag
  // again, or later calls would do nothing.
  if (in_put_window) return 0;
  in_put_window = true;
  const int p = page >= 0 && page <= 6 ? page : 0;
  ui->label_toolbox2_message->setText(page_text(p));
  ui->frame_toolbox2_option->setVisible(k_pages[p].options);
  ui->button_toolbox2_continue->setVisible(k_pages[p].next);
  ui->button_toolbox2_cancel->setVisible(k_pages[p].cancel);
  if (p == 1) {
    // Page 1 shows the same frame as the option page, so the option buttons are hidden one by one
    // to leave only the entries.
    for (int i = 0; i < MAX_TOOLBOX_OPTIONS; ++i) option_button(i)->hide();
    const int n = request.words[TOOLBOX_WORD_COUNT];
    // The count comes from the utility and is checked before it is used as a limit for the labels.
    // With 16 values and 15 rows nothing is filled in and the caller gets RES_BAD_DATA.
    if (n > MAX_TOOLBOX_OPTIONS) {
      g_os->fatal("toolbox2_class::put_window: number of alignment values %d > MAX_TOOLBOX_OPTIONS %d", n,
                  MAX_TOOLBOX_OPTIONS);
      in_put_window = false;
      return RES_BAD_DATA;
    }
    for (int i = 0; i < MAX_TOOLBOX_OPTIONS; ++i) {
      QLabel *label = align_label(i);
      QLineEdit *entry = align_entry(i);
      // Rows beyond the count are hidden, since an earlier step may have shown more of them.
      if (i >= n) {
        label->hide();
        entry->hide();
        continue;
      }
      const int32_t section = request.words[TOOLBOX_WORD_LABELS + i];
      // The codes 65 to 90 are the letters A to Z: 65 shows "A" and 90 shows "Z", while 64 and 91
      // appear as numbers.
      label->setText(section >= 65 && section <= 90 ? QString(QChar(section)) : QString::number(section));
      entry->clear();
      label->show();
      entry->show();
      alignment_mapper->setMapping(entry, QString("%1").arg(i));
      connect(entry, SIGNAL(editingFinished()), alignment_mapper, SLOT(map()), Qt::UniqueConnection);
    }
  }
  resize(100, 200);
  in_put_window = false;
  return 0;
}

// Starts the clicked item. An alignment takes several runs, so it only turns to the page asking
// for paper and leaves the dialog open. Other kinds run once after a confirmation and then end the
// dialog.
void toolbox2_class::option_button_clicked(const QString &text) {
  const QStringList parts = text.split(' ');
  if (parts.size() != 2) return;
  const int item_type = parts[0].toInt();
  chosen = parts[1].toInt();
  // the utility starts from a cleared block
  memset(&request, 0, sizeof request);
  request.words[0] = item_type;
  if (item_type == UTILITY_ALIGNMENT) {
    request.words[TOOLBOX_WORD_STEP] = 0;
    // Entries accepted in an earlier alignment must not count for this one.
    memset(valid, 0, sizeof valid);
    page = 2;
    put_window();
    return;
  }
  const char *key = nullptr, *text_default = "";
  if (item_type == UTILITY_NOZZLECHECK) {
    key = "to_msg_nozzlecheckinsertpaper";
    text_default = "The nozzle check needs one page of paper.\nPlease insert paper into the printer.";
  } else if (item_type == UTILITY_CLEANING) {
    key = "to_msg_warninkconsuming";
    text_default = "Cleaning the print heads consumes ink.\nUse the nozzle check to see if cleaning is necessary.";
  } else if (item_type == UTILITY_TESTPAGE) {
    key = "to_test_insertpaper";
    text_default = "The test page needs one page of paper.\nPlease insert paper into the printer.";
  }
  const QString confirm = key ? locale_get_text(loc, key, text_default, k_strings) : QString();
  // The dialog ends with 0 whether the run was confirmed, refused or failed. finish has to come
  // last because it deletes the utility that next_step runs.
  if (config_message(this, confirm, MB_OKCANCEL | MB_ICONQUESTION) == IDOK) next_step();
  finish(0);
}

// Runs the chosen item once and turns to the page the utility asks for. The request block goes
// both ways: it carries the entered values in and brings back the next step with its labels and
// limits.
void toolbox2_class::next_step() {
  if (!utility) return;
  const control_item *item = utility->get_item(chosen);
  const QString title = item ? utf8(item->name) : windowTitle();
  int result = 0;
  int rc;
  {
    myIOCommand command(this);
    rc = command.run_command(utility, title, chosen, &request, &result);
  }
  // rc tells how the run itself went, result what the utility returned; either one being non-zero
  // is a failure. The page stays as it was, so pressing Continue repeats the same step with the
  // entered values.
  if (rc != 0 || result != 0) {
    // the utility said what went wrong in the log; the user hears that it did
    g_os->errormessage("toolbox2_class::next_step: utility %d ended with %d (run %d)", chosen, result, rc);
    config_message(this, rc == RES_CANCELLED || result == RES_CANCELLED ? QStringLiteral("Error: procedure was cancelled")
                                                                        : QStringLiteral("Error: process execution failed"),
                   MB_OK | MB_ICONERROR);
    return;
  }
  // The done flag outranks whatever next step the utility left in the block.
  if (request.words[TOOLBOX_WORD_DONE]) {
    request.words[TOOLBOX_WORD_NEXT] = 6;
    page = 6;
  } else {
    // The utility's step numbers are not page numbers: 0 asks for another sheet (page 3), 1 for
    // values (page 1), 4 for a check of the print (page 5), and 6 is the finished page. Other
    // numbers keep the current page.
    switch (request.words[TOOLBOX_WORD_NEXT]) {
      case 0: page = 3; break;
      case 1: page = 1; break;
      case 4: page = 5; break;
      case 6: page = 6; break;
      default: break;
    }
  }
  put_window();
}

void toolbox2_class::alignment_entered(const QString &text) {
  // Closing the dialog can take the focus from an entry and so end its editing; without this test
  // a range message could pop up while the dialog goes away.
  if (ending) return;
  const int i = text.toInt();
  if (i < 0 || i >= MAX_TOOLBOX_OPTIONS || i >= request.words[TOOLBOX_WORD_COUNT]) return;
  // Cleared first, so that each early return below leaves the entry marked as not usable.
  valid[i] = false;
  QLineEdit *entry = align_entry(i);
  const QString typed = entry->text().trimmed();
  bool number = true;
  // an empty entry is 0; anything else must be a whole number
  const int value = typed.isEmpty() ? 0 : typed.toInt(&number);
  const int32_t low = request.words[TOOLBOX_WORD_MINIMA + i], high = request.words[TOOLBOX_WORD_MAXIMA + i];
  // For limits -7 to 7, "9" and "abc" bring the message and are cleared, while "-2" is stored. An
  // empty entry passes where 0 is allowed; for limits 1 to 9 it stays invalid without a message,
  // and Continue reports it.
  if (!number || value < low || value > high) {
    if (!typed.isEmpty()) {
      config_message(this, QString("Enter a value between %1 and %2").arg(low).arg(high), MB_OK | MB_ICONWARNING);
      entry->clear();
    }
    return;
  }
  request.words[TOOLBOX_WORD_VALUES + i] = value;
  valid[i] = true;
}

void toolbox2_class::on_button_toolbox2_continue_clicked() {
  switch (page) {
    case 1: {
      const int n = request.words[TOOLBOX_WORD_COUNT];
      // One invalid entry is enough to stay on the page, and nothing is sent to the printer.
      for (int i = 0; i < n && i < MAX_TOOLBOX_OPTIONS; ++i)
        if (!valid[i]) {
          config_message(this,
                         locale_get_text(loc, "to_align_invalidvalues", "Invalid Entry!\nPlease check entered values!",
                                         k_strings),
                         MB_OK | MB_ICONWARNING);
          return;
        }
      next_step();
      break;
    }
    case 2:
    case 3: next_step(); break;
    // the check page after the last sheet ends the alignment as the finished page does
    case 5:
    // Ends with 1, which sets a completed alignment apart from the 0 of a cancelled one.
    case 6: finish(1); break;
    default: break;
  }
}

void toolbox2_class::on_button_toolbox2_cancel_clicked() { finish(0); }

// Escape and the window's close button arrive here in Qt, so they too close the utility.
void toolbox2_class::reject() { finish(0); }

// May be called repeatedly; the pointer is cleared, and next_step checks it before running
// anything.
void toolbox2_class::close_utility() {
  if (!utility) return;
  utility->close();
  delete utility;
  utility = nullptr;
}

// The flag is set before done hides the dialog, since alignment_entered relies on it from that
// moment.
void toolbox2_class::finish(int result) {
  ending = true;
  close_utility();
  done(result);
}

// ---------------------------------------------------------------- the utilities dialog

toolbox_class::toolbox_class(QWidget *parent) : QDialog(parent), ui(new Ui::toolbox) {
  init_toolbox_images();
  ui->setupUi(this);
}

toolbox_class::~toolbox_class() { delete ui; }

int toolbox_class::setup(prefs_class *model, locale_ref *locale) {
  prefs = model;
  loc = locale;
  locale_select_section(loc, k_widgets);
  locale_set_button_text(loc, ui->button_toolbox_help, "button_install_help");
  locale_set_button_text(loc, ui->button_toolbox_exit, "button_install_exit");
  struct {
    QLabel *label;
    const char *key;
    const char *text;
  } labels[] = {{ui->label_toolbox_title, "label_to_utilities", "Printer Utilities"},
                {ui->label_toolbox_testpage, "label_to_testpage", "Print Testpage"},
                {ui->label_toolbox_clean, "label_to_cleanpheads", "Clean Print Heads"},
                {ui->label_toolbox_align, "label_to_setalignment", "Align Print Head"},
                {ui->label_toolbox_nozzle, "label_to_nozzlecheck", "Nozzle Check"},
                {ui->label_toolbox_inklevels, "label_to_inkquantity", "Show Ink Levels"}};
  for (const auto &l : labels) l.label->setText(locale_get_text(loc, l.key, l.text, k_toolbox_widgets));

  // This utility only serves to count the items and is gone before the dialog is shown; each step
  // dialog opens its own.
  control *utility = new (std::nothrow) control();
  if (!utility) return RES_NO_MEMORY;
  int rc = utility->open(prefs);
  if (rc != 0) {
    g_os->errormessage("toolbox_class::setup(): could not open utility class");
    delete utility;
    return rc;
  }
  utility->select_config(prefs->get_selected_config());
  int per_type[7] = {0, 0, 0, 0, 0, 0, 0};
  const int count = utility->count_items();
  // Kinds outside 0 to 6 are skipped, which keeps the index inside per_type.
  for (int i = 0; i < count; ++i)
    if (const control_item *item = utility->get_item(i); item && item->type >= 0 && item->type < 7) ++per_type[item->type];
  utility->close();
  delete utility;
  ui->button_toolbox_testpage->setEnabled(per_type[UTILITY_TESTPAGE] > 0);
  ui->button_toolbox_clean->setEnabled(per_type[UTILITY_CLEANING] > 0);
  ui->button_toolbox_align->setEnabled(per_type[UTILITY_ALIGNMENT] > 0);
  ui->button_toolbox_nozzle->setEnabled(per_type[UTILITY_NOZZLECHECK] > 0);
  ui->button_toolbox_inklevels->setEnabled(per_type[UTILITY_INKLEVELS] > 0);
  // The ink-level row is hidden even when the printer has such an item and its button was just
  // enabled.
  ui->line_toolbox_inklevels->hide();
  ui->button_toolbox_inklevels->hide();
  ui->label_toolbox_inklevels->hide();
  // Sized after the row is hidden, so that no space is kept for it.
  adjustSize();
  resize(minimumSizeHint());
  setWindowTitle(locale_get_text(loc, "to_toolbox", "Orvantis - Printer Toolbox", k_strings));
  return 0;
}

// Needs setup to have run, for the model and locale it passes on. The step dialog is new each time
// and is shown only if its own setup succeeds. A result of 0 therefore means not available,
// cancelled, or a single run that ended; 1 means a completed alignment.
int toolbox_class::run_utility(int utility_type) {
  toolbox2_class step(nullptr);
  step.setSizeGripEnabled(false);
  step.setModal(true);
  if (step.setup(prefs, loc, utility_type) != 0) return 0;
  return step.exec();
}

void toolbox_class::on_button_toolbox_testpage_clicked() { run_utility(UTILITY_TESTPAGE); }
void toolbox_class::on_button_toolbox_clean_clicked() { run_utility(UTILITY_CLEANING); }
void toolbox_class::on_button_toolbox_nozzle_clicked() { run_utility(UTILITY_NOZZLECHECK); }
void toolbox_class::on_button_toolbox_align_clicked() { run_utility(UTILITY_ALIGNMENT); }
void toolbox_class::on_button_toolbox_help_clicked() { g_os->show_manual(8); }
void toolbox_class::on_button_toolbox_exit_clicked() { done(1); }

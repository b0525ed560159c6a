// orvantis-wizardshots OUT: pictures of the printer wizard's pages 0 to 5 on the machine of
// PLATFORM_ROOT, for a person to look at: OUT/wizard-page-N.png. The add mode shows the
// connection, driver and name pages, the edit mode page 3 on the first configuration; the
// last two pages are those of the update before leaving, as a plain account, whose run installs nothing.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QCheckBox>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "configtool/addprinter.h"
#include "core/config/prefs.h"
#include "core/os/core.h"
#include "platform/answers.h"
#include "platform/program.h"
#include "platform/win32.h"
#include "ui_window_addprinter.h"

namespace {

const char k_usage[] =
    "usage: orvantis-wizardshots OUT\n"
    "Pictures of the printer wizard's pages (OUT/wizard-page-0.png to -5.png) on the machine\n"
    "of PLATFORM_ROOT; nothing is installed.\n";

bool shoot(QWidget *w, const std::string &path) {
  w->show();
  w->raise();
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  bool ok = w->grab().save(QString::fromStdString(path));
  if (!ok) fprintf(stderr, "orvantis-wizardshots: could not write %s\n", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (platform::asks_for_help(argc, argv)) return platform::print_usage(k_usage, true);
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-') return platform::print_usage(k_usage, false, "orvantis-wizardshots", argv[i]);
  if (argc < 2) return platform::print_usage(k_usage, false);
  if (argc > 2) return platform::print_usage(k_usage, false, "orvantis-wizardshots", argv[2]);
  if (platform::require_machine("orvantis-wizardshots") != 0) return 1;
  const std::string out = argv[1];
  QApplication app(argc, argv);
  // every question gets its default answer: no test page, nothing waited for
  platform::set_answer_provider([](const platform::question &, platform::answer &a) {
    a.choice = IDCANCEL;
    return true;
  });
  g_os = new os_class;
  g_support = new support_class;
  if (g_os->init() != 0) {
    fprintf(stderr, "orvantis-wizardshots: could not initialize os class\n");
    return 1;
  }
  g_os->set_use_language(1);
  auto *locale_file = new locale_class;
  locale_file->open(g_os->get_language(), 0);
  locale_ref locale = locale_file;
  auto *prefs = new prefs_class;
  if (prefs->open(1, 0, 0) != 0) {
    fprintf(stderr, "orvantis-wizardshots: could not open the configuration model\n");
    return 1;
  }
  bool ok = true;
  {
    addprinter_class wizard;
    wizard.setup(prefs, &locale, 0);
    Ui::window_addprinter *f = wizard.form();
    f->rb_add_other->click();
    f->cb_add_connection->setCurrentIndex(PORT_SOCKET - 1);
    ok = shoot(&wizard, out + "/wizard-page-0.png") && ok;
    f->button_add_continue->click();
    if (f->table_add_model->rowCount() > 0) f->table_add_model->setCurrentCell(0, 0);
    ok = shoot(&wizard, out + "/wizard-page-1.png") && ok;
    f->button_add_continue->click();
    ok = shoot(&wizard, out + "/wizard-page-2.png") && ok;
    wizard.cancel();
  }
  if (prefs->get_config_count() > 0) {
    prefs->select_config(0);
    addprinter_class wizard;
    wizard.setup(prefs, &locale, 1);
    ok = shoot(&wizard, out + "/wizard-page-3.png") && ok;
    prefs->select_config(0);
  }
  {
    // as a plain account the run only reports that the background service must install
    setenv("PLATFORM_ADMIN", "0", 1);
    g_os->set_user_mode(1);
    addprinter_class wizard;
    wizard.setup(prefs, &locale, 5);
    wizard.form()->check_add_details->setChecked(true);
    ok = shoot(&wizard, out + "/wizard-page-4.png") && ok;
    QElapsedTimer t;
    t.start();
    while (wizard.current_page() != 5 && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ok = shoot(&wizard, out + "/wizard-page-5.png") && ok;
    g_os->set_user_mode(0);
  }
  delete prefs;
  locale_file->close();
  delete locale_file;
  core_shutdown(nullptr);
  return ok ? 0 : 1;
}

// Start-up, run and teardown of the configuration program.
#include "core/config/prefs.h"
#include "core/os/core.h"
#include "configtool/application.h"

#include <QDebug>
#include <QFileOpenEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QTextCodec>
#include <QTranslator>
#include <clocale>
#include <cstring>
#include <langinfo.h>

#include "configtool/config_messages.h"
#include "configtool/mainwin.h"
#include "core/os/os_desktop.h"
#include "platform/program.h"

namespace {

// Runs the program inside the application object's constructor. The command line check comes
// first, while no Qt object exists yet; run() then builds the globals, the model, the translators
// and the main window, enters the event loop and tears down in turn. Its return value is kept as
// the exit code that result() hands out. A file opened from the desktop arrives as an event:
// before the loop it is only remembered for the window's setup(), afterwards it goes straight to
// the window.
const char k_usage[] =
    "usage: OrvantisConfig [--printer=SHORTNAME [--toolbox] | --update | --uninstall | FILE.ovprofile]\n"
    "The printer configurations of Orvantis: adds, edits and removes printers and opens\n"
    "their utilities, page sizes, colour profiles and settings.\n"
    "  --printer=qvN      open with the configuration of that short name selected\n"
    "  --toolbox          (after --printer) open only that printer's utilities\n"
    "  --update           mark every configuration changed and bring the printers up to date\n"
    "  --uninstall        remove every configuration and its printer\n"
    "  FILE.ovprofile     import a colour-profile package\n"
    "--update and --uninstall need administrator rights.\n"
    "Exit codes: 0 done; 1 the start failed or the printer is unknown; 2 bad command line.\n"
    "Needs a machine root (PLATFORM_ROOT) laid out by `orv-machine install`.\n";

void locale_for_files() {
  // texts are UTF-8; numbers in files keep the '.' whatever the user's language
  setlocale(LC_ALL, "");
  // Only the character type is replaced here, so a user with a Latin-1 locale keeps the language
  // while texts still count as UTF-8.
  if (strcmp(nl_langinfo(CODESET), "UTF-8") != 0) setlocale(LC_CTYPE, "C.UTF-8");
  // Has to follow the LC_ALL call, which would bring back a decimal comma: under a German locale
  // 0.5 would be written as "0,5".
  setlocale(LC_NUMERIC, "C");
}

}  // namespace

int configtool_check_options(int argc, char **argv) {
  if (platform::asks_for_help(argc, argv)) return platform::print_usage(k_usage, true);
  // Nine characters are compared for "--printer", so "--printer=qv1" passes and the window checks
  // the rest later. An argument without "--", such as a package path, passes too.
  if (argc > 1 && strncmp(argv[1], "--", 2) == 0 && strcmp(argv[1], "--update") != 0 &&
      strcmp(argv[1], "--uninstall") != 0 && strncmp(argv[1], "--printer", 9) != 0)
    return platform::print_usage(k_usage, false, "OrvantisConfig", argv[1]);
  if (platform::require_machine("OrvantisConfig") != 0) return 1;
  return -1;
}

MyApplication::MyApplication(int &argc, char **argv) : QApplication(argc, argv) {
  // Installed before run(), so that questions asked during the start already find a provider that
  // shows them.
  install_qt_answers();
  // The QApplication base is complete here, so windows and exec() work; control returns only after
  // the loop has ended or the start has failed.
  exit_code = run();
}

MyApplication::~MyApplication() = default;

int MyApplication::run() {
  set_log_file_name("orvantisconfig.log");
  g_os = new (std::nothrow) os_class;
  g_support = g_os ? new (std::nothrow) support_class : nullptr;
  locale_for_files();
  if (!g_os || !g_support) {
    win_show_message("Orvantis", "main: out of memory (alloc os/support)");
    return 1;
  }
  if (g_os->init() != 0) {
    win_show_message("Orvantis", "could not initialize os class");
    return 1;
  }
  g_os->set_log_output(1);
  g_os->set_error_output(1);
  g_os->printlogfile("\n\n------------------------------------------------------------------");
  g_os->printlogfile("OrvantisConfig V3.0.7 (06-JUL-2026)");
  char date[64];
  g_os->get_date_string(date);
  g_os->printlog_text(date);
  g_os->printlogfile("");
  g_os->set_use_language(1);

  auto *prefs = new (std::nothrow) prefs_class;
  if (!prefs) {
    win_show_message("Orvantis", "main: out of memory (alloc prefs)");
    return 1;
  }
  char dir[OS_PATH_SIZE];
  g_os->get_data_dir(dir);
  g_os->append_path(dir, "locale");
  // The application keeps only pointers to the translators, so these locals must live until exec()
  // has returned.
  QTranslator qt_translator, base_translator;
  QString name = QLocale::system().name();
  qt_translator.load("qt_" + name, QString::fromUtf8(dir));
  QString translations = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
  qDebug() << "qt_" + name + " LP:" + translations;
  installTranslator(&qt_translator);
  // For a system locale of de_DE this asks for qtbase_de in Qt's own directory, while the first
  // load asks for qt_de_DE in the program's locale directory.
  base_translator.load(QString("%1/qtbase_%2").arg(translations, name.left(2)));
  installTranslator(&base_translator);
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));

  auto *window = new (std::nothrow) mainwin_class;
  auto *locale = new (std::nothrow) locale_class;
  auto *locale_holder = new (std::nothrow) locale_ref(nullptr);
  // The three are tested together because deleting a null pointer does nothing: one path frees
  // whichever allocations succeeded.
  if (!window || !locale || !locale_holder) {
    win_show_message("Orvantis", "main: out of memory (alloc mainwin/locale/qtlocale)");
    delete window;
    delete locale;
    delete locale_holder;
    delete prefs;
    return 1;
  }
  if (locale->open(g_os->get_language(), 0) != 0) win_show_message("Orvantis", "main: couldn't open locale");
  locale_ref_set(locale_holder, locale);
  // The result is held back, because the status file is updated even when the model did not open.
  int opened = prefs->open(1, 0, 0);
  prefs->update_status_file();
  if (opened != 0) {
    win_show_message("Orvantis", "main: couldn't open prefs");
    delete window;
    delete locale_holder;
    delete locale;
    delete prefs;
    return 1;
  }
  if (!g_os->is_admin()) g_os->set_user_mode(1);
  // Delivers events already queued, so that a file opened at launch can reach file_path before
  // setup() reads it.
  processEvents();

  int code = 0;
  if (window->setup(prefs, locale_holder, this, file_path) == 0) {
    // a file that arrives from now on goes to the window
    main_window = window;
    code = exec();
  }
  // Cleared before the window is deleted, so that a late file event cannot reach a dead object.
  main_window = nullptr;
  delete window;
  delete prefs;
  delete locale_holder;
  locale->close();
  delete locale;
  core_shutdown("memory report at exit:");
  return code;
}

bool MyApplication::event(QEvent *event) {
  if (event->type() == QEvent::FileOpen) {
    QString path = static_cast<QFileOpenEvent *>(event)->file();
    qDebug() << "Open file" << path;
    file_path = path;
    if (!path.isEmpty() && main_window) main_window->open_file(path);
  }
  return QApplication::event(event);
}

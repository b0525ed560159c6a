// profileshots: pictures of the configuration program's profile dialogs on a printer of the
// machine (PLATFORM_ROOT) for a person to look at: both tabs of the profile list, the four
// steps of the import wizard on a profile file, the chart form, the measuring device's
// dialog and the three pages of the new-profile wizard. The machine's files are not
// written: the wizards are cancelled and the model writes nothing.
#include "configtool/profiles.h"
#include "configtool/profiles_addprofile.h"
#include "core/config/prefs.h"
#include "core/os/core.h"
#include "platform/program.h"
#include "ui_ProfilePrefs.h"
#include "ui_addprofile.h"
#include "ui_dialog_ECM_profiling.h"
#include "ui_newProfileDialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// Drives the configuration program's real dialogs from code and saves each one as a PNG. main()
// checks the arguments, starts the core, finds the printer's configuration and hands the model to
// shoot_profiles(), which walks through the dialogs one after another. Non-modal windows are shown
// and grabbed directly, while modal ones go through with_modal(), which works on them from inside
// their own event loop. g_out must be set before the first grab; g_ok starts true, is only ever
// cleared, and decides the exit status.
QString g_out;
bool g_ok = true;

void settle()
{
    // Handling one event can post others (layout, repaint), so the queue is emptied ten times,
    // with pauses that add up to at least 200 ms.
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
}

// the widget as it is on screen, into OUTDIR/NAME.png
void grab(QWidget& w, const char* name)
{
    settle();
    const QString path = g_out + "/" + name + ".png";
    if (w.grab().save(path, "PNG")) {
        std::printf("%s\n", qPrintable(path));
    } else {
        // A failed save does not stop the run: the remaining pictures are still tried and the exit
        // status becomes 1.
        std::fprintf(stderr, "profileshots: cannot write %s\n", qPrintable(path));
        g_ok = false;
    }
}

void shoot(QWidget& w, const char* name)
{
    w.show();
    grab(w, name);
    w.hide();
}

// runs open(), which shows a modal dialog, and work() on that dialog once it is shown
void with_modal(const std::function<void()>& open, const std::function<void(QWidget*)>& work)
{
    // Counts the looks that found no modal dialog; at 10 ms apart, 500 of them give the dialog
    // about five seconds to appear.
    int tries = 0;
    bool seen = false;
    std::function<void()> look = [&]() {
        if (QWidget* d = QApplication::activeModalWidget()) {
            seen = true;
            // work() has to close the dialog before it returns, since open() stays blocked until
            // then.
            work(d);
        } else if (++tries < 500) {
            QTimer::singleShot(10, look);
        }
    };
    // Must be queued before open(): that call does not return while the dialog is up, so the timer
    // fires in the dialog's own event loop.
    QTimer::singleShot(0, look);
    open();
    if (!seen) {
        std::fprintf(stderr, "profileshots: a dialog did not open\n");
        g_ok = false;
    }
}

// the empty entries of a dialog get a sample text
void fill(QWidget* d, const std::vector<std::pair<const char*, const char*>>& entries)
{
    // Names the dialog lacks and entries that already hold text are skipped, so one list can be
    // applied repeatedly, whatever step is showing.
    for (const auto& e : entries)
        if (auto* line = d->findChild<QLineEdit*>(e.first); line && line->text().isEmpty())
            line->setText(QString::fromUtf8(e.second));
}

void shoot_profiles(prefs_class& model, int index, const QString& profile_file)
{
    ProfilePrefs dialog;
    // A result other than 0 means failure; nothing after it is attempted, as the next two modal
    // dialogs are opened through this one.
    if (dialog.open(&model, index, 0, nullptr) != 0) {
        std::fprintf(stderr, "profileshots: the profile dialog does not open\n");
        g_ok = false;
        return;
    }
    dialog.show();
    grab(dialog, "profiles-papers");
    dialog.form()->tabProfiles->setCurrentIndex(1);
    grab(dialog, "profiles-colorspaces");
    dialog.form()->tabProfiles->setCurrentIndex(0);

    with_modal([&] { dialog.on_button_profiles_new_clicked(); },
               [&](QWidget* d) {
                   Ui::newProfileDialog* w = dialog.wizard_form();
                   grab(*d, "newprofile-1-settings");
                   // Leaves the settings page first, so that the names are filled in and pictured
                   // on the second page.
                   w->button_color_continue->click();
                   fill(d, {{"entry_color_profilename", "Studio Matte"},
                            {"entry_color_user", "Ann Lee"},
                            {"entry_color_manufacturer", "Acme Papers"},
                            {"entry_color_product", "Matte 230"},
                            {"entry_color_inkmanufacturer", "Epson"},
                            {"entry_color_inkproduct", "UltraChrome"}});
                   grab(*d, "newprofile-2-names");
                   w->button_color_continue->click();
                   grab(*d, "newprofile-3-summary");
                   // Cancelling on the summary page ends the modal loop without completing the new
                   // profile.
                   w->button_color_cancel->click();
               });

    with_modal([&] { dialog.on_button_profiles_print_clicked(); },
               [&](QWidget* d) {
                   fill(d, {{"entry_printchart_username", "Ann Lee"},
                            {"entry_printchart_email", "ann@example.org"},
                            {"entry_printchart_ordernum", "1017"}});
                   grab(*d, "profiles-chart");
                   // Without a button of that name the dialog is closed directly, because
                   // otherwise the print handler would never return.
                   if (auto* cancel = d->findChild<QPushButton*>("button_chart_cancel"))
                       cancel->click();
                   else
                       d->close();
               });
    dialog.hide();

    // the measuring device's dialog as a profiling device's printer shows it
    QDialog ecm;
    Ui::dialog_ECM_profiling ecm_form;
    // Only the form's layout is put on a plain QDialog, so no device and no dialog logic are
    // involved.
    ecm_form.setupUi(&ecm);
    shoot(ecm, "profiles-measuring-device");

    addprofile_class wizard;
    // A refused profile file ends the run here, but the pictures taken before it remain in the
    // output directory.
    if (wizard.setup(&model, nullptr, profile_file) != 0) {
        std::fprintf(stderr, "profileshots: the import wizard does not take %s\n", qPrintable(profile_file));
        g_ok = false;
        return;
    }
    wizard.show();
    const char* steps[] = {"addprofile-1-printer", "addprofile-2-name", "addprofile-3-information",
                           "addprofile-4-summary"};
    for (int i = 0; i < 4; ++i) {
        fill(&wizard, {{"entry_profile_name", "Fine Art Rag"},
                       {"entry_profile_email", "ann@example.org"},
                       {"entry_profile_manufacturer", "Acme Papers"},
                       {"entry_profile_product", "Fine Art Rag"},
                       {"entry_profile_inkmanufacturer", "Epson"},
                       {"entry_profile_inkproduct", "UltraChrome"}});
        grab(wizard, steps[i]);
        // Four pictures need three moves: Continue is pressed after steps 0, 1 and 2, and the
        // summary is left through Cancel below.
        if (i < 3) wizard.form()->button_profile_continue->click();
    }
    wizard.form()->button_profile_cancel->click();
}

const char usage_text[] =
    "usage: profileshots PRINTER PROFILEFILE OUTDIR\n"
    "Shows the configuration program's profile dialogs on the configuration of the printer\n"
    "PRINTER of the machine (PLATFORM_ROOT) and saves their pictures in OUTDIR:\n"
    "profiles-papers.png, profiles-colorspaces.png (both tabs), profiles-chart.png (the chart\n"
    "form), profiles-measuring-device.png, newprofile-1..3-*.png (the new-profile wizard) and\n"
    "addprofile-1..4-*.png (the import wizard on the profile data file PROFILEFILE).\n"
    "Nothing is written to the machine.\n";

}  // namespace

int main(int argc, char** argv)
{
    if (platform::asks_for_help(argc, argv)) return platform::print_usage(usage_text, true);
    // No argument may begin with a dash; a directory called "-out" has to be given as "./-out".
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-') return platform::print_usage(usage_text, false, "profileshots", argv[i]);
    if (argc != 4) return platform::print_usage(usage_text, false);
    // Created after the argument checks, so help and usage errors work without a display.
    QApplication app(argc, argv);
    g_out = QString::fromLocal8Bit(argv[3]);
    if (core_startup("profileshots.log") != 0) {
        std::fprintf(stderr, "profileshots: the core does not start on this machine\n");
        return 1;
    }
    {
        // The inner block destroys the model before core_shutdown() runs.
        prefs_class model;
        int index = -1;
        // If the model does not open, index stays -1 and the run ends in the same message as for
        // an unknown printer. Otherwise the first configuration whose value 9 equals PRINTER
        // exactly, case included, is taken.
        if (model.open(1, 0, 0) == 0)
            for (int i = 0; i < model.get_config_count() && index < 0; ++i)
                if (const char* name = model.get_config_strval(i, 9); name && std::strcmp(name, argv[1]) == 0)
                    index = i;
        if (index < 0 || model.select_config(index) != 0) {
            std::fprintf(stderr, "profileshots: no configuration of the printer '%s' on this machine\n", argv[1]);
            g_ok = false;
        } else {
            // Set before any dialog receives the model, so that nothing done in them is written.
            model.set_no_write(1);
            shoot_profiles(model, index, QString::fromLocal8Bit(argv[2]));
        }
    }
    core_shutdown();
    return g_ok ? 0 : 1;
}

// formshots: pictures of the Mosaicor's window forms, the source list, the utility dialogs,
// the rulers and the print-settings form with each of its tiles, of the configuration
// program's utilities and page-size dialogs, and of the print-settings dialog on a printer
// of the machine, for a person to look at (the main job runs it under Xvfb).
#include "configtool/pagesize.h"
#include "configtool/toolbox.h"
#include "mosaicor/app/forms/forms.h"
#include "mosaicor/app/widgets/qdruler.h"
#include "mosaicor/app/widgets/smallwidgets.h"
#include "mosaicor/app/widgets/sourcelist.h"
#include "core/config/prefs.h"
#include "core/os/core.h"
#include "mosaicor/dialogs/settings_dialog.h"
#include "mosaicor/dialogs/settings_form.h"
#include "ui_config.h"
#include "mosaicor/dialogs/screentestpage.h"
#include "mosaicor/dialogs/utility_command.h"
#include "ui_MainWindow.h"
#include "ui_dialog_changeFormat.h"
#include "ui_dialog_loadPDF.h"
#include "ui_layoutWizard.h"
#include "ui_new_preset.h"
#include "ui_printer_selection.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>
#include "platform/program.h"

namespace {

bool shoot(QWidget& w, const QString& path)
{
    w.show();
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
    const bool ok = w.grab().save(path, "PNG");
    if (ok)
        std::printf("%s\n", qPrintable(path));
    else
        std::fprintf(stderr, "formshots: cannot write %s\n", qPrintable(path));
    w.hide();
    return ok;
}

template <class Ui>
bool shoot_dialog(const QString& path)
{
    QDialog dialog;
    Ui ui;
    setup_form(ui, &dialog);
    return shoot(dialog, path);
}

QPixmap sample_thumb(int i)
{
    QPixmap p(120, 90);
    p.fill(QColor::fromHsv((i * 70) % 360, 120, 230));
    QPainter g(&p);
    g.drawText(p.rect(), Qt::AlignCenter, QString("page %1").arg(i + 1));
    return p;
}

// the print-settings dialog on the configuration of the named printer of the machine
// (PLATFORM_ROOT), in a panel as the main window holds it, every category open
int shoot_settings(const char* printer, const QString& out)
{
    if (core_startup("formshots.log") != 0) {
        std::fprintf(stderr, "formshots: the core does not start on this machine\n");
        return 1;
    }
    int rc = 1;
    {
        prefs_class model;
        int index = -1;
        if (model.open(1, 0, 0) == 0)
            for (int i = 0; i < model.get_config_count() && index < 0; ++i)
                if (const char* name = model.get_config_strval(i, 9); name && std::strcmp(name, printer) == 0)
                    index = i;
        if (index < 0 || model.select_config(index) != 0) {
            std::fprintf(stderr, "formshots: no configuration of the printer '%s' on this machine\n", printer);
        } else {
            QWidget panel;
            new QVBoxLayout(&panel);
            panel.resize(360, 2400);
            config dialog(&model, &panel, 0);
            for (int i = 0; i < dialog.categories->topLevelItemCount(); ++i)
                dialog.categories->topLevelItem(i)->setExpanded(true);
            // as high as the open categories
            panel.show();
            for (int i = 0; i < 10; ++i)
                QApplication::processEvents();
            QTreeWidget* list = dialog.categories;
            QTreeWidgetItem* last = list->topLevelItem(list->topLevelItemCount() - 1);
            const int bottom = list->visualItemRect(last->childCount() ? last->child(0) : last).bottom() + 1;
            const int spare = list->viewport()->height() - bottom;
            if (list->verticalScrollBar()->maximum() == 0 && spare > 0)
                panel.resize(panel.width(), panel.height() - spare);
            rc = shoot(panel, out + "/print-settings.png") ? 0 : 1;
        }
    }
    core_shutdown();
    return rc;
}

const char usage_text[] =
    "usage: formshots OUTDIR\n"
    "       formshots --settings PRINTER OUTDIR\n"
    "Shows each window form of the Mosaicor, its utility dialogs, the configuration program's\n"
    "utilities and page-size dialogs and both rulers and saves their pictures as\n"
    "OUTDIR/form-NAME.png and OUTDIR/ruler-horizontal.png, ruler-vertical.png; the\n"
    "print-settings form as OUTDIR/form-config.png and each of its top-level children at its\n"
    "place's size as OUTDIR/config-NAME.png.\n"
    "With --settings: the print-settings dialog on the configuration of the printer PRINTER\n"
    "of the machine (PLATFORM_ROOT), every category open, as OUTDIR/print-settings.png.\n";

}  // namespace

int main(int argc, char** argv)
{
    if (platform::asks_for_help(argc, argv)) return platform::print_usage(usage_text, true);
    const bool settings = argc == 4 && std::strcmp(argv[1], "--settings") == 0;
    for (int i = settings ? 2 : 1; i < argc; ++i)
        if (argv[i][0] == '-') return platform::print_usage(usage_text, false, "formshots", argv[i]);
    if (argc != (settings ? 4 : 2)) return platform::print_usage(usage_text, false);
    QApplication app(argc, argv);
    if (settings) return shoot_settings(argv[2], QString::fromLocal8Bit(argv[3]));
    mosaicor_forms_init();
    // the Mosaicor's own translation of the system's language, where it has one
    QTranslator own;
    if (own.load("preview_" + QLocale::system().name().left(2), ":/int/")) app.installTranslator(&own);
    const QString out = QString::fromLocal8Bit(argv[1]);
    bool ok = true;
    {
        myMainWindow window;
        Ui::MainWindow ui;
        setup_form(ui, &window);
        // the source list as the window sets it up, with three sample rows
        thumbsModel model;
        MyListItemDelegate delegate;
        ui.thumbListView->setViewMode(QListView::IconMode);
        ui.thumbListView->setIconSize(QSize(135, 120));
        ui.thumbListView->setGridSize(QSize(160, 150));
        ui.thumbListView->setSpacing(10);
        ui.thumbListView->setModel(&model);
        ui.thumbListView->setItemDelegate(&delegate);
        delegate.setView(ui.thumbListView);
        for (int i = 0; i < 3; ++i)
            model.appendEntry(sample_thumb(i), QString("sample-job page %1").arg(i + 1), i, false);
        model.setCopies(1, 0);
        model.setCopies(2, 150);
        ui.thumbListView->setCurrentIndex(model.index(0));
        ok = shoot(window, out + "/form-MainWindow.png") && ok;
    }
    ok = shoot_dialog<Ui::dialog_changeFormat>(out + "/form-dialog_changeFormat.png") && ok;
    ok = shoot_dialog<Ui::dialog_loadPDF>(out + "/form-dialog_loadPDF.png") && ok;
    ok = shoot_dialog<Ui::layoutWizard>(out + "/form-layoutWizard.png") && ok;
    ok = shoot_dialog<Ui::new_preset>(out + "/form-new_preset.png") && ok;
    ok = shoot_dialog<Ui::printer_selection>(out + "/form-printer_selection.png") && ok;
    {
        // the print-settings form as uic builds it, before the dialog moves its tiles
        settings_form_pictures_init();
        QDialog dialog;
        Ui::config ui;
        setup_settings_form(ui, &dialog);
        ok = shoot(dialog, out + "/form-config.png") && ok;
        dialog.show();
        QApplication::processEvents();
        for (QObject* child : dialog.children())
            if (auto* tile = qobject_cast<QWidget*>(child)) {
                const QString path = out + "/config-" + tile->objectName() + ".png";
                const bool saved = tile->grab().save(path, "PNG");
                std::printf("%s\n", qPrintable(path));
                ok = saved && ok;
            }
        dialog.hide();
    }
    // the utility dialogs as their classes build them
    {
        myIOCommand progress;
        ok = shoot(progress, out + "/form-progress.png") && ok;
        // on its settings page, where it opens
        screentestpage_class page;
        page.findChild<QStackedWidget*>("stack_screentestpage_dialog")->setCurrentIndex(1);
        ok = shoot(page, out + "/form-screentestpage.png") && ok;
    }
    // the configuration program's utilities and page-size dialogs as their classes build them
    {
        toolbox_class toolbox;
        ok = shoot(toolbox, out + "/form-toolbox.png") && ok;
        toolbox2_class step;
        ok = shoot(step, out + "/form-toolbox2.png") && ok;
        pagesize_class sizes;
        ok = shoot(sizes, out + "/form-window_pagesize.png") && ok;
    }
    // rulers in centimetres at view scale 1 (a tick every millimetre), an A4 page starting
    // 40 pixels in
    for (auto type : {QDRuler::Horizontal, QDRuler::Vertical}) {
        QDRuler ruler(type, nullptr);
        const bool h = type == QDRuler::Horizontal;
        ruler.resize(h ? QSize(900, 35) : QSize(35, 900));
        ruler.setOrigin(40);
        ruler.setLength(h ? 827 : 1169);
        ruler.setRulerZoom(10 / 2.54);
        ruler.extMouseMoveEvent(QPoint(300, 300));
        ok = shoot(ruler, out + (h ? "/ruler-horizontal.png" : "/ruler-vertical.png")) && ok;
    }
    return ok ? 0 : 1;
}

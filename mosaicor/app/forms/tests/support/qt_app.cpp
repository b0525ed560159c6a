#include "qt_app.h"

#include "mosaicor/app/forms/forms.h"

#include <cstdlib>

QApplication* orv_qt_app()
{
    // Kept to the end of the process: the offscreen platform does not free its screen
    // when the application goes, which the leak checker would report.
    static QApplication* app = [] {
        if (!std::getenv("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        const char* root = std::getenv("ORV_SOURCE_ROOT");
        if (root && !std::getenv("FONTCONFIG_FILE"))
            qputenv("FONTCONFIG_FILE", mosaicor_font_config(QString::fromLocal8Bit(root)).toLocal8Bit());
        static int argc = 1;
        static char name[] = "orv-window-test";
        static char* argv[] = {name, nullptr};
        auto* a = new QApplication(argc, argv);
        mosaicor_forms_init();
        return a;
    }();
    return app;
}

// fontconfig keeps its configuration's allocations to the end of the process
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

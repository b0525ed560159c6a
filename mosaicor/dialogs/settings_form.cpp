/*
 * Registers the pictures once, through a static initialised on the first call, and passes set-up
 * and translation to the generated form.
 */
#include "mosaicor/dialogs/settings_form.h"

#include <QtGlobal>

#include "ui_config.h"

void settings_form_pictures_init()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(settings_img);
        return true;
    }();
    (void)done;
}

void setup_settings_form(Ui_config &ui, QDialog *dialog)
{
    ui.setupUi(dialog);
}

void retranslate_settings_form(Ui_config &ui, QDialog *dialog)
{
    ui.retranslateUi(dialog);
}

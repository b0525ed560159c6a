#include "mosaicor/dialogs/settings_form.h"

#include <QtGlobal>

void settings_form_pictures_init()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(settings_img);
        return true;
    }();
    (void)done;
}

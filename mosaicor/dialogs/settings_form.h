// The print-settings form: its record (ui_config.h, from forms/config.tree) and pictures.
#pragma once

// Makes the dialogs' pictures (":/img/...") available; any number of calls.
void settings_form_pictures_init();

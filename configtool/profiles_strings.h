// The configuration program's numbered dialog texts: the built-in English table that
// the profile dialogs and the utility-command dialog look up by number.
#pragma once

#include <QString>

#include "mosaicor/dialogs/locale_texts.h"

// 172 rows, numbers 0 to 171, ended by a row numbered -1
extern const locale_string_row k_config_strings[];

// text number n of the process-wide table as a widget text
QString profiles_text(int n);

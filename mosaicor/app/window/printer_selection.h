// The printer selection and the page format question of the Mosaicor's window.
#pragma once

#include <QString>

#include "ui_dialog_changeFormat.h"
#include "ui_printer_selection.h"

class prefs_class;

// The page format question's form with its size fields.
class dialog_changeFormat : public Ui_dialog_changeFormat {
 public:
  explicit dialog_changeFormat(prefs_class *model) : prefs(model) {}
  // the size fields, their limits and the minimum borders in the dialog's unit, for a
  // size given in inches
  void setValues(double widthInch, double heightInch);

  prefs_class *prefs;
};

// A length in thousandths of an inch from a field in the unit of the factor, rounded.
int field_to_mils(double shown, double factor);

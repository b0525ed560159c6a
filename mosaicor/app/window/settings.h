// The image size table of the layout wizard, kept in the settings file.
#pragma once

#include <QString>

class QSettings;

// One size of the table (lengths in thousandths of an inch).
struct imagesize_preset {
  int width = 0, height = 0, margins = 0;
  bool crop = false, rotate = false;
  QString name;
};

constexpr int IMAGESIZE_COUNT = 8;
// 0 the last "Layout with Size", 1 to 5 the preset buttons, 6 spare, 7 the last
// "Layout Thumbnails" (width the columns, crop the size tab was open)
extern imagesize_preset imageSizeTable[IMAGESIZE_COUNT];
// the table as compiled in
void reset_image_size_table();
// "fpreset0" to "fpreset6", "fpresetA"
QString image_size_group(int record);
void load_image_size_table(QSettings &s);
void save_image_size_table(QSettings &s);

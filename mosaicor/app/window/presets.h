// What the window keeps of its printers in the settings file: the active printing preset
// and the last page size of each printer, by the printer's short name.
#pragma once

#include <QMap>
#include <QString>

class QSettings;

// The groups "activePresets" and "lastMediaSize" into the two maps (emptied first).
void read_printer_choices(QSettings &file, QMap<QString, QString> &activePresets, QMap<QString, QString> &lastMediaSize);
// The two maps into their groups; keys of the file that the maps lack stay.
void write_printer_choices(QSettings &file, const QMap<QString, QString> &activePresets,
                           const QMap<QString, QString> &lastMediaSize);

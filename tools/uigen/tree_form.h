// The tile-tree notation of a form (a ".tree" file) read into the form table that uigen
// writes as a .ui file and the form tests walk (tools/testsupport/form_walker.h).
#pragma once

#include <QJsonObject>
#include <QString>

namespace uigen {

// The notation, for the usage text.
extern const char tree_notation[];

// Reads the tree file at path into *table; false with the line and what is wrong in *error.
bool read_tree_form(const QString &path, QJsonObject *table, QString *error);

}  // namespace uigen

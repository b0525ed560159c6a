// The one QApplication of a window test program, on the offscreen platform with the
// forms' font map and pictures.
#pragma once

#include <QApplication>

QApplication* orv_qt_app();

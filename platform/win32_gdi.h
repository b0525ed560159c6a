// Windows interfaces of the platform layer: GDI device contexts and printing.
#pragma once

#include "platform/win32.h"

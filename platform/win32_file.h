// Windows interfaces of the platform layer: files, folders, time and locale.
#pragma once

#include "platform/win32.h"

// Windows interfaces of the platform layer: print tickets.
#pragma once

#include "platform/win32.h"

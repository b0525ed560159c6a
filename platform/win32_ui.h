// Windows interfaces of the platform layer: message boxes, file dialogs, the shell, the display profile and web requests.
#pragma once

#include "platform/win32.h"

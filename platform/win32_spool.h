// Windows interfaces of the platform layer: printers, drivers, monitors, ports, jobs and DEVMODE.
#pragma once

#include "platform/win32.h"

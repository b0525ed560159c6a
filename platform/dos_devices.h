// The layer's DOS device names, for CreateFileW.
#pragma once

#include <string>

#include "platform/win32.h"

namespace platform {

// The first target of a name, or empty.
std::string dos_device_target(const std::string &name);
// Opens "\\.\NAME": the device node of its first target.
HANDLE open_dos_device(const std::string &name, DWORD access, bool inherit);

}  // namespace platform

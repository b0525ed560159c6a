// The plug-in's part of a document start: the registry values it reads and the print
// server it starts.
#pragma once

#include <string>

#include "platform/win32.h"

// One REG_SZ value of HKLM "SOFTWARE\Kalmoor\Orvantis" (64-bit view) into a buffer of
// 256 bytes: 0, or 1 when the key cannot be opened or the value is missing, is no
// REG_SZ or needs 256 bytes or more.
int read_registry_value(const char *name, char buffer[256]);

// The print server's program: PrintServerCmd, a plain file name, in the installation
// folder. 0 with the absolute path; 1 for an empty or separator-holding name, a missing
// program or a path of MAX_PATH characters or more.
int print_server_path(const char *install_dir, const char *command, std::string *path);

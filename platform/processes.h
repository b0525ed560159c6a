// What the platform layer offers beside the Windows process and pipe functions: the
// Windows argument rules both ways, and the accounts of processes and pipe peers.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace platform {

// Splits a command line with the Windows rules (the first argument ends at the first
// blank, or at its closing quote; later ones follow the backslash-and-quote rules).
std::vector<std::string> split_command_line(const std::string &line);
// Quotes one argument so that split_command_line gives it back unchanged.
std::string quote_argument(const std::string &argument);
std::string join_command_line(const std::vector<std::string> &arguments);

// The program a command would start, searched as Windows searches it (a path as
// given; else the program's folder, the current folder, System32, Windows, PATH; a
// trailing ".exe" may be left off). Empty when none is found.
std::string find_program(const std::string &name);

// The logical account that a process runs under; empty when the process is unknown.
std::string process_account(DWORD process_id);
// The account of the process at the other end of a connected named pipe.
bool pipe_peer_account(HANDLE pipe, std::string *account);

}  // namespace platform

// OrvantisWatch: the per-user job watcher. Its own log writer, registry readers and
// directory helpers (it does not use the printer core).
#pragma once

#include <string>

#include "platform/win32.h"

int watch_log_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int read_machine_value(const char *name, char buffer[256]);
int create_directory_chain(const char *path);
int get_temp_directory(char buffer[260]);
// This account's own folder of job files, "<TempDir>/<account>" (0700, made without following
// a link, a folder of anyone else refused); 1, with the reason logged, when it cannot be had.
int get_job_directory(char buffer[260]);
int get_orvantis_directory(char buffer[260]);
void watch_local_time(char out[32]);

// The account this watcher runs under.
const std::string &watch_account();
// Serialises pipe creation and child starts, so that no child is started while a pipe
// handle is being made.
void watch_lock_handles();
void watch_unlock_handles();

DWORD InstanceThread(LPVOID pipe);

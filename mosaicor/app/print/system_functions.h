// What the window asks the system for beside Qt: the spooler's state of a print job and
// of its printer, deleting a spooler job, the spooler's queue window, the display's
// colour profile, the memory situation, a pause and the product's registry strings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

// The monitor status word: the Windows job and printer status bits where they exist,
// 0x80000 with the queue position in the low bits for a job waiting behind others, and
// 0x100000 for a job the spooler no longer knows.
enum : uint32_t {
  MONITOR_STATUS_PAUSED = 0x1,
  MONITOR_STATUS_ERROR = 0x2,
  MONITOR_STATUS_DELETING = 0x4,
  MONITOR_STATUS_PAPER_JAM = 0x8,
  MONITOR_STATUS_PRINTING = 0x10,
  MONITOR_STATUS_OFFLINE = 0x20,
  MONITOR_STATUS_PAPER_OUT = 0x40,
  MONITOR_STATUS_PRINTED = 0x80,
  MONITOR_STATUS_DELETED = 0x100,
  MONITOR_STATUS_MANUAL_FEED = 0x400,
  MONITOR_STATUS_PROCESSING = 0x800,
  MONITOR_STATUS_COMPLETE = 0x1000,
  MONITOR_STATUS_SUPPLIES_LOW = 0x2000,
  MONITOR_STATUS_COVER_OPEN = 0x4000,
  MONITOR_STATUS_WAITING = 0x80000,
  MONITOR_STATUS_GONE = 0x100000,
};

// The spooler's state of a job (kind 0) or of its printer (kind 1) as a monitor status
// word, with the job's status words in text; -1 when the printer cannot be opened or the
// job cannot be read. The printer name is UTF-8.
int query_spooler_status(const char *printer, int job_id, char *text, size_t size, int kind);
int get_spooler_job_status(const char *printer, int job_id, char *text, size_t size);
int get_spooler_printer_status(const char *printer, int job_id, char *text, size_t size);
// Deletes the job: the spooler's answer (non-zero done), -1 when the printer cannot be opened.
int delete_spooler_job(const char *printer, int job_id);
// Opens the spooler's queue window of the printer; 0.
int open_spooler_window(const char *printer);

// The primary display's colour profile as a full path (the caller frees it with
// delete[]), or null when there is none.
WCHAR *get_display_profile_path();
// The available physical memory in MB, with a line on the machine's and the process's
// memory in text; 0 and "Unknown RAM" when it cannot be read.
uint64_t get_memory_status(char *text, size_t size);
void sleep_seconds(int seconds);

// Registry strings under "SOFTWARE\Kalmoor\Orvantis": at most REGISTRY_STRING_SIZE
// characters with the terminator (the 256 bytes of two-byte characters), always
// terminated. 0 read; 1 when the key or value is missing, not a string or too long.
constexpr int REGISTRY_STRING_SIZE = 128;
int read_registry_string(const WCHAR *name, WCHAR *buffer, int user);
int read_machine_registry_string(const WCHAR *name, WCHAR *buffer);
int read_user_registry_string(const WCHAR *name, WCHAR *buffer);

// The print in the refine thread: worker::print_job opens the printer, prints the XML job
// file through the print job engine and reports the start and the end; the engine's
// progress comes through WorkerThread::callback.
#pragma once

#include <cstdint>

struct WorkerThread {
  // (page, percent of its lines, bytes so far) from the engine; the worker is user.
  // -1 stops the print once the print monitor cancelled it, else 1.
  static int callback(void *user, int page, int percent, uint64_t size);
};

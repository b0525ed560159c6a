// The write callbacks that send a print access's printer data to a Windows printer: a
// raw spooler job, or a GDI printer line by line. Used by the chart printer's jobs and by
// the job engine.
#pragma once

#include <cstdint>

// The block to the raw spooler job of the handle; 0, also without a handle (nothing to
// write to), or -9 when the spooler refused it.
int queue_write_callback(const void *data, uint32_t length, void *handle);
// The block as RGB lines to the winprinter object; 0 without an object, -9 on failure.
int gdi_write_callback(const void *data, uint32_t length, void *printer);

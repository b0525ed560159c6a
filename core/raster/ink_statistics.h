// The per-printer ink statistics file "ink/printerNNNN.ink" of ConfigDir (ini syntax):
// pages and accumulated ink per channel, and the ink of the last page. The Mosaicor's job
// filter and qvjob both write it after every page, with the same name and ink names, since
// the driver plug-in reads and resets it by the printer's four-digit instance number.
#pragma once

#include <cstdint>

class pdrive;

// What the writer knows of its job besides the print access.
struct ink_job {
  int instance;      // the printer's instance number ("qv%d"); below 0: no file
  const char *user;  // the job's user, for the per-user file
  int no_print;      // the job prints nothing: pages and totals stay
  // the area the page counts with, in thousandths of a square inch; 0: the page area
  int64_t print_area;
};

// The instance number of a printer name "qv%d" (the Mosaicor's short name, a queue
// "QV0001"), in either case; -1 for any other name.
int ink_instance_of(const char *name);

// The channel's key part after "TotalInk_" / "LastInk_" (may be empty), or null when the
// ink type has no name. has_k4: the printer has a channel of ink type 13.
const char *ink_channel_name(int ink_type, int has_k4);

// The file's path ("<ConfigDir>/ink/printer%04d.ink", with with_user one folder deeper,
// named after the user as a safe name); 1 when the job has no file.
int ink_file_path(const ink_job &job, int with_user, char *path, int size);

// One page of the file's update: the channels' ink types and amounts (thousandths of a
// square inch of full ink), the black type, pixels and areas.
struct ink_page {
  int channels;
  int ink_type[32];
  int64_t amount[32];
  int black_type;
  uint32_t pixels;
  int64_t area;       // the area the amounts count with ("PrintsizeInch2")
  int64_t page_area;  // "PagesizeInch2"
};

// Adds the page to the file at path (under its lock, replaced atomically): 0, 1 when the
// file is no ink statistics file, -4.
int ink_update_file(const char *path, const ink_page &page, int no_print);

namespace qvjob {
// Adds the current page of the access to the file, under the file's lock, replacing it
// atomically. 0, 1 when the file is no ink statistics file (left as it is), -4.
int update_ink(pdrive *access, int with_user, const ink_job &job);
}  // namespace qvjob

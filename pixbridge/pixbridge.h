// pixbridge: the image editor's export module that hands the open image to the
// Mosaicor as a tiled TIFF in the user's hot folder.
#pragma once

#include <cstdint>
#include <string>
#include <tiffio.h>

#include "platform/export_plugin.h"

// A write error of the TIFF file, for the host.
#define pixbridge_write_error (-20)

// The plug-in's data, kept by the host between calls in a handle of this size.
struct pixbridge_globals {
  int16_t *result;
  ExportRecord *stuff;
  int query;
  TIFF *tif;
  char temp_path[4096];         // the file being written, hidden in the hot folder
  char folder[4096];            // the hot folder
  WCHAR document_name[248];     // the document's title, for the file name and tag 50827
  Handle in_path;               // the scripting parameter 'In  ', written back at finish
};

// Writes the image of the export record as tiles into g->tif; true when all tiles were
// written. On false, *g->result tells why.
bool WriteExportFile(pixbridge_globals *g);

// The document name and the hot folder; false when there is no hot folder.
bool make_hotfolder_file_name(pixbridge_globals *g);
// The hot-folder file for the document: the safe form of its name, "_", the first number
// from 000 to 999 whose file does not exist, ".tif". The finished file is renamed into
// it without replacing anything; false with a message when all numbers are taken or the
// rename fails.
bool publish_hotfolder_file(pixbridge_globals *g, std::string *published);
// The document name as a file name: no separators, control or reserved characters, no
// leading dot, at most max_bytes bytes of UTF-8.
std::string safe_document_file_name(const WCHAR *name, size_t max_bytes);
int read_user_registry_value(const WCHAR *name, std::wstring *value, int hive);
// The tile edge for an image: max_data / width / planes, 256 from 257 on, else a
// multiple of 16, at least 16, and small enough that one tile of input fits max_data.
int pixbridge_tile_size(int32_t max_data, int32_t width, int planes, int bytes_per_sample);

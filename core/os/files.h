// Files, folders, text conversions, the Ghostscript lookup and buffer compression of
// the OS layer (the members are in os_class; these are the free functions behind them).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Folder walk: the callback gets (context, name) for every sub-folder, "." and ".."
// included, in the order the folder lists them; -1 from the callback ends the walk.
int win_scan_directories(const char *folder, int (*callback)(void *context, const char *name), void *context);
int win_delete_file(const char *path);
int win_grant_file_permissions(const char *path);

// The temporary folder of this account: a folder below TempDir that only the account
// can enter, created when missing. 0, or 1 when it cannot be made safe.
int get_private_temp_directory(char *buffer);
// Creates an empty file under the name, never following or replacing an existing file or
// link: 0 created, 1 the name is taken, -5 the file cannot be created.
int create_new_file(const char *path);
// A fresh file under the name for writing: an old file or link of that name is removed
// first, never followed; the stream, or none.
FILE *replace_with_new_file(const char *path);

// ANSI (Windows-1252) and UTF-8 through UTF-16. The result is always terminated; a text
// that does not fit is cut at the last whole character. 0, or 1 when it was cut.
int win_ansi_to_utf8(const char *text, char *buffer, int size);
int win_utf8_to_ansi(const char *text, char *buffer, int size);

// UTF-8 and wide (UTF-16 on Windows) forms of native paths, for the wide Windows calls.
std::wstring win_wide_text(const char *utf8);
std::string win_narrow_text(const wchar_t *wide);

// The Ghostscript program named by "ghostscript.ini" of InstallDir, into a buffer of 260.
int win_get_ghostscript_exe(char *buffer);

// One zlib stream over the whole buffer: deflate at level 1, or inflate.
int zip_compress_buffer(const void *source, int source_size, void *destination, int destination_size);
int zip_compress_bound(int size);
int zip_uncompress_buffer(const void *source, int source_size, void *destination, int destination_size);

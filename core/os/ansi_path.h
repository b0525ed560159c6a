// Paths for programs that open files only through the ANSI code page (Ghostscript's
// command line): the path itself when it reads the same in both encodings, else a
// temporary copy under a plain ASCII name in the account's temporary folder.
#pragma once

#include <cstddef>

// UTF-8 to wide text including the terminator; the characters written, 0 on failure.
int win_utf8_to_wide(const char *text, wchar_t *buffer, int size);

// true: the result is a temporary file ("orvantis%d_%d.lnk"), a copy of the file unless
// no_copy is set (then an empty file the program writes); false: the result is the path.
bool win_make_ansi_path(const char *path, char *result, size_t size, bool no_copy);

// Undoes win_make_ansi_path: with copy_back the temporary file replaces the given one,
// then the temporary file goes. 0, or 1 when the copy back failed (the temporary file
// then stays, so the output is not lost).
int win_remove_ansi_path(const char *path, const char *ansi_path, bool copy_back);

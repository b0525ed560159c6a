// Names from the job (job, user, media and feed names) made safe for the printer
// languages that quote them, so that a name can never end its field or add a command.
#pragma once

#include <cstdint>

// a quoted PJL value: quotes, backslashes and control bytes become "_"
void pjl_safe_text(const char *in, char *out, uint32_t size);
// a DSC comment or feature name: control bytes become "_"; the text stays one line
void dsc_safe_text(const char *in, char *out, uint32_t size);
// the body of a PostScript string "(...)": "\", "(" and ")" escaped, other bytes
// outside 32..126 as "\ooo"
void ps_string_text(const char *in, char *out, uint32_t size);

// length of the well-formed UTF-8 sequence at s, 0 when the bytes there are not one
int utf8_sequence_length(const unsigned char *s);

class printer_class;
struct docinfo;
struct pageinfo;
// The PJL job start of the page-printer drivers into the command buffer: job, user,
// copies, render mode, resolution, bits per pixel, economy and the printer settings.
void pjl_job_header(printer_class *driver, const docinfo &doc, const pageinfo &page, int32_t colour, int32_t contone,
                    int32_t resolution, int32_t economy);

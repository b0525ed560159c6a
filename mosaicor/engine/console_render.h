// The rendering half of the console print road: the job's page layout in the page
// renderer (sequence mode over the PostScript job) and the print loop over it. The
// console road calls these three in order around opening the output.
#pragma once

#include "mosaicor/engine/qvfilter.h"

struct console_render;

// Chooses the render format from the job description, builds the layout of the job's
// pages in source (a file, or "-_" for standard input) and sets the renderer's profiles
// and intent. 0, or a failure code after an error entry.
int console_render_prepare(qvfilter_class *filter, const char *source, console_render **out);
// Runs the print loop over the prepared renderer; its result (0 printed).
int console_render_print(qvfilter_class *filter, console_render *render);
void console_render_free(console_render *render);
// The page render format of the job description (colour model and bit depth).
int console_render_format(const JobInfo *info);

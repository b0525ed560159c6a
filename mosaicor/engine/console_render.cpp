// The rendering half of the console road: the PostScript job's layout in sequence mode
// and the print loop over it.
#include "mosaicor/engine/console_render.h"

#include <cstring>
#include <new>

#include "core/os/core.h"
#include "mosaicor/engine/layout.h"
#include "mosaicor/engine/pagerender.h"

// Keeps the layout builder and the renderer it fills in one allocation, because the builder holds
// a pointer to that renderer. A caller gets it from console_render_prepare, passes it to
// console_render_print and gives it back through console_render_free.
struct console_render {
  layout builder;
  pagerender_class renderer;
};

// A missing colour model counts as RGB, and so does a name not listed here. Except for BW, a depth
// above 8 bits picks the 16-bit variant.
int console_render_format(const JobInfo *info) {
  const char *model = info->color_model ? info->color_model : "RGB";
  int sixteen = info->bits > 8;
  if (!strcmp(model, "BW")) return RENDER_FORMAT_BW;
  if (!strcmp(model, "GREY")) return sixteen ? RENDER_FORMAT_GREY16 : RENDER_FORMAT_GREY8;
  if (!strcmp(model, "CMYK")) return sixteen ? RENDER_FORMAT_CMYK16 : RENDER_FORMAT_CMYK8;
  return sixteen ? RENDER_FORMAT_RGB16 : RENDER_FORMAT_RGB8;
}

int console_render_prepare(qvfilter_class *filter, const char *source, console_render **out) {
  *out = nullptr;
  console_render *r = new (std::nothrow) console_render();
  if (!r) {
    fputs("Out of memory\n", stderr);
    return RES_NO_MEMORY;
  }
  JobInfo *info = filter->get_job_info();
  int format = console_render_format(info);
  // "-_" is Ghostscript's standard input
  const int from_stdin = source && strcmp(source, "-_") == 0;
  // Must come before create_page_layout: set_mode resets the page counters that the layout then
  // sets through set_sequence.
  r->renderer.set_mode(1, from_stdin);
  int rc = r->builder.create_page_layout(info, &r->renderer, format, source ? source : "");
  if (rc) {
    g_os->errormessage("qvfilter_print: the page layout could not be built");
    delete r;
    return rc;
  }
  // Sequence mode makes its render options only in open_page, so the profiles may follow the
  // layout.
  r->renderer.set_rgb_input_profile("srgb.icc");
  r->renderer.set_cmyk_input_profile(info->cmyk_space_profile);
  r->renderer.set_rgb_output_profile(info->rgb_profile);
  r->renderer.set_cmyk_output_profile(info->cmyk_profile);
  r->renderer.set_output_mode_value(info->intent);
  *out = r;
  return 0;
}

int console_render_print(qvfilter_class *filter, console_render *render) {
  if (!render) return RES_BAD_DATA;
  return filter->print_job(&render->renderer, nullptr, nullptr);
}

void console_render_free(console_render *render) { delete render; }

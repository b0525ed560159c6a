// Until the page renderer and the print loop exist, a job that needs rendering is
// refused: it must never end as a successful print with no pages.
#include "mosaicor/engine/console_render.h"

#include "core/os/core.h"

int console_render_prepare(qvfilter_class *, const qvfilter_args *, console_render **out) {
  *out = nullptr;
  g_os->errormessage("qvfilter_print: page rendering is not available in this build, the job is refused");
  return RES_NOT_SUPPORTED;
}

int console_render_print(qvfilter_class *, console_render *) { return RES_NOT_SUPPORTED; }

void console_render_free(console_render *) {}

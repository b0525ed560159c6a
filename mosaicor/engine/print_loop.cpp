// The print loop's entry until the page renderer exists: refuses the job.
#include "core/os/core.h"
#include "mosaicor/engine/qvfilter.h"

int qvfilter_class::print_job(pagerender_class *, int (*)(void *, int, int, uint64_t), void *) {
  g_os->errormessage("qvfilter_class::print_job: page rendering is not available in this build");
  return RES_NOT_SUPPORTED;
}

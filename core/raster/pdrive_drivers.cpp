// The table of driver modules that the drivers fill, for the print access.
#include <strings.h>

#include "core/os/results.h"
#include "core/raster/pdrive_services.h"

namespace {

struct driver_module {
  const char *name;
  pdrive_driver_maker maker;
};

// filled by static initialisers before main: plain data, so that it needs no construction
driver_module g_modules[PDRIVE_MAX_MODULES];
int g_module_count;

}  // namespace

void pdrive_register_driver(const char *module, pdrive_driver_maker maker) {
  if (!module || !maker) return;
  for (int i = 0; i < g_module_count; ++i)
    if (strcasecmp(g_modules[i].name, module) == 0) {
      g_modules[i].maker = maker;
      return;
    }
  if (g_module_count < PDRIVE_MAX_MODULES) g_modules[g_module_count++] = {module, maker};
}

printer_class *pdrive_new_driver(const char *module, int *result) {
  *result = RES_BAD_DATA;
  if (!module) return nullptr;
  for (int i = 0; i < g_module_count; ++i)
    if (strcasecmp(g_modules[i].name, module) == 0) {
      printer_class *driver = g_modules[i].maker();
      *result = driver ? 0 : RES_NO_MEMORY;
      return driver;
    }
  return nullptr;
}

// The driver classes by description module name, for the print access.
#include <new>
#include <strings.h>

#include "core/drivers/canon_class.h"
#include "core/drivers/epson_class.h"
#include "core/drivers/garo_class.h"
#include "core/drivers/hp_class.h"
#include "core/drivers/selphy_class.h"
#include "core/drivers/imgdriver_class.h"
#include "core/drivers/pclxl_class.h"
#include "core/drivers/psdriver_class.h"
#include "core/raster/pdrive_services.h"
#include "core/os/results.h"

printer_class *pdrive_new_driver(const char *module, int *result) {
  printer_class *driver = nullptr;
  *result = RES_BAD_DATA;
  if (!module) return nullptr;
  if (strcasecmp(module, "Image") == 0) driver = new (std::nothrow) imgdriver_class();
  else if (strcasecmp(module, "Epson") == 0) driver = new (std::nothrow) epson_class();
  else if (strcasecmp(module, "Canon") == 0) driver = new (std::nothrow) canon_class();
  else if (strcasecmp(module, "CanonL") == 0) driver = new (std::nothrow) garo_class();
  else if (strcasecmp(module, "SELPHY") == 0) driver = new (std::nothrow) selphy_class();
  else if (strcasecmp(module, "HP") == 0) driver = new (std::nothrow) hp_class();
  else if (strcasecmp(module, "Postscript") == 0) driver = new (std::nothrow) postscript_class();
  else if (strcasecmp(module, "PCLXL") == 0) driver = new (std::nothrow) pclxl_class();
  else return nullptr;
  *result = driver ? 0 : RES_NO_MEMORY;
  return driver;
}

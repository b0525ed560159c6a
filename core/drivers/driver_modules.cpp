// The driver classes by description module name, registered in the print access's table.
#include <new>

#include "core/drivers/driver_modules.h"
#include "core/drivers/canon_class.h"
#include "core/drivers/epson_class.h"
#include "core/drivers/garo_class.h"
#include "core/drivers/hp_class.h"
#include "core/drivers/selphy_class.h"
#include "core/drivers/imgdriver_class.h"
#include "core/drivers/pclxl_class.h"
#include "core/drivers/psdriver_class.h"
#include "core/raster/pdrive_services.h"

namespace {

template <class Driver>
printer_class *make_driver() {
  return new (std::nothrow) Driver();
}

}  // namespace

void drivers_register_modules() {
  pdrive_register_driver("Image", make_driver<imgdriver_class>);
  pdrive_register_driver("Epson", make_driver<epson_class>);
  pdrive_register_driver("Canon", make_driver<canon_class>);
  pdrive_register_driver("CanonL", make_driver<garo_class>);
  pdrive_register_driver("SELPHY", make_driver<selphy_class>);
  pdrive_register_driver("HP", make_driver<hp_class>);
  pdrive_register_driver("Postscript", make_driver<postscript_class>);
  pdrive_register_driver("PCLXL", make_driver<pclxl_class>);
}

namespace {

// Every program that links the core gets this file whole (core/CMakeLists.txt), so the
// print access knows all drivers before main.
[[maybe_unused]] const int g_registered = (drivers_register_modules(), 1);

}  // namespace

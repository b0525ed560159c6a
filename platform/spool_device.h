// The emulated printer driver behind a queue: what its print capabilities offer, how its
// DEVMODE encodes the print-ticket features, and the page geometry a DEVMODE gives.
#pragma once

#include <string>
#include <vector>

#include "platform/spooler.h"

namespace platform {

enum spool_feature {
  FEAT_MEDIASIZE,
  FEAT_MEDIATYPE,
  FEAT_INPUTBIN,
  FEAT_QUALITY,
  FEAT_BORDERLESS,
  FEAT_CMM,
  FEAT_RESOLUTION,
  FEAT_COUNT
};

struct caps_option {
  std::string name;  // unnamed options are numbered from 1, as the ticket layer numbers them
  std::string display;
  int width_um = 0;
  int height_um = 0;
  int res_x = 0;
  int res_y = 0;
  // a paper the driver cannot print without borders (its option carries the property
  // "orv:Borderless" with the value "false")
  bool borderless = true;
};

struct caps_model {
  bool parsed = false;
  bool present[FEAT_COUNT] = {};
  std::vector<caps_option> options[FEAT_COUNT];
};

const char *spool_feature_name(int feature);
// Parses a print capabilities document; false when it is not one.
bool caps_parse(const std::string &xml, caps_model &out);
caps_model caps_of(const spool_printer &printer);

// The DEVMODE value that selects the option at a position, and back (-1: none).
int caps_devmode_code(int feature, const caps_model &caps, int position);
int caps_position_of_code(int feature, const caps_model &caps, int code);

// The emulated driver's private DEVMODE part (as many of its fields as dmDriverExtra holds).
struct spool_private_devmode {
  uint32_t magic;       // "ORVP"
  uint32_t quality;     // position + 1 in psk:PageOutputQuality, 0 the first
  uint32_t borderless;  // position + 1 in psk:PageBorderless, 0 the first
};
#define SPOOL_PRIVATE_MAGIC 0x5056524Fu

size_t devmode_size(const spool_printer &printer);
// The printer's default DEVMODE: the stored one when it fits the driver, else the driver's.
std::string devmode_default(const spool_printer &printer);
// A DEVMODE this driver accepts as input: its dmSize and dmDriverExtra are its own.
bool devmode_fits(const spool_printer &printer, const DEVMODEW *dm);
// Takes the fields that the input marks in dmFields (and its private part) into work.
void devmode_merge(const spool_printer &printer, DEVMODEW *work, const DEVMODEW *in);
// Reads or writes one feature of a DEVMODE as an option position (-1: not set).
int devmode_feature(const DEVMODEW *dm, int feature, const caps_model &caps);
void devmode_set_feature(DEVMODEW *dm, int feature, const caps_model &caps, int position);

struct device_geometry {
  int dpi_x, dpi_y;
  int physical_width, physical_height;  // device pixels
  int offset_x, offset_y;               // printable origin
  int horz_res, vert_res;               // printable size
};
device_geometry device_geometry_of(const spool_printer &printer, const DEVMODEW *dm);

}  // namespace platform

// The job context behind an OV_JOB handle and the library's internal steps.
#pragma once

#include <cstdint>

#include <tinyxml2.h>

#include "core/raster/pdrive.h"
#include "orvapi/orvapi.h"

#define ORVAPI_VERSION "3.0.7"
#define ORVAPI_MAX_CHANNELS 12
#define ORVAPI_ERROR_SIZE 1024
#define ORVAPI_NAME_SIZE 256

// internal results
#define ORVAPI_BAD_XML (-30)
#define ORVAPI_FAILED (-999)

struct orvapi_job {
  OV_OUTPUT_CALLBACK callback;
  void *callback_context;
  char module_path[512];

  tinyxml2::XMLDocument *job_doc;
  tinyxml2::XMLDocument *page_doc;
  tinyxml2::XMLDocument *raster_doc;
  tinyxml2::XMLDocument *caps_doc;  // the model's capabilities with option ids
  tinyxml2::XMLElement *features;

  pdrive *drive;

  char host_name[128];
  char application[128];
  char application_version[128];
  char print_mode_name[64];
  char color_mode_name[64];
  int32_t duplex_option;  // resolved DuplexMode id

  int32_t job_open, page_open, raster_open;

  // page
  int32_t color_mode;  // 0 grey, 1 RGB, 2 CMYK, 3 device inks
  int32_t out_channels;
  int32_t max_total_ink;
  int32_t page_borders;
  int32_t roll_paper;
  int32_t cut_mode;
  int32_t custom_size, custom_width, custom_height;
  int32_t overprint[4];  // borderless extensions: left, right, top, bottom
  int32_t feature_count;
  int32_t cartridge_count;

  // raster
  int32_t x_offset, width, height, bits, in_channels;
  int32_t channel_map[ORVAPI_MAX_CHANNELS];
  int32_t current_line;
  int32_t rows_left;  // rows the open raster still takes

  uint8_t *ink_line;
  uint8_t *white_line;

  char error_current[ORVAPI_ERROR_SIZE];
  char error_previous[ORVAPI_ERROR_SIZE];
  char message[2048];
  int32_t new_message;

  char name_buffer[ORVAPI_NAME_SIZE];  // option_name
};

// error texts (and the log)
void orvapi_error(orvapi_job *job, const char *text);
void orvapi_error_printf(orvapi_job *job, const char *format, int a1 = 0, int a2 = 0, int a3 = 0, int a4 = 0, int a5 = 0);
void orvapi_error_end(orvapi_job *job);

// job, page, raster, rows
namespace orvapi {
int start_job(orvapi_job *job, const char *xml, OV_OUTPUT_CALLBACK callback, void *context);
int start_page(orvapi_job *job, const char *xml);
int start_raster(orvapi_job *job, const char *xml);
int send_raster_row(orvapi_job *job, const void *row, uint32_t bytes);
int skip_raster_rows(orvapi_job *job, int32_t count);
void end_page_buffers(orvapi_job *job);
void free_documents(orvapi_job *job);

// lookups; each reports its failure and returns -30
int xml_get_string(orvapi_job *job, tinyxml2::XMLElement *element, const char *child, const char *attribute, char *buffer,
                   int size);
int xml_get_int(orvapi_job *job, tinyxml2::XMLElement *element, const char *child, const char *attribute, int32_t *value);
int xml_get_option(orvapi_job *job, tinyxml2::XMLElement *element, const char *feature, int32_t *id);
int xml_get_option_id(orvapi_job *job, tinyxml2::XMLElement *feature, const char *name, int32_t *id);
const char *option_name_of_id(orvapi_job *job, const char *feature, int32_t id);
}  // namespace orvapi

// the channel name of an ink code
const char *orvapi_ink_name(int code);

// information documents: text from the support allocator, length with its zero byte
const char *option_name(orvapi_job *job, const char *text);
int create_library_info_xml(orvapi_job *job, char **text, uint32_t *length);
int create_printerlist_xml(orvapi_job *job, tinyxml2::XMLDocument *document);
int create_capabilities_xml(orvapi_job *job, const char *model, const char *language, tinyxml2::XMLDocument *document,
                            int with_ids);
int create_jobsettings_xml(orvapi_job *job, char **text, uint32_t *length);
int orvapi_document_text(tinyxml2::XMLDocument *document, char **text, uint32_t *length);

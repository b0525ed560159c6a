// The print access's members that only the command-line filter uses: the port's device
// number, the job and page records of the information stream and its preview image.
#include <cstring>

#include "core/os/core.h"
#include "core/os/locale.h"
#include "core/raster/pdrive.h"

void pdrive::set_port_device(int32_t value) {
  if (port) port->set_device(value);
}

void pdrive::set_preview_image(int32_t width, int32_t height, int32_t bytes_per_line, int32_t format,
                               const uint8_t *data) {
  preview_width = width;
  preview_height = height;
  preview_bytes_per_line = bytes_per_line;
  preview_format = format;
  preview_image = data;
}

int pdrive::prepare_job_page() {
  int rc = complete_pageinfo();
  if (rc) return rc;
  rc = write_job_info();
  if (rc) return rc;
  return write_page_info();
}

int pdrive::write_job_info() {
  if (!info_stream_on || !port) return 0;
  auto text = [&](const char *tag, const char *value) {
    port->info_tag(tag, static_cast<uint32_t>(strlen(value) + 1));
    port->info_string(value);
  };
  text("TITL", doc.job_name);
  text("USER", doc.user_name);
  text("QUEU", doc.windows_printer_name);
  text("DRIV", doc.description_name);
  port->info_tag("COPY", 8);
  port->info_int(doc.copies);
  port->info_int(doc.collate);
  char name[LOCALE_TEXT_SIZE] = "";
  locale_class texts;
  if (texts.open(g_os->get_language(), 0) == 0 && texts.find_section("duplex") == 0) {
    char key[16];
    snprintf(key, sizeof key, "%d", doc.duplex_id);
    g_support->safe_strcpy(name, texts.get_text(key, doc.duplex_name), sizeof name);
  } else {
    g_support->safe_strcpy(name, doc.duplex_name, sizeof name);
  }
  port->info_tag("DUPL", static_cast<uint32_t>(strlen(name) + 5));
  port->info_int(doc.duplex_id);
  return port->info_string(name);
}

// The page records belong to the preview stream, which this access never switches on.
int pdrive::write_page_info() { return 0; }

void pdrive::end_info_stream() {
  if (!info_stream_on) return;
  preview_rows = preview_height;
  preview_image = nullptr;
  if (port) {
    port->info_tag("END ", 0);
    port->close_info_file();
  }
  info_stream_on = 0;
}

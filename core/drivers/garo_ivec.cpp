// The IVEC command documents of the Canon large-format driver: one line of XML each,
// the head straight to the port and the rest through the command buffer.
#include <cstring>
#include <strings.h>

#include "core/drivers/garo_class.h"
#include "core/drivers/driver_text.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/results.h"

namespace {

// ivec_head binds this to the prefix ivec and CANON_NS to vcn, so an element written with either
// prefix needs that head before it.
const char IVEC_NS[] = "http://www.canon.com/ns/cmd/2008/07/common/";
const char CANON_NS[] = "http://www.canon.com/ns/cmd/2008/07/canon/";
// the job key that every StartJob document carries
const char JOB_KEY[] = "4F52564E";

}  // namespace

// Appends markup as it stands, with no escaping. Outside text has to go through ivec_cdata or
// ivec_escaped instead.
void garo_class::ivec_text(const char *text) { buffers(text, static_cast<uint32_t>(strlen(text))); }

// Outside texts (job and user names) keep to characters that XML can carry: control
// characters and broken UTF-8 become "_"; a "]]>" is split over two CDATA sections.
void garo_class::ivec_cdata(const char *text) {
  ivec_text("<![CDATA[");
  // A null text counts as empty and still yields a CDATA section, so the enclosing element stays
  // well formed.
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text ? text : "");
  while (*s) {
    // The tests run left to right and stop at the terminating zero, so looking two bytes ahead
    // does not read past the end of the text.
    if (s[0] == ']' && s[1] == ']' && s[2] == '>') {
      // The first section keeps "]]" and the next one starts with ">". For "a]]>b" the two
      // sections hold "a]]" and ">b", and neither contains the closing mark in its text.
      ivec_text("]]]]><![CDATA[>");
      s += 3;
      continue;
    }
    int n = utf8_sequence_length(s);
    // Length 0 means a broken sequence: one byte is replaced and the scan resumes at the next. Tab
    // passes, but a line feed does not, so "A", line feed, "B" gives "A_B".
    if (n == 0 || (n == 1 && *s < 0x20 && *s != '\t')) {
      put_byte('_');
      ++s;
      continue;
    }
    buffers(s, static_cast<uint32_t>(n));
    s += n;
  }
  ivec_text("]]>");
}

// Description texts in element content: the markup characters as entities.
void garo_class::ivec_escaped(const char *text) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text ? text : "");
  while (*s) {
    if (*s == '&') ivec_text("&amp;"), ++s;
    else if (*s == '<') ivec_text("&lt;"), ++s;
    else if (*s == '>') ivec_text("&gt;"), ++s;
    else {
      int n = utf8_sequence_length(s);
      // Tab is replaced here too, unlike in ivec_cdata.
      if (n == 0 || (n == 1 && *s < 0x20)) {
        put_byte('_');
        ++s;
        continue;
      }
      buffers(s, static_cast<uint32_t>(n));
      s += n;
    }
  }
}

// Sends the prologue at once and leaves the contents and param_set elements open. The caller adds
// the parameters to the command buffer and ivec_finish closes both elements. Operation and
// servicetype go in unescaped, so they must be plain words. The job number is padded to eight
// digits: 1 becomes 00000001.
int32_t garo_class::ivec_head(const char *operation, const char *servicetype) {
  char head[512];
  int n = orv_format(head, sizeof head,
                     "<?xml version=\"1.0\" encoding=\"utf-8\"?><cmd xmlns:ivec=\"%s\" xmlns:vcn=\"%s\"><ivec:contents>"
                     "<ivec:operation>%s</ivec:operation><ivec:param_set servicetype=\"%s\"><ivec:jobID>%08d</ivec:jobID>",
                     IVEC_NS, CANON_NS, operation, servicetype, job_id);
  // The buffer is emptied before the parameters are collected, or leftovers of an earlier document
  // would be sent inside this one.
  reset_command_buffer();
  return write_pass(0, head, static_cast<uint32_t>(n));
}

// Must follow a successful ivec_head, since it closes exactly the elements opened there and sends
// the collected body.
int32_t garo_class::ivec_finish() {
  ivec_text("</ivec:param_set></ivec:contents></cmd>");
  return write_buffer(0);
}

// The do-while makes the macro a single statement, which the unbraced if and else in ivec_inputbin
// depend on. Arguments are not escaped, and the expanded text has to fit in 512 bytes with its
// terminator.
#define IVEC_PRINTF(...)                            \
  do {                                              \
    char t_[512];                                   \
    orv_format(t_, sizeof t_, __VA_ARGS__);         \
    ivec_text(t_);                                  \
  } while (0)

// Job and user names come from outside and therefore go through ivec_cdata; a null name gives an
// empty one. Computer name and description are fixed texts.
int32_t garo_class::ivec_start_job(const char *servicetype, const char *job_name, const char *user_name,
                                   int force_detection) {
  int32_t r = ivec_head("StartJob", servicetype);
  if (r != RES_OK) return r;
  ivec_text("<ivec:bidi>0</ivec:bidi>");
  // A nonzero force_detection adds this element with the value OFF; zero leaves the element out
  // altogether.
  if (force_detection) ivec_text("<vcn:forcepmdetection>OFF</vcn:forcepmdetection>");
  ivec_text("<ivec:jobname>");
  ivec_cdata(job_name);
  ivec_text("</ivec:jobname><ivec:username>");
  ivec_cdata(user_name);
  ivec_text("</ivec:username><ivec:computername><![CDATA[unknown]]></ivec:computername>"
            "<ivec:job_description><![CDATA[(no job description)]]></ivec:job_description>");
  IVEC_PRINTF("<vcn:jkey1>%s</vcn:jkey1>", JOB_KEY);
  return ivec_finish();
}

int32_t garo_class::ivec_set_job_configuration() {
  int32_t r = ivec_head("SetJobConfiguration", "print");
  if (r != RES_OK) return r;
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  g_os->get_date_time(&day, &month, &year, &hour, &minute, &second);
  IVEC_PRINTF("<ivec:mismatch_mode>%s</ivec:mismatch_mode>", garo.options[7] ? "auto" : "none");
  // The clock call takes the day first, while the document wants the year first and fixed widths:
  // 5 March 2024, 14:07:09 becomes 20240305140709.
  IVEC_PRINTF("<ivec:datetime>%04d%02d%02d%02d%02d%02d</ivec:datetime>", year, month, day, hour, minute, second);
  IVEC_PRINTF("<ivec:paper_size_detection>%s</ivec:paper_size_detection>", garo.options[4] ? "auto" : "OFF");
  return ivec_finish();
}

// Both configuration documents share this block. Five items are fixed at 0, and just the two tone
// values come from the job.
void garo_class::ivec_colour_adjustment() {
  ivec_text("<ivec:color_adjustment>");
  const char *zero[] = {"cyan", "magenta", "yellow", "brightness", "contrast"};
  for (const char *name : zero) IVEC_PRINTF("<ivec:color_adjustment_item name=\"%s\">0</ivec:color_adjustment_item>", name);
  IVEC_PRINTF("<ivec:color_adjustment_item name=\"tone_x\">%d</ivec:color_adjustment_item>", garo.tone_x);
  IVEC_PRINTF("<ivec:color_adjustment_item name=\"tone_y\">%d</ivec:color_adjustment_item>", garo.tone_y);
  ivec_text("</ivec:color_adjustment>");
}

// An input bin of 0 means no choice, and the caller's auto_name is used, since that word differs
// by model. Bin 2 gives inputbin_p2.
void garo_class::ivec_inputbin(const char *auto_name) {
  if (garo.input_bin) IVEC_PRINTF("<ivec:inputbin>inputbin_p%d</ivec:inputbin>", garo.input_bin);
  else IVEC_PRINTF("<ivec:inputbin>%s</ivec:inputbin>", auto_name);
}

// The size name is escaped because it is free text. Width and height follow only for a custom
// size; otherwise the name alone has to identify the paper.
void garo_class::ivec_papersize() {
  ivec_text("<ivec:papersize>");
  ivec_escaped(page.sizeid);
  ivec_text("</ivec:papersize>");
  if (garo.custom_size)
    IVEC_PRINTF("<ivec:papersize_custom_width>%d</ivec:papersize_custom_width>"
                "<ivec:papersize_custom_height>%d</ivec:papersize_custom_height>",
                garo.page_width, garo.page_height);
}

void garo_class::ivec_driverinfo_tail() {
  ivec_text("<ivec:driverinfo><ivec:orientation>portrait</ivec:orientation><ivec:rotate180>OFF</ivec:rotate180>"
            "<ivec:rotate90left>OFF</ivec:rotate90left><ivec:cancel_safety_paper_margin>ON</ivec:cancel_safety_paper_margin>"
            "</ivec:driverinfo><ivec:manualduplexprint>OFF</ivec:manualduplexprint><ivec:impression_num>0</ivec:impression_num>");
}

// Builds the print settings from garo. Media type 0 falls back to stationery, and any other value
// is put into the media name as a decimal number.
int32_t garo_class::ivec_set_configuration_pwg() {
  int32_t r = ivec_head("SetConfiguration", "print");
  if (r != RES_OK) return r;
  const garo_info &g = garo;
  IVEC_PRINTF("<ivec:duplexprint>%s</ivec:duplexprint>", g.duplex ? "ON" : "OFF");
  ivec_inputbin("auto");
  if (g.media_type) IVEC_PRINTF("<ivec:papertype>custom-media-type-canon-%d</ivec:papertype>", g.media_type);
  else ivec_text("<ivec:papertype>stationery</ivec:papertype>");
  IVEC_PRINTF("<ivec:printquality>%d</ivec:printquality><ivec:printcolormode>%s</ivec:printcolormode>", g.print_quality,
              g.monochrome ? "monochrome" : "color");
  // Monochrome is tested first, so a colour intent has no effect on a monochrome job.
  IVEC_PRINTF("<ivec:printcolormode_intent>%s</ivec:printcolormode_intent>",
              g.monochrome ? "mono" : g.colour_intent ? "correct" : "none");
  ivec_colour_adjustment();
  ivec_papersize();
  IVEC_PRINTF("<ivec:borderlessprint>%s</ivec:borderlessprint><ivec:papergap>%s</ivec:papergap>",
              g.borderless ? "ON" : "OFF", g.options[3] ? "wide" : "auto");
  ivec_text("<ivec:grayscale_through_mode>OFF</ivec:grayscale_through_mode>");
  ivec_driverinfo_tail();
  return ivec_finish();
}

// The fuller variant of the print settings: it adds the print area, drying times and blocks for
// two models. A printer id that matches neither pro1000 nor pro4000 gets just the common elements.
int32_t garo_class::ivec_set_configuration_escape() {
  int32_t r = ivec_head("SetConfiguration", "print");
  if (r != RES_OK) return r;
  const garo_info &g = garo;
  const int pro1000 = strcasecmp(doc.printer_id, "Pro1000") == 0;
  const int pro4000 = strcasecmp(doc.printer_id, "Pro4000") == 0;
  ivec_inputbin(pro4000 ? "roll_auto" : "auto");
  // The media type fills the last eight hexadecimal digits of the identifier: 26 ends it in
  // 0000001A. Unlike in ivec_set_configuration_pwg, 0 has no special name.
  IVEC_PRINTF("<ivec:papertype>custom-media-type-canon-custom</ivec:papertype>"
              "<ivec:custom_papertype>custom-media-type-canon-00000000-0000-0000-0000-0000%08X</ivec:custom_papertype>",
              static_cast<unsigned>(g.media_type));
  IVEC_PRINTF("<ivec:printquality>%d</ivec:printquality><ivec:printcolormode>%s</ivec:printcolormode>", g.print_quality,
              g.monochrome ? "monochrome" : "color");
  IVEC_PRINTF("<ivec:printcolormode_intent>%s</ivec:printcolormode_intent>", g.monochrome ? "mono" : "none");
  // A negative option leaves the element out; values other than 1 and 2 give "auto".
  if (g.options[16] >= 0)
    IVEC_PRINTF("<ivec:print_purpose>%s</ivec:print_purpose>",
                g.options[16] == 1 ? "photo" : g.options[16] == 2 ? "cad" : "auto");
  ivec_colour_adjustment();
  ivec_papersize();
  IVEC_PRINTF("<ivec:printarea_left>%d</ivec:printarea_left><ivec:printarea_top>%d</ivec:printarea_top>", g.left_offset,
              g.top_offset);
  IVEC_PRINTF("<ivec:printarea_width>%d</ivec:printarea_width><ivec:printarea_height>%d</ivec:printarea_height>",
              g.printable_width, g.printable_height);
  static const char *const drying_pages[] = {"auto", "none", "30sec", "1min", "3min", "5min", "10min", "30min", "60min"};
  IVEC_PRINTF("<ivec:borderlessprint>%s</ivec:borderlessprint><ivec:printhead_way>%s</ivec:printhead_way>",
              g.borderless ? "ON" : "OFF", g.options[10] ? "oneway" : "auto");
  // The range check guards the table index. Option 3 selects "1min", while 9 or a negative value
  // falls back to entry 0, "auto".
  IVEC_PRINTF("<ivec:dryingtime_between_pages>%s</ivec:dryingtime_between_pages>",
              drying_pages[g.options[8] >= 1 && g.options[8] <= 8 ? g.options[8] : 0]);
  if (pro1000)
    IVEC_PRINTF("<ivec:papergap>%s</ivec:papergap><ivec:paper_vacuum>%s</ivec:paper_vacuum>", g.options[3] ? "wide" : "auto",
                g.options[9] ? "OFF" : "auto");
  if (pro4000) {
    static const char *const drying_scans[] = {"auto", "none", "1sec", "3sec", "5sec", "7sec", "9sec"};
    // Equal width and height count as "shortedge", because the comparison is strict.
    IVEC_PRINTF("<ivec:paper_orient>%s</ivec:paper_orient><ivec:rollfit>OFF</ivec:rollfit>",
                g.printable_height < g.printable_width ? "longedge" : "shortedge");
    IVEC_PRINTF("<ivec:dryingtime_between_scans>%s</ivec:dryingtime_between_scans><ivec:banner_print>%s</ivec:banner_print>",
                drying_scans[g.options[11] >= 1 && g.options[11] <= 6 ? g.options[11] : 0], g.options[12] ? "ON" : "OFF");
    // The last word of both choices also takes every value not listed: option 13 at 2 or above, or
    // negative, gives "20mm".
    IVEC_PRINTF("<ivec:roll_paper_top_margin>%s</ivec:roll_paper_top_margin><ivec:cutting_type>%s</ivec:cutting_type>",
                g.options[13] == 0 ? "auto" : g.options[13] == 1 ? "3mm" : "20mm",
                g.cutting_type == 0 ? "none" : g.cutting_type == 1 ? "cut" : "cutline");
    IVEC_PRINTF("<ivec:cutspeed>%s</ivec:cutspeed><ivec:paper_save>%s</ivec:paper_save>",
                g.options[15] == 0 ? "auto" : g.options[15] == 1 ? "fast" : "slow", g.options[14] ? "ON" : "OFF");
  }
  IVEC_PRINTF("<ivec:calibration>auto</ivec:calibration><ivec:clearcoat>%s</ivec:clearcoat>", g.options[6] ? "all" : "auto");
  ivec_text("<ivec:grayscale_through_mode>OFF</ivec:grayscale_through_mode>");
  ivec_driverinfo_tail();
  return ivec_finish();
}

// Announces a block of data and its size in bytes; the data itself is not sent here. A nonzero
// more tells the printer that further data follows.
int32_t garo_class::ivec_send_data(const char *format, uint64_t size, int more) {
  int32_t r = ivec_head("SendData", "print");
  if (r != RES_OK) return r;
  // a page above 2 GB keeps its true size
  IVEC_PRINTF("<ivec:format>%s</ivec:format><ivec:datasize>%llu</ivec:datasize><ivec:continue>%s</ivec:continue>", format,
              static_cast<unsigned long long>(size), more ? "ON" : "OFF");
  ivec_text("<ivec:driverinfo><ivec:page_end_num>0</ivec:page_end_num></ivec:driverinfo>");
  return ivec_finish();
}

// Reports page_count as the number of impressions, so the count must be final before this call.
int32_t garo_class::ivec_end_job(const char *servicetype) {
  int32_t r = ivec_head("EndJob", servicetype);
  if (r != RES_OK) return r;
  IVEC_PRINTF("<ivec:impression_num>%d</ivec:impression_num>", page_count);
  return ivec_finish();
}

int32_t garo_class::ivec_test_print() {
  int32_t r = ivec_head("TestPrint", "maintenance");
  if (r != RES_OK) return r;
  ivec_text("<ivec:type>nozzle_check</ivec:type>");
  return ivec_finish();
}

// The group numbers are shifted by one: 2 selects "group1" and 4 selects "group3". Unlisted types
// and groups fall back to "regular" and "all".
int32_t garo_class::ivec_cleaning(int32_t type, int32_t group) {
  int32_t r = ivec_head("Cleaning", "maintenance");
  if (r != RES_OK) return r;
  IVEC_PRINTF("<ivec:bidi>0</ivec:bidi><ivec:type>%s</ivec:type><ivec:inkgroup>%s</ivec:inkgroup>",
              type == 2 ? "deep" : type == 3 ? "choke" : "regular",
              group == 2 ? "group1" : group == 3 ? "group2" : group == 4 ? "group3" : "all");
  return ivec_finish();
}

// Runs a maintenance request as a small job of its own: start, one action, end. Any type but 2 and
// 3 is refused before state changes or output is written.
int32_t garo_class::driver_control() {
  const int32_t type = control.control_type;
  if (type != 2 && type != 3) return RES_NOT_SUPPORTED;
  // Both values are overwritten: job_id goes into every head below, and page_count into the EndJob
  // document. Values of an earlier job are lost.
  job_id = 1;
  page_count = 1;
  int32_t r = ivec_start_job("maintenance", type == 2 ? "nozzle check" : "printhead cleaning", "unknown", 0);
  // Each step runs only if the one before it succeeded, and the first error is what the caller
  // gets.
  if (r == RES_OK) r = type == 2 ? ivec_test_print() : ivec_cleaning(control.control_params[0], control.control_params[1]);
  if (r == RES_OK) r = ivec_end_job("maintenance");
  return r;
}

// The option parser of the job filter, kept in the core so that the configuration model
// reads a PostScript job's settings without the print job engine. The job filter's class
// derives from qvfilter_option_parser, so its parse_option is this one.
#pragma once

#include "core/os/ini.h"

class qvfilter_option_parser {
 public:
  // Parses "key<sep>value" into a new item of the list's current section: the key ends
  // at the first blank, "(", ":" or "="; a run of those follows; the value ends at a
  // line end, blank, ")" or "/". 0, or -999 after an error log entry when the text is
  // empty or has no key end.
  static int parse_option(const void *filter, const char *text, ini_class *list);
};

// Canon print-head alignment: a step machine over fixed tables. A pattern step prints a
// test pattern and names the values the user is to read off it; a value step sends them
// back as BJL lines or IVEC items.
#include <cstring>

#include "core/drivers/canon_class.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/results.h"

namespace {

#include "core/drivers/canon_align_tables.inc"

// table by the control entry's first value: `fixed` for every value, or per value with
// `other` for the rest (an empty name means no table)
struct align_choice {
  // Models that share a row; unused places are null and skipped by the lookup.
  const char *models[5];
  // When set, this decides alone and the two fields below are not looked at.
  const char *fixed;
  // A null place falls back to `other`.
  const char *by_value[8];  // values 0 to 7
  const char *other;
};

// Worked example: iP4600 gets A21 for value 1 and A26 for value 0 or 9. The i965 row has no
// `other`, so value 4 gives it no table.
const align_choice choices[] = {
    {{"BJC3000"}, "A02", {}, nullptr},
    {{"BJC6000"}, "A03", {}, nullptr},
    {{"BJC7000"}, "A04", {}, nullptr},
    {{"BJC7100"}, "A05", {}, nullptr},
    {{"BJC8200"}, "A06", {}, nullptr},
    {{"BJC8500"}, "A07", {}, nullptr},
    {{"S600"}, "A08", {}, nullptr},
    {{"i850"}, nullptr, {nullptr, "A09"}, "A10"},
    {{"i865"}, nullptr, {nullptr, "A11"}, "A09"},
    {{"iP4200"}, nullptr, {nullptr, "A12"}, "A09"},
    {{"iP3300"}, nullptr, {nullptr, "A13"}, "A09"},
    {{"iP4300"}, nullptr, {nullptr, "A14"}, "A09"},
    {{"iP5300"}, nullptr, {nullptr, "A15"}, "A09"},
    {{"iP100"}, nullptr, {nullptr, "A16"}, "A09"},
    {{"iP4500"}, nullptr, {nullptr, "A17"}, "A09"},
    {{"TR8500"}, nullptr, {nullptr, "A18"}, "A19"},
    {{"TS8100"}, nullptr, {nullptr, "A20"}, "A19"},
    {{"iP4600"}, nullptr, {nullptr, "A21", "A09", "A22", "A23", "A24", nullptr, "A25"}, "A26"},
    {{"iP6220"}, nullptr, {nullptr, "A27", "A01"}, "A28"},
    {{"iP6600"}, nullptr, {nullptr, "A29"}, "A09"},
    {{"MP970"}, nullptr, {nullptr, "A30"}, "A09"},
    {{"MX7600"}, nullptr, {nullptr, "A31"}, "A09"},
    {{"MP980", "MP990", "MG7700", "TS8000"}, nullptr, {nullptr, "A26", "A23", "A25"}, "A09"},
    {{"i450", "ip2000", "ip1500"}, "A32", {}, nullptr},
    {{"ip2200"}, "A33", {}, nullptr},
    {{"MP170"}, "A34", {}, nullptr},
    {{"MG2100"}, nullptr, {nullptr, nullptr, nullptr, nullptr, nullptr, "A19"}, "A35"},
    {{"G3000"}, nullptr, {nullptr, "A01", "A36", "A37", "A38", "A19"}, "A39"},
    {{"MG2400"}, nullptr, {nullptr, "A01", "A36"}, "A37"},
    {{"MB5300", "MB5400"}, nullptr, {nullptr, "A40"}, "A09"},
    {{"MX300"}, nullptr, {nullptr, "A41"}, "A42"},
    {{"S500", "S300", "i320"}, "A43", {}, nullptr},
    {{"S200"}, "A44", {}, nullptr},
    {{"S800"}, "A45", {}, nullptr},
    {{"i950"}, "A46", {}, nullptr},
    {{"i965"}, nullptr, {"A47", "A48", "A09", "A49"}, nullptr},
    {{"i990"}, nullptr, {nullptr, "A50"}, "A51"},
    {{"i9950"}, "A52", {}, nullptr},
    {{"Pro9000"}, nullptr, {nullptr, "A53"}, "A09"},
    {{"Pro100"}, nullptr, {nullptr, "A54"}, "A55"},
    {{"Pro10"}, nullptr, {nullptr, "A56"}, "A55"},
    {{"Pro1"}, nullptr, {nullptr, "A57"}, "A58"},
    {{"Pro9500"}, nullptr, {nullptr, "A59"}, "A09"},
};

}  // namespace

// A null name is allowed and finds nothing, which is how a row without a fallback reports that
// there is no table.
const canon_align_table *canon_class::alignment_table_named(const char *name) {
  if (!name) return nullptr;
  for (const canon_align_table &t : align_tables)
    if (strcmp(t.name, name) == 0) return &t;
  return nullptr;
}

// Value 6 gives A01 before the model is looked at, so it works for models without a row too.
// Otherwise the first row that names the model decides, and a null result makes set_alignment
// fail.
const canon_align_table *canon_class::alignment_table(const char *model, int32_t param1) {
  if (param1 == 6) return alignment_table_named("A01");
  for (const align_choice &c : choices) {
    int32_t match = 0;
    for (const char *m : c.models)
      if (m && g_support->stricmp(model, m) == 0) match = 1;
    if (!match) continue;
    if (c.fixed) return alignment_table_named(c.fixed);
    const char *name = c.other;
    if (param1 >= 0 && param1 < 8 && c.by_value[param1]) name = c.by_value[param1];
    return alignment_table_named(name);
  }
  return nullptr;
}

// Each call does one step. Word 81 keeps the index of the next table entry between calls, so the
// calls must come in order with the words preserved. A kind 0 entry prints a pattern and fills
// words 17 to 68 with what to ask; a kind 1 or 12 entry sends the values found from word 1 on.
int32_t canon_class::set_alignment() {
  reset_command_buffer();
  const canon_align_table *t = alignment_table(doc.printer_id, control.control_params[0]);
  if (!t) {
    g_os->errormessage("canon::set_alignment: alignment not defined for this printer");
    return RES_BAD_DATA;
  }
  const int32_t s = word(81);
  if (s < 0 || s >= t->count) return RES_OK;  // past the table's end: nothing to do
  const canon_align_entry &e = t->entry[s];
  if (e.kind == 0) {
    int32_t r;
    if (is_model("i320")) r = send_i320_dump("i320align");
    else if (is_model("ip1500")) r = send_i320_dump("ip1500align");
    else if (is_model("ip2200")) r = send_i320_dump("ip2200align");
    else {
      ivec_start(1);
      if (canon.model_level < 9) bjl_maintenance_header();
      else ivec_head("TestPrint", "maintenance");
      put_text(e.text);
      if (canon.model_level < 9) put_text("BJLEND\n");
      ivec_end(1);
      r = write_buffer_direct();
    }
    set_word(81, s + 1);
    int32_t asked = 0;
    int32_t i = s + 1;
    // A kind 12 entry is the opening text for the values after it. It is passed over for the
    // questions, but word 81 still points at it, so the next call sends it.
    if (i < t->count && t->entry[i].kind == 12) ++i;
    for (; i < t->count && t->entry[i].kind == 1; ++i) {
      const canon_align_entry &v = t->entry[i];
      // An entry without a real range is not asked, as its value is taken from another answer. The
      // limit of 16 keeps labels (21 to 36), minimums (37 to 52) and maximums (53 to 68) from
      // running into each other.
      if (v.minimum >= v.maximum || asked >= 16) continue;
      set_word(21 + asked, v.label);
      set_word(37 + asked, v.minimum);
      set_word(53 + asked, v.maximum);
      ++asked;
    }
    if (asked) {
      set_word(20, asked);
      set_word(17, 0);
      set_word(18, 1);
    } else {
      // With nothing to ask, words 17 and 18 get the same 1 and 6 as after a value step that is
      // not followed by a pattern.
      set_word(17, 1);
      set_word(18, 6);
    }
    return r;
  }
  if (e.kind != 1 && e.kind != 12) return RES_OK;
  ivec_start(2);
  int32_t i = s;
  // Values that start with a kind 1 entry are wrapped in a BJL block, closed by BJLEND below. A
  // kind 12 entry brings its own opening text, so the values start one entry later.
  if (e.kind == 1) {
    bjl_maintenance_header();
  } else {
    put_text(e.text);
    i = s + 1;
  }
  int32_t n = 0;
  for (; i < t->count && t->entry[i].kind == 1; ++i) {
    const canon_align_entry &v = t->entry[i];
    int32_t value;
    // Asked values are read in the order the pattern step listed them. For the others the minimum
    // is the number of the answer to repeat: minimum 0 reads word 1 again, the first answer.
    if (v.minimum < v.maximum) value = word(1 + n++);
    else value = word(v.minimum + 1);
    // A value of 3 goes out as +3 in format 1 and as +03 in the last form. Zero has its own branch
    // there because the signed form would give +00 instead of 000.
    if (v.format == 2) orv_format(text, sizeof text, "<ivec:item sign=\"%s\">%d</ivec:item>", v.text, value);
    else if (v.format == 1) orv_format(text, sizeof text, "%s%+d\n", v.text, value);
    else if (value == 0) orv_format(text, sizeof text, "%s000\n", v.text);
    else orv_format(text, sizeof text, "%s%+2.2d\n", v.text, value);
    put_text(text);
  }
  // A kind 13 entry is the closing text; stepping over it here keeps the next call from starting
  // on it.
  if (i < t->count && t->entry[i].kind == 13) put_text(t->entry[i++].text);
  set_word(81, i);
  // Words 17 and 18 are cleared only when another pattern follows. Leftover entries of another
  // kind and the end of the table both give 1 and 6.
  if (i < t->count && t->entry[i].kind != 0) {
    set_word(17, 1);
    set_word(18, 6);
  } else if (i >= t->count) {
    set_word(17, 1);
    set_word(18, 6);
  } else {
    set_word(17, 0);
    set_word(18, 0);
  }
  if (e.kind == 1) put_text("BJLEND\n");
  ivec_end(2);
  return write_buffer_direct();
}

// The ICC profile reader: header, tag table, texts, tone curves, lookup tables and the
// private tag. Profiles come from outside: every offset, size and count is checked
// against the file before anything is read or allocated.
#include "core/config/icc.h"

#include <cmath>
#include <cstring>

#include "core/os/core.h"
#include "core/os/logfmt.h"

namespace {

// Ties a four-letter tag signature to the index in icc::tags where parse keeps its offset and
// size. Reading another tag takes a row here and a slot in icc_tag_slot; tags without a row are
// skipped.
struct known_tag {
  const char *signature;
  int slot;
};

// A2B0 and B2A0 go into the selected pair.
const known_tag kKnownTags[] = {
    {"A2B0", ICC_TAG_A2B},  {"B2A0", ICC_TAG_B2A},  {"A2B1", ICC_TAG_A2B1}, {"B2A1", ICC_TAG_B2A1},
    {"A2B2", ICC_TAG_A2B2}, {"B2A2", ICC_TAG_B2A2}, {"wtpt", ICC_TAG_WTPT}, {"rXYZ", ICC_TAG_RXYZ},
    {"gXYZ", ICC_TAG_GXYZ}, {"bXYZ", ICC_TAG_BXYZ}, {"rTRC", ICC_TAG_RTRC}, {"gTRC", ICC_TAG_GTRC},
    {"bTRC", ICC_TAG_BTRC}, {"desc", ICC_TAG_DESC}, {"cprt", ICC_TAG_CPRT}, {"kalm", ICC_TAG_KALM},
};

// The directory is zeroed before it is filled, so an absent tag has both fields at 0. Offset 0 is
// no usable position either, since the profile header lies there.
inline bool present(const icc_tag_entry &t) { return t.offset != 0 && t.size != 0; }

// printlogfile takes a format string, as its call in read_lut shows. Text that comes from a
// profile can contain a %, so it goes through printlog_text and only an empty string is passed as
// a format.
void log_line_text(const char *text) {
  if (!g_os) return;
  g_os->printlog_text(text);
  g_os->printlogfile("");
}

}  // namespace

// The tables and pointers must start zeroed, because the first open calls close, which frees each
// table pointer that is not null.
icc::icc() : file(nullptr), data(nullptr), data_size(0), pos(0), limit(0), tag_start(0), out(nullptr) {
  memset(&header, 0, sizeof header);
  description[0] = copyright[0] = 0;
  requested_intent = 0;
  lut_flag = four_channel_flag = lab_flag = 0;
  memset(&a2b, 0, sizeof a2b);
  memset(&b2a, 0, sizeof b2a);
  memset(tone, 0, sizeof tone);
  memset(media_white, 0, sizeof media_white);
  memset(colorant, 0, sizeof colorant);
  memset(colorant_inverse, 0, sizeof colorant_inverse);
  memset(tags, 0, sizeof tags);
  kalm_buffer = nullptr;
  kalm_size = 0;
  memset(tag_position, 0, sizeof tag_position);
  memset(tag_begin, 0, sizeof tag_begin);
  memset(tag_length, 0, sizeof tag_length);
  memset(date, 0, sizeof date);
  memset(white_point, 0, sizeof white_point);
  clut_inputs = clut_outputs = clut_grid = 0;
  clut_table = nullptr;
}

// close covers only the reading side, so the output file of the writing side is closed here.
icc::~icc() {
  close();
  if (out) fclose(out);
}

// ---------------------------------------------------------------- opening

int icc::open(const char *path, int intent) {
  // Releases what an earlier open left behind, so the object can be opened again without leaking
  // tables.
  close();
  // Must be set before parse, which uses it to choose the A2B/B2A pair.
  requested_intent = intent;
  file = path ? fopen(path, "rb") : nullptr;
  if (!file) return RES_NO_FILE;
  int r = parse();
  if (r != 0) {
    // Tables are attached to the object as soon as they are allocated, so this one call also
    // cleans up a parse that stopped halfway.
    close();
    // the header and tag readers return quietly at the end of the data or a wrong magic
    if (g_os && (r == RES_END_OF_DATA || r == -13)) {
      char text[OS_PATH_SIZE + 80];
      orv_format(text, sizeof text, "icc::open: %s is %s - result=%d", path,
                 r == RES_END_OF_DATA ? "empty or truncated" : "no ICC profile", r);
      g_os->errormessage_text(text);
    }
    return r;
  }
  // everything needed was copied out of the profile
  g_support->memfree(data);
  data = nullptr;
  // The tags array is kept although the offsets no longer lead to data: shares_colorimetric_b2a
  // still compares its entries.
  data_size = pos = limit = tag_start = 0;
  return 0;
}

// Can be called repeatedly, since each pointer is cleared once it is released. The header, the
// texts, the colorants and the tag directory keep their values; only the file, the profile bytes,
// the tables and the private tag go away.
void icc::close() {
  if (file) {
    fclose(file);
    file = nullptr;
  }
  if (data && g_support) g_support->memfree(data);
  data = nullptr;
  data_size = pos = limit = tag_start = 0;
  free_lut(&a2b);
  free_lut(&b2a);
  for (auto &t : tone) {
    if (t.table && g_support) g_support->memfree(t.table);
    t.table = nullptr;
    t.count = 0;
    t.gamma = 0;
  }
  if (kalm_buffer && g_support) g_support->memfree(kalm_buffer);
  kalm_buffer = nullptr;
  kalm_size = 0;
}

// Expects a table set that is either zeroed or was filled by the readers, also only in part: null
// slots are skipped. The final memset clears the has_ flags and the counts too, so nothing refers
// to a freed table.
void icc::free_lut(icc_lut *lut) {
  auto drop = [](uint16_t *&t) {
    if (t && g_support) g_support->memfree(t);
    t = nullptr;
  };
  for (int i = 0; i < ICC_MAX_CHANNELS; ++i) {
    drop(lut->input_table[i]);
    drop(lut->output_table[i]);
  }
  for (auto &m : lut->m_table) drop(m);
  drop(lut->clut);
  memset(lut, 0, sizeof *lut);
}

// ---------------------------------------------------------------- low-level readers

int icc::seek_tag(int slot) {
  // directory entries were checked against the file when the table was read
  tag_start = pos = tags[slot].offset;
  // The sum cannot wrap: parse checked it in 64 bits against data_size, which is at most
  // 0x7FFFFFFF. From here on the readers stop at the tag's end, not at the file's end.
  limit = tags[slot].offset + tags[slot].size;
  return 0;
}

// The test subtracts instead of adding pos and count, so a huge count cannot wrap around. It
// relies on pos never being greater than limit, which all code that moves pos has to keep.
int icc::skip(uint32_t count) {
  if (count > limit - pos) return RES_END_OF_DATA;
  pos += count;
  return 0;
}

// Like the wider readers below, leaves both the value and pos untouched when too few bytes remain.
int icc::read_uint8(uint8_t *value) {
  if (limit - pos < 1) return RES_END_OF_DATA;
  *value = data[pos++];
  return 0;
}

int icc::read_uint16(uint16_t *value) {
  // Profile numbers are big-endian, so they are put together byte by byte, independent of the
  // machine's byte order and of alignment.
  if (limit - pos < 2) return RES_END_OF_DATA;
  *value = static_cast<uint16_t>((data[pos] << 8) | data[pos + 1]);
  pos += 2;
  return 0;
}

int icc::read_uint32(uint32_t *value) {
  // The bytes are widened to uint32_t before shifting; as plain int, a first byte of 0x80 or more
  // would be shifted into the sign bit.
  if (limit - pos < 4) return RES_END_OF_DATA;
  *value = (static_cast<uint32_t>(data[pos]) << 24) | (static_cast<uint32_t>(data[pos + 1]) << 16) |
           (static_cast<uint32_t>(data[pos + 2]) << 8) | data[pos + 3];
  pos += 4;
  return 0;
}

// Signed fixed point with 16 fraction bits: 0x0000F6D6 is 63190 / 65536 = 0.9642, and 0xFFFF8000
// is -32768 / 65536 = -0.5.
int icc::read_s15fixed16(double *value) {
  uint32_t v;
  int r = read_uint32(&v);
  if (r) return r;
  *value = static_cast<int32_t>(v) / 65536.0;
  return 0;
}

// The caller's buffer needs 5 bytes, four for the signature and one for the closing zero that
// makes strcmp usable. Signatures shorter than four letters are padded with blanks, hence "XYZ "
// and "Lab ".
int icc::read_signature(char *text) {
  if (limit - pos < 4) return RES_END_OF_DATA;
  memcpy(text, data + pos, 4);
  text[4] = 0;
  pos += 4;
  return 0;
}

int icc::read_xyz(int slot, double *xyz) {
  // Moves the shared read window to this tag, so whatever was being read before cannot be
  // continued afterwards.
  seek_tag(slot);
  char type[5];
  int r = read_signature(type);
  if (r) return r;
  if (strcmp(type, "XYZ ") != 0) return RES_BAD_DATA;
  if ((r = skip(4))) return r;
  for (int i = 0; i < 3; ++i)
    if ((r = read_s15fixed16(&xyz[i]))) return r;
  return 0;
}

int icc::read_text(int slot, char *text) {
  // Set first so that the early error returns and an mluc tag without records leave an empty
  // string. text must hold ICC_TEXT_SIZE bytes.
  text[0] = 0;
  seek_tag(slot);
  char type[5];
  int r = read_signature(type);
  if (r) return r;
  int n = 0;
  if (strcmp(type, "text") == 0) {
    if ((r = skip(4))) return r;
    while (n < ICC_TEXT_SIZE - 1 && pos < limit && data[pos]) text[n++] = static_cast<char>(data[pos++]);
  } else if (strcmp(type, "desc") == 0) {
    uint32_t count;
    if ((r = skip(4)) || (r = read_uint32(&count))) return r;
    // The count is cut to the buffer before it is compared with the tag, so a long description is
    // shortened, not refused. The tag only has to contain the part that is copied.
    if (count > ICC_TEXT_SIZE - 1) count = ICC_TEXT_SIZE - 1;
    if (count > limit - pos) return RES_END_OF_DATA;
    while (n < static_cast<int>(count) && data[pos + n]) {
      text[n] = static_cast<char>(data[pos + n]);
      ++n;
    }
  } else if (strcmp(type, "mluc") == 0) {
    // the first record's text, one byte per character; its offset counts from the
    // tag's start, as in any record table
    uint32_t records, record_size, length, offset;
    uint16_t language, country;
    if ((r = skip(4)) || (r = read_uint32(&records)) || (r = read_uint32(&record_size)) ||
        (r = read_uint16(&language)) || (r = read_uint16(&country)) || (r = read_uint32(&length)) ||
        (r = read_uint32(&offset)))
      return r;
    if (records == 0) return 0;
    // offset is tested first, which keeps the subtraction in the second test from wrapping below
    // zero.
    if (offset > limit - tag_start || length > limit - tag_start - offset) return RES_END_OF_DATA;
    pos = tag_start + offset;
    uint32_t end = pos + length;
    // Two bytes are taken per step, so an odd last byte is ignored. Only the low byte of each
    // 16-bit unit is kept: 0x00E9 becomes 0xE9, while 0x0141 would become 0x41.
    while (n < ICC_TEXT_SIZE - 1 && end - pos >= 2) {
      unsigned c = (data[pos] << 8) | data[pos + 1];
      pos += 2;
      if (!c) break;
      text[n++] = static_cast<char>(c & 0xFF);
    }
  } else {
    if (g_os) {
      g_os->printlog_text("icc:read_text: unknown text field type:");
      log_line_text(type);
    }
    return RES_BAD_DATA;
  }
  text[n] = 0;
  return 0;
}

int icc::alloc_curve(int slot, icc_tone_curve *curve) {
  // The three outcomes are told apart by the fields cleared here: a table has a count and a
  // pointer, a pure gamma has only gamma set, and the identity leaves everything at 0.
  seek_tag(slot);
  curve->gamma = 0;
  curve->count = 0;
  curve->table = nullptr;
  char type[5];
  int r = read_signature(type);
  if (r) return r;
  if (strcmp(type, "curv") == 0) {
    uint32_t count;
    if ((r = skip(4)) || (r = read_uint32(&count))) return r;
    if (count == 0) return 0;
    if (count == 1) {
      uint16_t g;
      if ((r = read_uint16(&g))) return r;
      // A single entry is no table value but an exponent with 8 fraction bits: 0x0233 is 563 /
      // 256, about 2.2.
      curve->gamma = g / 256.0;
      return 0;
    }
    // the table must lie inside the tag before it is taken
    if (count > (limit - pos) / 2) return RES_END_OF_DATA;
    curve->table = static_cast<uint16_t *>(g_support->newmem(count * 2, "icc::alloc_curve(table"));
    if (!curve->table) {
      if (g_os) g_os->fatal("icc::alloc_curve: not enough memory");
      return RES_NO_MEMORY;
    }
    curve->count = count;
    // The results are not checked because the size test above guarantees 2 * count bytes. The same
    // test keeps count * 2 within 32 bits in the allocation.
    for (uint32_t i = 0; i < count; ++i) read_uint16(&curve->table[i]);
    return 0;
  }
  if (strcmp(type, "para") == 0) {
    // read_v4_curve reads the type signature itself, so the four bytes just consumed are given
    // back.
    pos -= 4;
    return read_v4_curve(&curve->count, &curve->table);
  }
  return RES_BAD_DATA;
}

int icc::read_v4_curve(uint32_t *count, uint16_t **table) {
  *count = 0;
  *table = nullptr;
  // Unlike alloc_curve this always delivers a table: identity, gamma and parametric curves are
  // sampled at 256 points. It starts at pos, not at a tag's start, so read_lutab can call it for
  // curves lying one after another. On failure the caller gets a null table and a count of 0.
  char type[5];
  int r = read_signature(type);
  if (r) return r;
  // Held locally until the curve is complete, so a failure after the allocation has to free it
  // here; the caller never sees the pointer.
  uint16_t *t = nullptr;
  // Stays 256 for each curve that is computed; only a stored table of two or more entries brings
  // its own length.
  uint32_t n = 256;
  if (strcmp(type, "curv") == 0) {
    uint32_t entries;
    if ((r = skip(4)) || (r = read_uint32(&entries))) return r;
    if (entries > 1) {
      if (entries > (limit - pos) / 2) return RES_END_OF_DATA;
      n = entries;
    }
    t = static_cast<uint16_t *>(g_support->newmem(n * 2, "icc:read_v4_curve(curv_table)"));
    if (!t) return RES_NO_MEMORY;
    if (entries == 0) {
      // 257 stretches 0..255 exactly onto 0..65535, as 255 * 257 = 65535.
      for (uint32_t i = 0; i < 256; ++i) t[i] = static_cast<uint16_t>(i * 257);
    } else if (entries == 1) {
      uint16_t g;
      if ((r = read_uint16(&g))) {
        g_support->memfree(t);
        return r;
      }
      double gamma = g / 256.0;
      // The product is truncated, not rounded: with g = 0x0200 the gamma is 2.0, and i = 128 gives
      // 0.25196 * 65535 = 16512.5, stored as 16512.
      for (uint32_t i = 0; i < 256; ++i) t[i] = static_cast<uint16_t>(pow(i / 255.0, gamma) * 65535.0);
    } else {
      for (uint32_t i = 0; i < n; ++i) read_uint16(&t[i]);
    }
  } else if (strcmp(type, "para") == 0) {
    uint16_t function;
    if ((r = skip(4)) || (r = read_uint16(&function)) || (r = skip(2))) return r;
    // Number of parameters stored for function types 0 to 4. The index is checked against 4 before
    // use, and parameters that a type lacks stay 0.
    static const int kParams[5] = {1, 3, 4, 5, 7};
    if (function > 4) {
      if (g_os) {
        char text[40];
        orv_format(text, sizeof text, "para %d", static_cast<int>(function));
        g_os->fatal("icc::read_v4_curve: unsupported curve type:");
        log_line_text(text);
      }
      return RES_BAD_DATA;
    }
    double p[7] = {0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < kParams[function]; ++i)
      if ((r = read_s15fixed16(&p[i]))) return r;
    const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
    t = static_cast<uint16_t *>(g_support->newmem(256 * 2, "icc:read_v4_curve(curv_table)"));
    if (!t) return RES_NO_MEMORY;
    for (int i = 0; i < 256; ++i) {
      // x runs over 0..1 including both ends. For an sRGB-like type 3 curve with c = 1 / 12.92 and
      // d = 0.04045, i = 10 gives x = 0.0392, which is below d, so y = c * x = 0.00304 and the
      // entry is 198.
      double x = i / 255.0, y = 0;
      // a base at or below 0 gives 0, never the not-a-number of a fractional power
      auto power = [&](double base) { return base > 0 ? pow(base, g) : 0.0; };
      switch (function) {
        case 0: y = x > 0 ? pow(x, g) : 0; break;
        // The curve begins where a * x + b reaches 0, at x = -b / a. Testing a first avoids the
        // division by zero; with a = 0 the result is flat, 0 here and c in the next case.
        case 1: y = (a != 0 && x >= -b / a) ? power(a * x + b) : 0; break;
        case 2: y = (a != 0 && x >= -b / a) ? power(a * x + b) + c : c; break;
        case 3: y = x >= d ? power(a * x + b) : c * x; break;
        case 4: y = x >= d ? power(a * x + b) + e : c * x + f; break;
      }
      // Written as a negated comparison so that a not-a-number also ends up as 0. Both clamps must
      // come before the conversion, as a value outside 0..65535 does not fit the 16-bit entry.
      if (!(y > 0)) y = 0;
      if (y > 1) y = 1;
      t[i] = static_cast<uint16_t>(y * 65535.0);
    }
  } else {
    if (g_os) {
      g_os->fatal("icc::read_v4_curve: unsupported curve type:");
      log_line_text(type);
    }
    return RES_BAD_DATA;
  }
  *count = n;
  *table = t;
  return 0;
}

// Needs inputs and outputs set and the old tables already freed. Each pointer goes straight into
// lut, so after a failure the tables obtained so far are left there for free_lut, which open
// reaches through close.
int icc::alloc_lut(icc_lut *lut, uint32_t input_entries, uint32_t output_entries, uint64_t clut_entries) {
  bool ok = true;
  for (int i = 0; i < lut->inputs && ok; ++i) {
    lut->input_table[i] = static_cast<uint16_t *>(g_support->newmem(input_entries * 2, "icc:alloc_lut(input_table)"));
    lut->input_count[i] = input_entries;
    ok = lut->input_table[i] != nullptr;
  }
  for (int i = 0; i < lut->outputs && ok; ++i) {
    lut->output_table[i] =
        static_cast<uint16_t *>(g_support->newmem(output_entries * 2, "icc:alloc_lut(output_table)"));
    lut->output_count[i] = output_entries;
    ok = lut->output_table[i] != nullptr;
  }
  if (ok) {
    // Doubling fits into 32 bits: clut_entries_of allows at most as many entries as bytes remain
    // in the tag, and that is no more than 0x7FFFFFFF.
    lut->clut = static_cast<uint16_t *>(
        g_support->newmem(static_cast<uint32_t>(clut_entries * 2), "icc:alloc_lut(lut_table)"));
    lut->clut_count = static_cast<uint32_t>(clut_entries);
    ok = lut->clut != nullptr;
  }
  if (!ok) {
    if (g_os) g_os->fatal("icc::alloc_lut: not enough memory for lookup tables");
    return RES_NO_MEMORY;
  }
  return 0;
}

// Grid values of a lookup table, 8-bit values stored as v * 257.
int icc::read_clut_values(icc_lut *lut, int bytes) {
  // clut_count must match the allocated table and is set by the callers beforehand. Values are
  // kept in file order.
  for (uint32_t i = 0; i < lut->clut_count; ++i) {
    if (bytes == 1) {
      uint8_t v;
      int r = read_uint8(&v);
      if (r) return r;
      lut->clut[i] = static_cast<uint16_t>(v * 257);
    } else {
      int r = read_uint16(&lut->clut[i]);
      if (r) return r;
    }
  }
  return 0;
}

// The product of the grid points and the outputs, or 0 when the table would not fit
// into the rest of the tag (which also stops every product that would overflow).
static uint64_t clut_entries_of(const icc_lut *lut, uint32_t available, int bytes) {
  // Example: 3 inputs with 17 grid points each and 3 outputs give 3 * 17 * 17 * 17 = 14739
  // entries, or 29478 bytes at two bytes per value.
  uint64_t n = lut->outputs;
  for (int i = 0; i < lut->inputs; ++i) {
    n *= lut->grid[i];
    // Tested after each factor: the product so far is below 2^32 and a grid count is at most 255,
    // so the next multiplication stays within 64 bits. A grid count of 0 also ends here, and
    // callers treat the 0 as an error.
    if (n == 0 || n * static_cast<uint64_t>(bytes) > available) return 0;
  }
  if (n * static_cast<uint64_t>(bytes) > available) return 0;
  return n;
}

int icc::read_lut(int slot, icc_lut *lut) {
  // Must come before anything is stored, as the tables of an earlier read would otherwise be lost.
  // It also zeroes the flags that read_lutab sets one at a time.
  free_lut(lut);
  seek_tag(slot);
  char type[5];
  int r = read_signature(type);
  if (r) return r;
  const bool mft1 = strcmp(type, "mft1") == 0, mft2 = strcmp(type, "mft2") == 0;
  if (!mft1 && !mft2) {
    // The newer types continue from here, with pos just behind the signature; read_lutab skips the
    // reserved bytes itself.
    if (strcmp(type, "mAB ") == 0) return read_lutab(lut, 1);
    if (strcmp(type, "mBA ") == 0) return read_lutab(lut, 0);
    if (g_os) g_os->fatal("icc::read_lut: unsupported lookup table type");
    return RES_BAD_DATA;
  }
  lut->layout = 0;
  uint8_t in, outs, grid;
  if ((r = skip(4)) || (r = read_uint8(&in)) || (r = read_uint8(&outs)) || (r = read_uint8(&grid)) || (r = skip(1)))
    return r;
  for (int i = 0; i < 9; ++i)
    if ((r = read_s15fixed16(&lut->matrix[i]))) return r;
  // mft1 has no entry counts in the file and always uses 256 per curve; only mft2 replaces them.
  uint16_t in_entries = 256, out_entries = 256;
  if (mft2 && ((r = read_uint16(&in_entries)) || (r = read_uint16(&out_entries)))) return r;
  // Unusual channel counts are only logged. The test after it decides what is refused.
  if (in < 3 || in > 4 || outs < 3 || outs > 4)
    if (g_os) g_os->printlogfile("icc::read_a2b: unsupported icc file format i=%d o=%d", in, outs);
  // the record has 16 curve slots per side, and a table needs at least one of each
  if (in == 0 || outs == 0 || in > ICC_MAX_CHANNELS || outs > ICC_MAX_CHANNELS || grid == 0 ||
      (mft2 && (in_entries == 0 || out_entries == 0)))
    return RES_BAD_DATA;
  lut->inputs = in;
  lut->outputs = outs;
  // These types store one grid size for all inputs, while lut keeps one per input, so it is
  // repeated. Unused places are set to 0.
  for (int i = 0; i < ICC_MAX_CHANNELS; ++i) lut->grid[i] = i < in ? grid : 0;
  const int bytes = mft1 ? 1 : 2;
  uint64_t curve_bytes = (static_cast<uint64_t>(in) * in_entries + static_cast<uint64_t>(outs) * out_entries) * bytes;
  // Must precede the next line, where curve_bytes is subtracted from the rest of the tag. For mft1
  // with 3 inputs and 4 outputs the curves take (3 + 4) * 256 = 1792 bytes, and the grid has to
  // fit into what is left.
  if (curve_bytes > limit - pos) return RES_END_OF_DATA;
  uint64_t entries = clut_entries_of(lut, static_cast<uint32_t>(limit - pos - curve_bytes), bytes);
  if (!entries) return RES_END_OF_DATA;
  // mft1 and mft2 always contain all four stages; M curves exist only in the other layout, so
  // has_m_curves stays 0.
  lut->has_input_curves = lut->has_clut = lut->has_matrix = lut->has_output_curves = 1;
  if ((r = alloc_lut(lut, in_entries, out_entries, entries))) return r;
  auto read_curve = [&](uint16_t *t, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
      if (mft1) {
        uint8_t v;
        read_uint8(&v);
        t[k] = static_cast<uint16_t>(v * 257);
      } else {
        read_uint16(&t[k]);
      }
    }
  };
  // all sizes were checked above, so the reads below cannot run out
  for (int i = 0; i < in; ++i) read_curve(lut->input_table[i], in_entries);
  // The file holds input curves, grid values and output curves in this order, and the reads are
  // sequential, so these three steps cannot be swapped.
  if ((r = read_clut_values(lut, bytes))) return r;
  for (int i = 0; i < outs; ++i) read_curve(lut->output_table[i], out_entries);
  return 0;
}

// Each stage is optional: an offset of 0 means it is absent, and its has_ flag is raised only
// after the stage was read completely. Tables read before a failure stay in lut and are freed by
// close.
int icc::read_lutab(icc_lut *lut, int is_mab) {
  lut->layout = 1;
  uint8_t in, outs;
  uint32_t off_b, off_matrix, off_m, off_clut, off_a;
  int r;
  if ((r = skip(4)) || (r = read_uint8(&in)) || (r = read_uint8(&outs)) || (r = skip(2)) || (r = read_uint32(&off_b)) ||
      (r = read_uint32(&off_matrix)) || (r = read_uint32(&off_m)) || (r = read_uint32(&off_clut)) ||
      (r = read_uint32(&off_a)))
    return r;
  if (in == 0 || outs == 0 || in > ICC_MAX_CHANNELS || outs > ICC_MAX_CHANNELS) return RES_BAD_DATA;
  lut->inputs = in;
  lut->outputs = outs;
  // Taken once because pos moves with each stage; all the offsets count from the tag's start,
  // which seek_tag left in tag_start.
  const uint32_t tag_size = limit - tag_start;
  auto go = [&](uint32_t offset) -> int {
    if (offset >= tag_size) return RES_END_OF_DATA;
    pos = tag_start + offset;
    return 0;
  };
  // a run of curves, each padded to a multiple of 4 from the tag's start
  auto read_curves = [&](uint32_t offset, int n, uint32_t *counts, uint16_t **tables) {
    int rr = go(offset);
    if (rr) return rr;
    for (int i = 0; i < n; ++i) {
      if ((rr = read_v4_curve(&counts[i], &tables[i]))) return rr;
      // A curv with one entry takes 4 + 4 + 4 + 2 = 14 bytes, so the next curve starts at 16. If
      // the last curve ends at the tag's unpadded end, rounding up could pass it, so pos is held
      // at limit to keep the readers' subtraction valid.
      uint32_t rel = (pos - tag_start + 3) & ~3u;
      pos = rel < tag_size ? tag_start + rel : limit;
    }
    return 0;
  };
  // A curves lie on the device side and B curves on the connection-space side. With the swap done
  // here, the count in always belongs to the input curves and outs to the output curves.
  const uint32_t off_in = is_mab ? off_a : off_b, off_out = is_mab ? off_b : off_a;
  if (off_in) {
    if ((r = read_curves(off_in, in, lut->input_count, lut->input_table))) return r;
    lut->has_input_curves = 1;
  }
  if (off_out) {
    if ((r = read_curves(off_out, outs, lut->output_count, lut->output_table))) return r;
    lut->has_output_curves = 1;
  }
  if (off_m) {
    // There are always three M curves, because they work together with the 3x3 matrix, whatever
    // the channel counts are.
    if ((r = read_curves(off_m, 3, lut->m_count, lut->m_table))) return r;
    lut->has_m_curves = 1;
  }
  if (off_matrix) {
    if ((r = go(off_matrix))) return r;
    for (int i = 0; i < 9; ++i)
      if ((r = read_s15fixed16(&lut->matrix[i]))) return r;
    // Twelve numbers in all: the 3x3 part comes first, then one added constant per row.
    for (int i = 0; i < 3; ++i)
      if ((r = read_s15fixed16(&lut->offset[i]))) return r;
    lut->has_matrix = 1;
  }
  if (off_clut) {
    if ((r = go(off_clut))) return r;
    // All 16 grid bytes are present in the file whatever the number of inputs. They must all be
    // read to reach the precision byte; the surplus ones are cleared below.
    for (int i = 0; i < 16; ++i)
      if ((r = read_uint8(&lut->grid[i]))) return r;
    uint8_t precision;
    if ((r = read_uint8(&precision)) || (r = skip(3))) return r;
    if (precision != 1 && precision != 2) return RES_BAD_DATA;
    for (int i = in; i < 16; ++i) lut->grid[i] = 0;
    uint64_t entries = clut_entries_of(lut, limit - pos, precision);
    if (!entries) return RES_END_OF_DATA;
    lut->clut = static_cast<uint16_t *>(g_support->newmem(static_cast<uint32_t>(entries * 2), "icc:alloc_lut(lut_table)"));
    if (!lut->clut) return RES_NO_MEMORY;
    lut->clut_count = static_cast<uint32_t>(entries);
    if ((r = read_clut_values(lut, precision))) return r;
    lut->has_clut = 1;
  }
  return 0;
}

// ---------------------------------------------------------------- parse

int icc::parse() {
  if (!file || !g_support) return RES_NO_FILE;
  memset(tags, 0, sizeof tags);
  description[0] = copyright[0] = 0;
  lut_flag = four_channel_flag = lab_flag = 0;
  if (fseek(file, 0, SEEK_END) != 0) return RES_END_OF_DATA;
  long length = ftell(file);
  // The 0x7FFFFFFF cap is what lets the 32-bit position sums and the doubled table sizes elsewhere
  // stay within range.
  if (length < 0 || static_cast<unsigned long>(length) > 0x7FFFFFFFul) return RES_END_OF_DATA;
  rewind(file);
  if (data) g_support->memfree(data);
  data = static_cast<unsigned char *>(g_support->newmem(static_cast<uint32_t>(length), "icc::parse (profile)"));
  if (!data) return RES_NO_MEMORY;
  data_size = static_cast<uint32_t>(length);
  if (fread(data, 1, data_size, file) != data_size) return RES_END_OF_DATA;
  pos = 0;
  limit = data_size;
  tag_start = 0;

  icc_header &h = header;
  int r;
  if ((r = read_uint32(&h.size)) || (r = read_signature(h.cmm)) || (r = read_uint32(&h.version)) ||
      (r = read_signature(h.device_class)) || (r = read_signature(h.colour_space)) ||
      (r = read_signature(h.connection_space)))
    return r;
  // This test comes before the "acsp" test, so most foreign files end here. The result 1 has its
  // own message, which is why open does not report it again.
  if (strcmp(h.connection_space, "Lab ") != 0 && strcmp(h.connection_space, "XYZ ") != 0) {
    if (g_os) g_os->errormessage("icc::parse: not an ICC profile");
    return 1;
  }
  lab_flag = strcmp(h.connection_space, "Lab ") == 0;
  for (auto &d : h.date)
    if ((r = read_uint16(&d))) return r;
  char magic[5];
  if ((r = read_signature(magic))) return r;
  if (strcmp(magic, "acsp") != 0) return -13;
  if ((r = read_signature(h.platform)) || (r = read_uint32(&h.flags)) || (r = read_signature(h.manufacturer)) ||
      (r = read_uint32(&h.model)) || (r = read_uint32(&h.attributes[0])) || (r = read_uint32(&h.attributes[1])) ||
      (r = read_uint32(&h.intent)))
    return r;
  for (auto &v : h.illuminant)
    if ((r = read_s15fixed16(&v))) return r;
  // The fields read so far end at byte 84; skipping 44 reaches byte 128, where the tag count
  // stands.
  if ((r = read_signature(h.creator)) || (r = skip(44))) return r;

  uint32_t count;
  if ((r = read_uint32(&count))) return r;
  // count comes from the file but needs no limit of its own: each round consumes 12 bytes, so a
  // false count runs into the end of the data.
  for (uint32_t i = 0; i < count; ++i) {
    char sig[5];
    uint32_t offset, size;
    if ((r = read_signature(sig)) || (r = read_uint32(&offset)) || (r = read_uint32(&size))) return r;
    for (const auto &k : kKnownTags) {
      if (memcmp(sig, k.signature, 4) != 0) continue;
      // a tag that would reach behind the file's end is refused with the whole profile
      if (static_cast<uint64_t>(offset) + size > data_size) return RES_END_OF_DATA;
      // If a signature occurs twice, the later entry replaces the earlier one.
      tags[k.slot].offset = offset;
      tags[k.slot].size = size;
    }
  }

  // A missing or unreadable text does not refuse the profile; it just counts as empty, including
  // anything copied before the error.
  if (present(tags[ICC_TAG_DESC]) && read_text(ICC_TAG_DESC, description) != 0) description[0] = 0;
  if (present(tags[ICC_TAG_CPRT]) && read_text(ICC_TAG_CPRT, copyright) != 0) copyright[0] = 0;

  // the private tag: type, four reserved bytes, id, payload and its zero byte; a shorter
  // one or one of another type is not taken
  if (tags[ICC_TAG_KALM].size != 0) {
    seek_tag(ICC_TAG_KALM);
    char type[5];
    if (tags[ICC_TAG_KALM].size >= 13 && read_signature(type) == 0 && strcmp(type, "ui08") == 0 && skip(4) == 0) {
      // Drops the type and the reserved bytes, so the buffer starts with the id. A payload of 100
      // bytes makes a tag of 4 + 4 + 4 + 100 + 1 = 113 bytes, of which n = 105 are copied.
      uint32_t n = tags[ICC_TAG_KALM].size - 8;
      kalm_buffer = static_cast<unsigned char *>(g_support->newmem(n + 1, "icc::kalm_profile_buffer"));
      if (!kalm_buffer) return RES_NO_MEMORY;
      memcpy(kalm_buffer, data + pos, n);
      kalm_buffer[n] = 0;
      // This is the size of the whole tag, not of the buffer, which holds 8 bytes less plus an
      // extra zero. datafile_info and is_orvn_payload count on that.
      kalm_size = tags[ICC_TAG_KALM].size;
    }
  }

  // In ICC numbering 2 is saturation and 1 and 3 are the two colorimetric intents. A pair is taken
  // only if both directions exist, so that A2B and B2A never mix intents; otherwise A2B0/B2A0 stay
  // selected. This must happen before the tables are read below.
  if (requested_intent == 2 && present(tags[ICC_TAG_A2B2]) && present(tags[ICC_TAG_B2A2])) {
    tags[ICC_TAG_A2B] = tags[ICC_TAG_A2B2];
    tags[ICC_TAG_B2A] = tags[ICC_TAG_B2A2];
  } else if ((requested_intent == 1 || requested_intent == 3) && present(tags[ICC_TAG_A2B1]) &&
             present(tags[ICC_TAG_B2A1])) {
    tags[ICC_TAG_A2B] = tags[ICC_TAG_A2B1];
    tags[ICC_TAG_B2A] = tags[ICC_TAG_B2A1];
  }

  if (tags[ICC_TAG_WTPT].size) {
    if ((r = read_xyz(ICC_TAG_WTPT, media_white))) return r;
    // Lookup tables take precedence: when the selected pair is present, the colorants and tone
    // curves are not read.
    if (present(tags[ICC_TAG_A2B]) && present(tags[ICC_TAG_B2A])) {
      lut_flag = 1;
      if ((r = read_lut(ICC_TAG_A2B, &a2b)) || (r = read_lut(ICC_TAG_B2A, &b2a))) return r;
      // Both directions have to handle four channels; one alone does not set the flag.
      four_channel_flag = a2b.inputs > 3 && b2a.outputs > 3;
      return 0;
    }
    const int matrix_tags[6] = {ICC_TAG_RXYZ, ICC_TAG_GXYZ, ICC_TAG_BXYZ, ICC_TAG_RTRC, ICC_TAG_GTRC, ICC_TAG_BTRC};
    bool all = true;
    for (int t : matrix_tags) all = all && tags[t].size != 0;
    if (all) {
      double col[3][3];
      // The sums ICC_TAG_RXYZ + c and ICC_TAG_RTRC + c need red, green and blue to stay next to
      // each other in icc_tag_slot, in this order.
      for (int c = 0; c < 3; ++c)
        if ((r = read_xyz(ICC_TAG_RXYZ + c, col[c]))) return r;
      for (int c = 0; c < 3; ++c)
        if ((r = alloc_curve(ICC_TAG_RTRC + c, &tone[c]))) return r;
      double adapt[9];
      bradford_adapt(h.illuminant, h.illuminant, adapt);
      support_matrix *m = g_support->matrix_alloc(3, 3);
      support_matrix *inv = g_support->matrix_alloc(3, 3);
      if (!m || !inv) {
        g_support->matrix_free(m);
        g_support->matrix_free(inv);
        return RES_NO_MEMORY;
      }
      for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c) {
          // col[c] holds the XYZ of one colorant, which becomes column c of the matrix, hence the
          // swapped indices.
          double s = 0;
          for (int k = 0; k < 3; ++k) s += adapt[row * 3 + k] * col[c][k];
          colorant[row * 3 + c] = s;
          g_support->matrix_set(m, c, row, s);
        }
      double det = g_support->matrix_invert(m, inv);
      if (det != 0)
        for (int i = 0; i < 9; ++i) colorant_inverse[i] = inv->elements[i];
      g_support->matrix_free(m);
      g_support->matrix_free(inv);
      // A determinant of 0 means the three colorants do not span a volume and there is no way back
      // from XYZ to RGB, so such a profile is refused.
      return det == 0 ? RES_BAD_DATA : 0;
    }
  }
  if (g_os) g_os->fatal("icc::parse: unsupported icc profile");
  return RES_BAD_DATA;
}

// ---------------------------------------------------------------- the private tag

int icc::datafile_info(int *length, const char **payload, char *id) {
  // Returns 1 when there is no private tag, leaving the outputs untouched. Each output may be
  // null.
  if (kalm_size < 13 || !kalm_buffer) return 1;
  // Takes off type, reserved bytes and id, so the closing zero byte is still counted: 113 - 12 =
  // 101 for a payload of 100 bytes.
  if (length) *length = static_cast<int>(kalm_size - 12);
  // Points into kalm_buffer and is valid only until close or the next open; the caller must not
  // free it.
  if (payload) *payload = reinterpret_cast<const char *>(kalm_buffer + 4);
  if (id) {
    // Copies four bytes and adds a zero, so id needs room for 5.
    memcpy(id, kalm_buffer, 4);
    id[4] = 0;
  }
  return 0;
}

int icc::is_orvn_payload() { return kalm_buffer && kalm_size >= 13 && memcmp(kalm_buffer, "orvn", 4) == 0; }

int icc::shares_colorimetric_b2a(int which) {
  // Tags may share one block of data, and then their directory entries have the same offset and
  // size, so no table has to be compared. which is 0 for the selected B2A or 2 for B2A2; other
  // values give 0.
  const icc_tag_entry &b1 = tags[ICC_TAG_B2A1];
  const icc_tag_entry *other = which == 0 ? &tags[ICC_TAG_B2A] : which == 2 ? &tags[ICC_TAG_B2A2] : nullptr;
  return other && b1.offset == other->offset && b1.size == other->size;
}

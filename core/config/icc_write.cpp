// The printer-profile writer (version 2.4, class "prtr", RGB to Lab, 8-bit tables and
// the private tag) and the copy of a profile with the private tag added.
#include <cstring>

#include "core/config/icc.h"
#include "core/os/core.h"

namespace {

// The index is the entry number shared by tag_position, tag_begin and tag_length. Entry 0 stands
// for the file itself, not a tag. write_lut_tag computes 4 to 10 by arithmetic, so the order must
// not change.
const char *const kEntrySignature[ICC_WRITE_ENTRIES] = {"",     "desc", "cprt", "wtpt", "A2B0", "A2B1",
                                                        "A2B2", "B2A0", "B2A1", "B2A2", "gamt", "kalm"};

// Big-endian, the byte order of ICC profiles on any host.
void put32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

uint32_t get32(const unsigned char *p) {
  // Widened before shifting: a first byte of 128 or more shifted by 24 would not fit in a signed
  // int.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// dst must hold ICC_TEXT_SIZE bytes. A null src gives an empty text and a longer one is cut,
// always with a final zero.
void copy_text(char *dst, const char *src) {
  size_t n = src ? strlen(src) : 0;
  if (n > ICC_TEXT_SIZE - 1) n = ICC_TEXT_SIZE - 1;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

}  // namespace

// ---------------------------------------------------------------- low-level writers

void icc::write_uint8(uint8_t v) { fputc(v, out); }

void icc::write_uint16(uint16_t v) {
  fputc(v >> 8, out);
  fputc(v & 0xFF, out);
}

void icc::write_uint32(uint32_t v) {
  unsigned char b[4];
  put32(b, v);
  fwrite(b, 1, 4, out);
}

// Shorter texts are padded with blanks to the four bytes a signature takes, and longer ones are
// cut.
void icc::write_signature(const char *text) {
  char s[4] = {' ', ' ', ' ', ' '};
  for (int i = 0; i < 4 && text[i]; ++i) s[i] = text[i];
  fwrite(s, 1, 4, out);
}

// For values from 0 up, adding one half before the cast rounds to the nearest 1/65536; 1.0 becomes
// 0x00010000.
void icc::write_s15fixed16(double v) { write_uint32(static_cast<uint32_t>(static_cast<int32_t>(v * 65536.0 + 0.5))); }

void icc::write_zeros(uint32_t count) {
  static const unsigned char zero[64] = {0};
  while (count) {
    uint32_t n = count < sizeof zero ? count : sizeof zero;
    fwrite(zero, 1, n, out);
    count -= n;
  }
}

// Remembers where the offset field stands and reserves offset and size as zeros. finish_file comes
// back to fill them in once the tag data has been placed.
void icc::write_tag_entry(int entry, const char *signature) {
  write_signature(signature);
  tag_position[entry] = static_cast<uint32_t>(ftell(out));
  write_uint32(0);
  write_uint32(0);
}

void icc::begin_tag(int entry) { tag_begin[entry] = static_cast<uint32_t>(ftell(out)); }

// The length is taken before the padding, so the directory holds the true size while the next tag
// still starts on a multiple of 4. A tag that ends at 1003 gets one zero byte.
void icc::end_tag(int entry) {
  uint32_t here = static_cast<uint32_t>(ftell(out));
  tag_length[entry] = here - tag_begin[entry];
  write_zeros((4 - (here & 3)) & 3);
}

void icc::write_text_tag() {
  begin_tag(1);
  write_signature("desc");
  write_uint32(0);
  uint32_t n = static_cast<uint32_t>(strlen(description));
  // The count and the bytes written both include the final zero of the text.
  write_uint32(n + 1);
  fwrite(description, 1, n + 1, out);
  write_uint32(0);  // Unicode language code
  write_uint32(0);  // Unicode count
  write_uint16(0);  // ScriptCode code
  write_uint8(0);   // ScriptCode count
  // This field has a fixed size in the tag type and must be present even when empty.
  write_zeros(67);  // Macintosh description
  end_tag(1);
}

// ---------------------------------------------------------------- the writer

int icc::create_file(const char *path) {
  // A file left open by an unfinished run is closed first. The cleared arrays matter to
  // finish_file, which takes a position of 0 as an entry that was not written.
  if (out) fclose(out);
  out = path ? fopen(path, "wb") : nullptr;
  memset(tag_position, 0, sizeof tag_position);
  memset(tag_begin, 0, sizeof tag_begin);
  memset(tag_length, 0, sizeof tag_length);
  return out ? 0 : RES_NO_FILE;
}

void icc::set_date(uint16_t year, uint16_t month, uint16_t day, uint16_t hours, uint16_t minutes, uint16_t seconds) {
  date[0] = year;
  date[1] = month;
  date[2] = day;
  date[3] = hours;
  date[4] = minutes;
  date[5] = seconds;
}

void icc::set_description(const char *text) { copy_text(description, text); }
void icc::set_copyright(const char *text) { copy_text(copyright, text); }

void icc::set_white_point(double x, double y, double z) {
  white_point[0] = x;
  white_point[1] = y;
  white_point[2] = z;
}

int icc::write_header() {
  if (!out) return 0;
  tag_position[0] = static_cast<uint32_t>(ftell(out));
  write_uint32(0);  // the size, filled in at the end
  write_signature("APPL");
  write_uint32(0x02400000);
  write_signature("prtr");
  write_signature("RGB ");
  write_signature("Lab ");
  for (uint16_t d : date) write_uint16(d);
  write_signature("acsp");
  write_signature("APPL");
  write_uint32(0);
  write_signature("KALM");
  write_uint32(0);
  write_uint32(0);
  write_uint32(0);
  write_uint32(0);
  // The header's illuminant as X, Y and Z in s15Fixed16; the middle word is a Y of 1.0.
  write_uint32(0x0000F6D7);
  write_uint32(0x00010000);
  write_uint32(0x0000D341);
  write_signature("KALM");
  // Fills the header up to its fixed 128 bytes, so that the tag count lands at offset 128, where
  // file_append_kalm_tag reads it.
  write_zeros(44);
  write_uint32(ICC_WRITE_ENTRIES - 1);
  // The whole directory is reserved before any tag data, since it must stand in front of data
  // whose offsets are not known yet.
  for (int e = 1; e < ICC_WRITE_ENTRIES; ++e) write_tag_entry(e, kEntrySignature[e]);

  write_text_tag();

  begin_tag(2);
  write_signature("text");
  write_uint32(0);
  fwrite(copyright, 1, strlen(copyright) + 1, out);
  end_tag(2);

  begin_tag(3);
  write_signature("XYZ ");
  write_uint32(0);
  for (double v : white_point) write_s15fixed16(v);
  end_tag(3);
  return 0;
}

// Only the pointer is kept: the table must stay valid until write_lut_tag has written it, and a
// new call replaces it for the next tag.
void icc::set_clut(int inputs, int outputs, int grid, const uint8_t *table) {
  clut_inputs = inputs;
  clut_outputs = outputs;
  clut_grid = grid;
  clut_table = table;
}

int icc::write_lut_tag(int intent, int direction) {
  if (!out || !clut_table) return 0;
  // Direction 2 is the gamut tag, 0 is A2B and the rest B2A; intents other than 0 and 2 share the
  // middle tag. Direction 1 with intent 2 gives 7 + 2 = 9, "B2A2".
  int entry = direction == 2 ? 10 : (direction == 0 ? 4 : 7) + (intent == 0 ? 0 : intent == 2 ? 2 : 1);
  begin_tag(entry);
  write_signature("mft1");
  write_uint32(0);
  write_uint8(static_cast<uint8_t>(clut_inputs));
  write_uint8(static_cast<uint8_t>(clut_outputs));
  write_uint8(static_cast<uint8_t>(clut_grid));
  write_uint8(0);
  // Indices 0, 4 and 8 are the diagonal, so the matrix is the identity.
  for (int i = 0; i < 9; ++i) write_s15fixed16(i % 4 == 0 ? 1.0 : 0.0);
  unsigned char identity[256];
  // The same straight ramp serves as each input and output curve, which leaves all the conversion
  // to the lookup table.
  for (int i = 0; i < 256; ++i) identity[i] = static_cast<unsigned char>(i);
  for (int i = 0; i < clut_inputs; ++i) fwrite(identity, 1, 256, out);
  size_t n = static_cast<size_t>(clut_outputs);
  // outputs * grid ^ inputs, one byte each: 3 inputs, 3 outputs and a grid of 33 make 107811
  // bytes, which the table must supply.
  for (int i = 0; i < clut_inputs; ++i) n *= static_cast<size_t>(clut_grid);
  fwrite(clut_table, 1, n, out);
  for (int i = 0; i < clut_outputs; ++i) fwrite(identity, 1, 256, out);
  end_tag(entry);
  return 0;
}

// The tag is 12 bytes of type, reserved word and id, then the payload and one zero byte, n + 13 in
// all, the size file_append_kalm_tag also uses. payload is not read when n is 0 or less.
int icc::write_private_tag(int n, const char *payload, const char *id) {
  if (!out) return 0;
  if (n < 0) n = 0;
  begin_tag(11);
  write_signature("ui08");
  write_uint32(0);
  write_signature(id ? id : "orvn");
  if (n) fwrite(payload, 1, static_cast<size_t>(n), out);
  write_uint8(0);
  end_tag(11);
  return 0;
}

int icc::finish_file() {
  if (!out) return 0;
  fseek(out, 0, SEEK_END);
  // Entry 0 is patched like a tag: its position is the start of the header and its "offset" is the
  // file length, which thus lands in the size field.
  tag_begin[0] = static_cast<uint32_t>(ftell(out));
  for (int e = 0; e < ICC_WRITE_ENTRIES; ++e) {
    if (e > 0 && tag_position[e] == 0) continue;  // no table entry was written
    fseek(out, tag_position[e], SEEK_SET);
    write_uint32(tag_begin[e]);
    // The length of entry 0 stays 0; writing it would overwrite the header field behind the size.
    if (tag_length[e] != 0) write_uint32(tag_length[e]);
  }
  fseek(out, 0, SEEK_END);
  fclose(out);
  out = nullptr;
  return 0;
}

// ---------------------------------------------------------------- appending the private tag

int icc::file_append_kalm_tag(const char *input, const char *output, int n, const char *payload) {
  // The steps are: read and check the input, find an old tag, settle where the new one goes, then
  // write header, directory, old data and tag in file order.
  if (n < 0) n = 0;
  FILE *in = input ? fopen(input, "rb") : nullptr;
  if (!in) {
    if (g_os) {
      g_os->printlog_text("icc:file_append_kalm_tag: could not open input file ");
      g_os->printlog_text(input ? input : "");
      g_os->printlogfile("");
    }
    return RES_NO_FILE;
  }
  // the whole input is read before the output is created, so that the two may name
  // the same file
  long length = -1;
  if (fseek(in, 0, SEEK_END) == 0) length = ftell(in);
  rewind(in);
  // 132 bytes are the header and the tag count, the least that can be parsed. A failed seek leaves
  // length at -1 and ends here too; the upper bound keeps the rounding below within 32 bits.
  if (length < 132 || length > 0x7FFFFFF0L) {
    fclose(in);
    return RES_END_OF_DATA;
  }
  const uint32_t L = static_cast<uint32_t>(length);
  unsigned char *buf =
      static_cast<unsigned char *>(g_support->newmem(L, "icc:file_append_kalm_tag (input_file_buffer)"));
  if (!buf) {
    fclose(in);
    return RES_NO_MEMORY;
  }
  size_t got = fread(buf, 1, L, in);
  fclose(in);
  const uint32_t count = got == L ? get32(buf + 128) : 0;
  // Dividing keeps the test free of overflow: 12 * count could wrap for a damaged count and pass
  // as small.
  if (got != L || count > (L - 132) / 12) {
    g_support->memfree(buf);
    return RES_END_OF_DATA;
  }
  const uint32_t table_end = 132 + 12 * count;
  // Directory index of an existing tag, or -1; of several, the last one counts.
  int kalm = -1;
  for (uint32_t i = 0; i < count; ++i)
    if (memcmp(buf + 132 + 12 * i, "kalm", 4) == 0) kalm = static_cast<int>(i);

  // Opened only after the input has been checked, so a rejected input leaves an existing output
  // file untouched.
  FILE *o = output ? fopen(output, "wb") : nullptr;
  if (!o) {
    if (g_os) {
      g_os->printlog_text("icc:file_append_kalm_tag: could not open output file ");
      g_os->printlog_text(output ? output : "");
      g_os->printlogfile("");
    }
    g_support->memfree(buf);
    return RES_NO_FILE;
  }

  const uint32_t tag_size = static_cast<uint32_t>(n) + 13;
  // tag_size rounded up to a multiple of 4: n = 10 gives 23 and 24.
  const uint32_t padded = (static_cast<uint32_t>(n) + 16) & ~3u;
  uint32_t start;       // where the new tag begins in the output
  uint32_t copy_end;    // input bytes copied behind the table end at this input offset
  uint32_t shift;       // what the old offsets grow by
  if (kalm < 0) {
    // One more directory entry moves all old data back by 12 bytes, which keeps its alignment. An
    // input of 1001 bytes puts the tag at 1004 + 12 = 1016.
    start = ((L + 3) & ~3u) + 12;
    copy_end = L;
    shift = 12;
  } else {
    // the tag is replaced: its old data is dropped when it lies at the end of the file
    // and no other tag shares it, otherwise it stays unreferenced
    const uint32_t old = get32(buf + 132 + 12 * kalm + 4);
    // The old offset comes from the file, so it must lie behind the directory, inside the input
    // and on a multiple of 4 before it can serve as the cut.
    bool reuse = old >= table_end && old <= L && (old & 3) == 0;
    for (uint32_t i = 0; i < count && reuse; ++i) {
      if (static_cast<int>(i) == kalm) continue;
      // 64 bits, so that offset plus size cannot wrap and hide an overlap.
      uint64_t o_start = get32(buf + 132 + 12 * i + 4), o_end = o_start + get32(buf + 132 + 12 * i + 8);
      if (o_end > old) reuse = false;
    }
    start = reuse ? old : (L + 3) & ~3u;
    copy_end = reuse ? old : L;
    shift = 0;
  }

  unsigned char head[132];
  memcpy(head, buf, 132);
  put32(head, start + padded);
  // a profile ID no longer matches the changed profile
  if (buf[8] >= 4) memset(head + 84, 0, 16);
  // Replacing keeps the number of entries; adding raises it by one.
  put32(head + 128, kalm < 0 ? count + 1 : count);
  bool ok = fwrite(head, 1, 132, o) == 132;
  for (uint32_t i = 0; i < count && ok; ++i) {
    unsigned char e[12];
    memcpy(e, buf + 132 + 12 * i, 12);
    if (static_cast<int>(i) == kalm) {
      put32(e + 4, start);
      put32(e + 8, tag_size);
    } else {
      // Only the offset moves; signature and size stay as they were.
      put32(e + 4, get32(e + 4) + shift);
    }
    ok = fwrite(e, 1, 12, o) == 12;
  }
  if (ok && kalm < 0) {
    unsigned char e[12];
    memcpy(e, "kalm", 4);
    put32(e + 4, start);
    put32(e + 8, tag_size);
    ok = fwrite(e, 1, 12, o) == 12;
  }
  if (ok) ok = fwrite(buf + table_end, 1, copy_end - table_end, o) == copy_end - table_end;
  // zero bytes up to the tag's start
  const uint32_t written = copy_end - table_end + table_end + (kalm < 0 ? 12 : 0);
  static const unsigned char zero[16] = {0};
  // The gap is at most 3 bytes, left by rounding the input length up to 4; with the old place
  // reused it is 0.
  if (ok && start > written) ok = fwrite(zero, 1, start - written, o) == start - written;
  if (ok) {
    unsigned char t[12] = {'u', 'i', '0', '8', 0, 0, 0, 0, 'i', 'c', 'c', 'x'};
    // The fill after the payload is 1 to 4 bytes, so the final zero counted in tag_size is always
    // there.
    ok = fwrite(t, 1, 12, o) == 12 && (n == 0 || fwrite(payload, 1, static_cast<size_t>(n), o) == static_cast<size_t>(n)) &&
         fwrite(zero, 1, padded - 12 - static_cast<uint32_t>(n), o) == padded - 12 - static_cast<uint32_t>(n);
  }
  // Buffered data may reach the disk only now, so a failing close counts as a failed write.
  if (fclose(o) != 0) ok = false;
  g_support->memfree(buf);
  return ok ? 0 : RES_WRITE_FAILED;
}

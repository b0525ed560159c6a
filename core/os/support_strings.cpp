// Bounded strings, line reading, file loading, percent-encoding, Base64, the checksum
// and the value scrambler of the support object.
#include <cstdlib>
#include <cstring>

#include "core/os/core.h"
#include "core/os/scramble_keys.h"
#include "core/os/support_class.h"
#include "platform/win32.h"

namespace {

// Text and byte buffers come from the caller, and what a call keeps between runs sits in the
// support object: the Base64 decode table, which base64_init must fill before any decoding, and
// the last result of cryptstring. That method surrounds the text with four random bytes and a
// checksum, rotates and then xors the block under a running 16-bit state, and spells it as
// character pairs behind a "$&" mark. uncryptstring undoes these steps in reverse order inside the
// value's own memory and keeps the text only if the checksum agrees.
const char kBase64[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Folding of a-z only, so comparisons do not change with the process locale.
inline int upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

// The count is taken modulo 8 and the cast drops the bits that left the byte: 0x81 rotated by 1
// gives 0x102 | 0x01, cut to 0x03. rotr8 with the same count turns 0x03 back into 0x81.
inline unsigned char rotl8(unsigned char b, unsigned n) {
  n &= 7;
  return n ? static_cast<unsigned char>((b << n) | (b >> (8 - n))) : b;
}

inline unsigned char rotr8(unsigned char b, unsigned n) {
  n &= 7;
  return n ? static_cast<unsigned char>((b >> n) | (b << (8 - n))) : b;
}

// Both directions must pass the byte as it stands after the rotation, since that is the only form
// the decoder has before it undoes the step. The result wraps at 16 bits.
inline uint16_t rotate_next(uint16_t state, unsigned char rotated) {
  return static_cast<uint16_t>(scramble_keys::rotate_constant -
                               (static_cast<uint32_t>(state) + rotated) * scramble_keys::rotate_multiplier);
}

// As with rotate_next, the byte fed in is the scrambled one, so encoder and decoder walk through
// the same states.
inline uint16_t xor_next(uint16_t state, unsigned char stored) {
  return static_cast<uint16_t>((static_cast<uint32_t>(state) + stored) * scramble_keys::xor_multiplier -
                               scramble_keys::xor_constant);
}

// Turns one character into its nibble, 0 to 15, by an exact, case-sensitive search.
int alphabet_position(char c) {
  for (int i = 0; i < 16; ++i)
    if (scramble_keys::alphabet[i] == c) return i;
  return 0;  // a foreign character fails the checksum later
}

}  // namespace

// Copies at most size - 1 bytes and zeroes the rest of the buffer: "abcdef" into size 4 gives
// "abc" and one zero. A null source gives an empty string, and memmove allows the two ranges to
// overlap.
char *support_class::safe_strcpy(char *dst, const char *src, size_t size) {
  if (!dst || size == 0) return dst;
  size_t n = 0;
  if (src)
    while (n < size - 1 && src[n]) ++n;
  memmove(dst, src ? src : "", n);
  memset(dst + n, 0, size - n);
  return dst;
}

// size is the whole capacity of dst, not the room left. If dst has no terminator in its first size
// - 1 bytes, nothing is appended and the last byte becomes zero.
char *support_class::safe_strcat(char *dst, const char *src, size_t size) {
  if (!dst || size == 0) return dst;
  size_t have = 0;
  while (have < size - 1 && dst[have]) ++have;
  size_t n = 0;
  if (src)
    while (have + n < size - 1 && src[n]) ++n;
  // src may be null here, and then n is 0.
  if (n) memmove(dst + have, src, n);
  memset(dst + have + n, 0, size - have - n);
  return dst;
}

// Null counts as an empty string. Bytes compare as unsigned, so those from 0x80 up sort after
// ASCII, and folding goes to upper case, which puts '_' (95) after every letter.
int support_class::stricmp(const char *a, const char *b) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(a ? a : "");
  const unsigned char *q = reinterpret_cast<const unsigned char *>(b ? b : "");
  while (*p && *q && upper(*p) == upper(*q)) {
    ++p;
    ++q;
  }
  return upper(*p) - upper(*q);
}

int support_class::strnicmp(const char *a, const char *b, unsigned n) {
  // A limit of 0 means no limit, not an empty comparison.
  if (n == 0) return stricmp(a, b);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(a ? a : "");
  const unsigned char *q = reinterpret_cast<const unsigned char *>(b ? b : "");
  // Counting starts at 1 so that at most n - 1 equal characters are skipped and the return line
  // compares the n-th: with n = 3, "abcX" and "ABCY" stop at 'c' and give 0.
  for (unsigned i = 1; i < n && *p && *q && upper(*p) == upper(*q); ++i) {
    ++p;
    ++q;
  }
  return upper(*p) - upper(*q);
}

// Either '\r' or '\n' ends a line and is consumed, so a stream that delivers "ab\r\ncd" yields 2,
// 0 and 2. An empty line and the end of input both return 0.
int support_class::read_line(char *buf, int count, FILE *stream) {
  if (!buf || count <= 0) return 0;
  int stored = 0;
  if (stream) {
    for (;;) {
      // Kept as int so that the byte 0xFF stays distinct from EOF.
      int c = fgetc(stream);
      if (c == EOF || c == '\r' || c == '\n') break;
      if (stored >= count - 1) {
        // the line goes on behind a full buffer: the byte belongs to the next call
        ungetc(c, stream);
        break;
      }
      buf[stored++] = static_cast<char>(c);
    }
  }
  buf[stored] = 0;
  return stored;
}

// The caller owns the returned buffer, which comes from newmem, and the stream stays open. An
// empty file gives an empty string with length 0, not null.
char *support_class::load_file_into_buffer(FILE *stream, uint32_t *length) {
  if (!stream) {
    if (g_os) g_os->errormessage("support::load_file_into_buffer: could not open input file:");
    return nullptr;
  }
  // Stays -1 if seeking fails, which skips the allocation and ends in the error below.
  long size = -1;
  if (fseek(stream, 0, SEEK_END) == 0) size = ftell(stream);
  rewind(stream);
  char *buffer = nullptr;
  if (size >= 0 && static_cast<unsigned long>(size) < 0x7FFFFFFFul)
    buffer = static_cast<char *>(newmem(static_cast<uint32_t>(size) + 1, "support::load_file_into_buffer(buffer)"));
  if (!buffer) {
    if (g_os) g_os->errormessage("support::load_file_into_buffer: could not alloc input buffer");
    return nullptr;
  }
  size_t got = size > 0 ? fread(buffer, 1, static_cast<size_t>(size), stream) : 0;
  // The terminator follows the bytes actually read, which can be fewer than the size found by
  // seeking; the extra byte allocated above makes room for it.
  buffer[got] = 0;
  if (length) *length = static_cast<uint32_t>(got);
  return buffer;
}

int support_class::url_escape(const char *text, char *out, int size) {
  static const char hex[] = "0123456789abcdef";
  if (!out || size <= 0) return 1;
  int left = size;
  int pos = 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : "");
  // With at least 5 bytes left, a three-byte escape still leaves room for the terminator.
  while (*p && left > 4) {
    unsigned char c = *p++;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out[pos++] = static_cast<char>(c);
      left -= 1;
    } else {
      out[pos++] = '%';
      out[pos++] = hex[c >> 4];
      out[pos++] = hex[c & 15];
      left -= 3;
    }
  }
  out[pos] = 0;
  return left < 4 ? 1 : 0;
}

// Sets only the 64 entries of the alphabet; the entries of other bytes keep what they held.
void support_class::base64_init() {
  for (int i = 0; i < 64; ++i) base64_table[static_cast<unsigned char>(kBase64[i])] = static_cast<unsigned char>(i);
}

// On entry out_size holds the capacity, on success the characters written without the terminator.
// Too small a buffer is refused before anything is written or out_size changes.
int support_class::base64_encode(const unsigned char *data, uint32_t length, char *out, uint32_t *out_size) {
  if (!out_size) return RES_BAD_DATA;
  // Widened to 64 bits because length + 2 could wrap. Four characters per started group of three:
  // 4 bytes need 8.
  uint64_t need = 4 * ((static_cast<uint64_t>(length) + 2) / 3);
  if (need > *out_size || !out || (length && !data)) return RES_BAD_DATA;
  uint32_t given = *out_size;
  uint32_t o = 0;
  for (uint32_t i = 0; i < length; i += 3) {
    uint32_t b0 = data[i];
    uint32_t b1 = i + 1 < length ? data[i + 1] : 0;
    uint32_t b2 = i + 2 < length ? data[i + 2] : 0;
    uint32_t bits = (b0 << 16) | (b1 << 8) | b2;
    out[o++] = kBase64[(bits >> 18) & 63];
    out[o++] = kBase64[(bits >> 12) & 63];
    out[o++] = kBase64[(bits >> 6) & 63];
    out[o++] = kBase64[bits & 63];
  }
  // Missing bytes were encoded as zero, so the padding replaces the surplus characters: two after
  // one leftover byte, one after two.
  uint32_t rest = length % 3;
  if (rest == 1) {
    out[o - 1] = '=';
    out[o - 2] = '=';
  } else if (rest == 2) {
    out[o - 1] = '=';
  }
  *out_size = o;
  // The terminator is optional: a buffer of exactly the needed size gets none.
  if (given > o) out[o] = 0;
  return 0;
}

int support_class::base64_decode(const char *text, uint32_t length, unsigned char *out, uint32_t *out_size) {
  if (length % 4 != 0 || !out_size) return RES_BAD_DATA;
  uint32_t count = 0;
  if (length) {
    count = length / 4 * 3;
    if (text[length - 1] == '=') --count;
    if (text[length - 2] == '=') --count;
  }
  // Reports the smaller of decoded size and capacity, so a short buffer receives the leading bytes
  // and the call still returns 0. "TQ==" counts 3 - 2 = 1 byte.
  if (count < *out_size) *out_size = count;
  uint32_t limit = *out_size;
  if (limit && !out) return RES_BAD_DATA;
  uint32_t written = 0;
  for (uint32_t i = 0; i < length && written < limit; i += 4) {
    uint32_t bits = 0;
    if (text[i] != '=') {
      for (int k = 0; k < 4; ++k) bits = (bits << 6) | (base64_table[static_cast<unsigned char>(text[i + k])] & 63);
    }
    for (int k = 0; k < 3 && written < limit; ++k) out[written++] = static_cast<unsigned char>(bits >> (16 - 8 * k));
  }
  return 0;
}

uint32_t support_class::checksum(const void *data, uint32_t length) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  uint32_t sum = 0;
  if (!p) return 0;
  // The tail is padded with zero bytes to a full word, read high byte first, so the sum does not
  // depend on the machine's byte order.
  uint32_t words = (length + 3) / 4;
  for (uint32_t w = 0; w < words; ++w) {
    uint32_t word = 0;
    for (uint32_t k = 0; k < 4; ++k) {
      uint32_t at = w * 4 + k;
      word = (word << 8) | (at < length ? p[at] : 0);
    }
    sum += word;
    unsigned r = scramble_keys::checksum_schedule[w & 15] & 31;
    // A rotation of 0 is left out because shifting a 32-bit value by 32 is undefined.
    if (r) sum = (sum << r) | (sum >> (32 - r));
  }
  return sum;
}

// The result belongs to the object and lasts until the next call, which frees it before reading
// text; text must therefore not be an earlier result. Null is treated as empty, and a failure
// returns null with no result kept.
char *support_class::cryptstring(const char *text) {
  if (crypt_result) {
    memfree(crypt_result);
    crypt_result = nullptr;
  }
  if (!text) text = "";
  size_t n = strlen(text);
  if (n > (0x7FFFFFFFu - 19) / 2) return nullptr;
  // Two mark characters, two for each of the n + 8 block bytes and the terminator: a 3-character
  // text takes 25 bytes.
  uint32_t total = static_cast<uint32_t>(2 * n + 19);
  char *out = static_cast<char *>(newmem(total, "support::cryptstring"));
  if (!out) return nullptr;
  crypt_result = out;
  // The work block of n + 8 bytes is built in the tail of the result, which the hex
  // expansion from the front never overtakes before it has read a byte.
  uint32_t work_len = static_cast<uint32_t>(n + 8);
  unsigned char *work = reinterpret_cast<unsigned char *>(out) + (total - work_len);
  for (int i = 0; i < 4; ++i) work[i] = static_cast<unsigned char>(win_rand() & 0xFF);
  memcpy(work + 4, text, n);
  // Covers the text alone, not the random bytes in front of it.
  uint32_t sum = checksum(text, static_cast<uint32_t>(n));
  work[n + 4] = static_cast<unsigned char>(sum >> 24);
  work[n + 5] = static_cast<unsigned char>(sum >> 16);
  work[n + 6] = static_cast<unsigned char>(sum >> 8);
  work[n + 7] = static_cast<unsigned char>(sum);

  uint16_t state = scramble_keys::rotate_start;
  for (uint32_t i = 0; i < work_len; ++i) {
    unsigned char r = rotl8(work[i], (state >> 8) & 7);
    work[i] = r;
    state = rotate_next(state, r);
  }
  state = scramble_keys::xor_start;
  for (uint32_t i = 0; i < work_len; ++i) {
    unsigned char e = static_cast<unsigned char>(work[i] ^ (state >> 8));
    work[i] = e;
    state = xor_next(state, e);
  }

  out[0] = '$';
  out[1] = '&';
  for (uint32_t i = 0; i < work_len; ++i) {
    unsigned char b = work[i];
    out[2 + 2 * i] = scramble_keys::alphabet[b >> 4];
    out[3 + 2 * i] = scramble_keys::alphabet[b & 15];
  }
  out[2 + 2 * work_len] = 0;
  return out;
}

// Undoes the second pass of cryptstring, so it has to run before scramble_rotate. The stored byte
// is saved first because the state advances on it, not on the plain one.
void support_class::scramble_xor(unsigned char *data, uint32_t length) {
  uint16_t state = scramble_keys::xor_start;
  for (uint32_t i = 0; i < length; ++i) {
    unsigned char stored = data[i];
    data[i] = static_cast<unsigned char>(stored ^ (state >> 8));
    state = xor_next(state, stored);
  }
}

void support_class::scramble_rotate(unsigned char *data, uint32_t length) {
  uint16_t state = scramble_keys::rotate_start;
  for (uint32_t i = 0; i < length; ++i) {
    unsigned char stored = data[i];
    data[i] = rotr8(stored, (state >> 8) & 7);
    state = rotate_next(state, stored);
  }
}

// Works in place when out lies at or before text, since pair i is read at 2i and 2i + 1 before
// byte i is written.
void support_class::unhex(const char *text, unsigned char *out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    out[i] = static_cast<unsigned char>((alphabet_position(text[2 * i]) << 4) | alphabet_position(text[2 * i + 1]));
}

// Returns 0 with the plain text in value, otherwise 1. A value without the mark is left untouched;
// one that has it but fails the length or checksum test is emptied.
int support_class::uncryptstring(char *value) {
  if (!value || value[0] != '$' || value[1] != '&') return 1;
  size_t len = strlen(value);
  // Inverts the length made by cryptstring: 24 characters give 24 / 2 - 9 = 3 characters of text.
  long n = static_cast<long>(len / 2) - 9;
  if (n <= 0) {
    if (g_os) g_os->printlogfile("support::uncryptstring: wrong length");
    value[0] = 0;
    return 1;
  }
  // n + 8 pairs start at offset 2 and end at 2n + 18 <= len: all inside the value
  uint32_t work_len = static_cast<uint32_t>(n) + 8;
  unsigned char *work = reinterpret_cast<unsigned char *>(value);
  unhex(value + 2, work, work_len);
  scramble_xor(work, work_len);
  scramble_rotate(work, work_len);
  uint32_t stored = (static_cast<uint32_t>(work[n + 4]) << 24) | (static_cast<uint32_t>(work[n + 5]) << 16) |
                    (static_cast<uint32_t>(work[n + 6]) << 8) | work[n + 7];
  // Drops the four random bytes in front; the ranges can overlap, hence memmove.
  memmove(work, work + 4, static_cast<size_t>(n));
  work[n] = 0;
  if (checksum(work, static_cast<uint32_t>(n)) == stored) return 0;
  if (g_os) g_os->printlogfile("support::uncryptstring: wrong crc");
  value[0] = 0;
  return 1;
}

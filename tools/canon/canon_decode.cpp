/*
 * Decodes a Canon printer command stream into pages, each holding per-letter channels of bit
 * planes keyed by line number. decode() runs a decoder over the whole string: run() splits it into
 * commands, and esc_paren() passes raster data to band(), to the line code, or to z_command() for
 * sweeps. Position state (y, pass_line, nozzle and the sweep fields) carries over between
 * commands, so set-up commands must precede the data that relies on them. Dots are ORed into
 * place, so several passes can build up one line. printer_options() supplies the nozzle geometry,
 * and channel::chunky() turns stored planes back into packed pixels.
 */
#include "tools/canon/canon_decode.h"

#include <cstring>

namespace canondec {

namespace {

uint32_t le16(const uint8_t *p) { return p[0] | (p[1] << 8u); }
uint32_t be16(const uint8_t *p) { return (p[0] << 8u) | p[1]; }

// Plane b collects bit b of each value, leftmost pixel in the top bit. Value 5 at x = 9 sets 0x40
// in byte 1 of planes 0 and 2. Planes grow but never shrink here, and bits are ORed in, so a
// second write to the line merges with the first.
void store_pixels(channel &c, int y, const std::vector<uint8_t> &values, int bits) {
  c.bits = bits;
  auto &planes = c.lines[y];
  const size_t bytes = (values.size() + 7) / 8;
  if (planes.size() < static_cast<size_t>(bits)) planes.resize(static_cast<size_t>(bits));
  for (auto &p : planes)
    if (p.size() < bytes) p.resize(bytes, 0);
  for (size_t x = 0; x < values.size(); ++x)
    for (int b = 0; b < bits; ++b)
      if (values[x] >> b & 1) planes[static_cast<size_t>(b)][x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

// the pixel values of raw line bytes of `bits` bits per pixel
std::vector<uint8_t> split_pixels(const std::vector<uint8_t> &raw, int bits) {
  std::vector<uint8_t> v;
  const size_t n = raw.size() * 8 / static_cast<size_t>(bits);
  v.reserve(n);
  for (size_t x = 0; x < n; ++x) {
    size_t bit = x * static_cast<size_t>(bits);
    // The shift assumes a pixel never straddles two bytes, so bits has to divide 8. With 2 bits,
    // pixel 1 starts at bit 2 and is shifted down by 8 - 2 - 2 = 4.
    v.push_back(static_cast<uint8_t>((raw[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1)));
  }
  return v;
}

// Holds references to the stream and the options, so both must outlive it. The member i is the
// read position that the parsing methods share.
struct decoder {
  const std::string &s;
  const options &opt;
  result res;
  size_t i = 0;
  // Null between pages. A page is appended only while this is null, and the pointer is then set to
  // the new last element, so growth of res.pages does not leave it stale.
  page *pg = nullptr;
  int y = 0;       // line mode: current line; band mode: first line of the band
  int band_channel = 0;
  int pass_line = 0, nozzle = 0, pass_open = 0;
  // i320 sweep state
  int sweep_black_only = 0, sweep_colour = 0, sweep_first = 0, sweep_last = 0, sweep_direction = 0;
  int sweep_blocks = 0, sweep_block = 0;
  int small_drop = 0, black_heads = 0, colour_heads = 0, p10_black_only = 0;

  decoder(const std::string &d, const options &o) : s(d), opt(o) {}
  const uint8_t *at(size_t k) const { return reinterpret_cast<const uint8_t *>(s.data()) + k; }
  bool have(size_t n) const { return i + n <= s.size(); }
  // Opens a page lazily, on the first command that needs one, and puts the line position back to
  // the top. A form feed therefore creates no page by itself.
  page &current() {
    if (!pg) {
      res.pages.emplace_back();
      pg = &res.pages.back();
      y = 0, band_channel = 0;
      pass_line = opt.weave.start, nozzle = 0, pass_open = 0;
    }
    return *pg;
  }
  // A letter absent from the table gets a default letter_format rather than an error.
  letter_format format_of(uint8_t letter) const {
    auto f = opt.formats.find(letter);
    return f == opt.formats.end() ? letter_format{} : f->second;
  }
  // Blank lines return before the channel is looked up, so an empty line creates neither a channel
  // nor a line entry.
  void put_line(uint8_t letter, int line, const std::vector<uint8_t> &raw) {
    const letter_format f = format_of(letter);
    if (f.bits == 1 && !f.packing) {  // the line is its one plane
      bool any = false;
      for (uint8_t b : raw) any = any || b;
      if (!any) return;
      channel &c = current().channels[letter];
      c.bits = 1;
      auto &planes = c.lines[line];
      if (planes.empty()) planes.resize(1);
      auto &p = planes[0];
      if (p.size() < raw.size()) p.resize(raw.size(), 0);
      // OR rather than assignment, because another pass may already have put dots on this line.
      for (size_t k = 0; k < raw.size(); ++k) p[k] |= raw[k];
      return;
    }
    std::vector<uint8_t> values = f.packing ? unpack_pixels(raw, f.packing) : split_pixels(raw, f.bits);
    bool any = false;
    for (uint8_t v : values) any = any || v;
    if (!any) return;
    store_pixels(current().channels[letter], line, values, f.bits);
  }
  // Returns false so that callers can write return fail(...). The reported offset is wherever i
  // stands, which for sweep and band data is the start of the block, not the byte inside it.
  bool fail(const std::string &why) {
    res.error = why + " at byte " + std::to_string(i);
    return false;
  }

  bool esc_paren() {
    if (!have(5)) return fail("truncated command");
    const uint8_t c = *at(i + 2);
    if (c == 'N') {
      if (!have(8)) return fail("truncated ESC ( N");
      // This form has a 32-bit little-endian length that also counts the 'F' after it. Length
      // bytes 02 01 00 00 give 258, so the band itself is 257 bytes.
      uint32_t n = *at(i + 3) | (*at(i + 4) << 8u) | (*at(i + 5) << 16u) | (static_cast<uint32_t>(*at(i + 6)) << 24u);
      if (*at(i + 7) != 'F' || n < 1) return fail("bad ESC ( N");
      i += 8;
      return band(n - 1);
    }
    // The other commands share a five-byte header: ESC, '(', the letter and a 16-bit little-endian
    // length. From here i stands on the first parameter byte.
    const uint32_t n = le16(at(i + 3));
    i += 5;
    // band() does its own length check, and band data is not copied into P.commands.
    if (c == 'F') return band(n);
    if (!have(n)) return fail("truncated parameters");
    const uint8_t *p = at(i);
    // Must come before current(), which would otherwise open a new page just for this command.
    if (!pg && c == 'b' && n == 1 && p[0] == 0) {  // compression off after the form feed
      i += n;
      return true;
    }
    page &P = current();
    // Parameters are kept even for letters that nothing below interprets.
    P.commands[c].push_back(std::string(reinterpret_cast<const char *>(p), n));
    if (c == 'z' && opt.i320_sweeps) {
      // With zero_byte set, head is 3, the letter is p[4] and the data starts at p[5]; without it,
      // each sits one byte earlier.
      const size_t head = 2 + static_cast<size_t>(opt.sweep.zero_byte);
      if (n < head + 2) return fail("short ESC ( z");
      const uint8_t letter = p[head + 1];
      const uint8_t *data = p + head + 2;
      const size_t dn = n - head - 2;
      if (!z_command(P, letter, data, dn)) return false;
      i += n;
      return true;
    }
    if (c == 'A') {
      if (n < 1) return fail("empty ESC ( A");
      std::vector<uint8_t> raw;
      // The first parameter is the channel letter and the rest is packed data. End marks are
      // skipped here, since the length already bounds the line.
      if (n > 1 && unpack_bits(p + 1, n - 1, raw, false) < 0) return fail("bad line data");
      i += n;
      // The carriage return lies outside the counted length, so it is checked and consumed
      // separately.
      if (!have(1) || *at(i) != 0x0D) return fail("line without carriage return");
      ++i;
      int line = y;
      if (opt.s200_weave) {
        const uint8_t l = p[0];
        int off = l == 'K' ? opt.weave.o0 : l == 'D' ? opt.weave.offset[0] : l == 'Y' ? opt.weave.offset[1]
                  : l == 'M' ? opt.weave.offset[2] : opt.weave.offset[3];
        // At 1440 dpi the step is 4 and pass_line starts at -640, so 'Y' nozzle 3 lands on line
        // -640 + 4 * (0 + 3) = -628.
        line = pass_line + opt.weave.step * (off + nozzle);
        // 'D' has its own nozzle offset, but its dots join the 'K' channel.
        put_line(l == 'D' ? 'K' : l, line, raw);
      } else {
        put_line(p[0], line, raw);
      }
      return true;
    }
    if (c == 'e') {
      if (n == 2) {
        // In weave mode this form moves to the next nozzle whatever its count. Otherwise the count
        // is in bands once a band height is set, so 3 with height 8 adds 24 lines, and in single
        // lines before that.
        if (opt.s200_weave) ++nozzle;
        else if (P.band_height) y += static_cast<int>(be16(p)) * P.band_height;
        else y += static_cast<int>(be16(p));
      } else if (n == 4 && opt.s200_weave) {
        // Multiplying before dividing keeps the fraction: at 360 dpi a feed of 10 gives 10 * 360 /
        // 720 = 5 lines, whereas 360 / 720 alone would be 0.
        pass_line += static_cast<int>(be16(p + 2)) * opt.weave.feed_num / opt.weave.feed_den;
      } else {
        return fail("unknown ESC ( e form");
      }
    } else if (c == 'r' && opt.s200_weave && n == 3) {
      // A new pass starts again at the first nozzle; pass_line moves through the feed form of ESC
      // ( e instead.
      nozzle = 0;
      ++P.passes;
    } else if (c == 'J' && n >= 1) {
      P.band_height = p[0];
    } else if (c == 'L') {
      // The order of these letters is the order in which band() expects the channels of each band.
      P.band_letters.assign(reinterpret_cast<const char *>(p), n);
    }
    i += n;
    return true;
  }

  // a dot of nozzle k of head h at sweep column col
  void sweep_dot(int h, int k, int col) {
    // Both sweep decoders end here. The line comes from the pass position and the nozzle, the
    // column from the sweep plus an offset that depends on the head and on whether the nozzle is
    // odd or even.
    const weave_geometry &g = opt.weave;
    const int off = sweep_black_only ? g.o0 : g.offset[h];
    const int line = pass_line + g.step * (off + k);
    const int x = col + opt.sweep.offset[h][k & 1];
    // Offsets can push a dot left of column 0, where the byte index and shift below would be
    // negative, so it is dropped.
    if (x < 0) return;
    static const uint8_t letters[4] = {'K', 'Y', 'M', 'C'};
    channel &c = current().channels[letters[h]];
    c.bits = 1;
    auto &planes = c.lines[line];
    if (planes.empty()) planes.resize(1);
    auto &pl = planes[0];
    if (pl.size() <= static_cast<size_t>(x / 8)) pl.resize(static_cast<size_t>(x / 8) + 1, 0);
    pl[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }

  // one 's' block of the ip1500 family: 16 columns a step, per nozzle 16 bits
  bool block_sweep(const uint8_t *d, size_t n) {
    const weave_geometry &g = opt.weave;
    const int ip2200 = opt.sweep.ip2200;
    // the ip1500 says black-only in the colour byte, the ip2200 in its black 'p' values
    sweep_black_only = ip2200 ? !sweep_colour && p10_black_only : !sweep_colour;
    const int count = sweep_black_only ? g.n0 : g.nc;
    const int a = sweep_first, e = sweep_last;
    // Blocks carry no number of their own; they are counted from the last 'o' set-up, which resets
    // sweep_block.
    const int k = sweep_block++;
    const int x = sweep_direction ? e - 128 * k : a + 128 * k;
    // The last block takes what remains of the sweep. With a = 0, e = 299 and 3 blocks it is 299 -
    // 384 + 129 = 44 columns, that is 300 - 2 * 128.
    const int width = k == sweep_blocks - 1 ? e - 128 * sweep_blocks - a + 129 : 128;
    size_t at = 0;
    // Unpacks one strip and draws it. With p of 0 or 1 the strip holds just the even or odd
    // nozzles.
    auto strips = [&](int h, int p) -> bool {  // p = -1: every nozzle
      std::vector<uint8_t> raw;
      long used = unpack_bits(d + at, n - at, raw, true);
      // unpack_bits returns n when it meets no end mark, so a count reaching the end of the block
      // means the mark is absent. The count excludes the mark, hence the + 1 below.
      if (used < 0 || at + static_cast<size_t>(used) >= n) return fail("block strip without its end mark");
      at += static_cast<size_t>(used) + 1;
      if (!ip2200) {  // the ip1500's E2 00 before the end mark: 31 zero bytes
        if (raw.size() < 31) return fail("block strip without its padding");
        raw.resize(raw.size() - 31);
      }
      size_t r = 0;
      for (int c = 0; c < width; c += 16)
        for (int nz = p < 0 ? 0 : p; nz < count; nz += p < 0 ? 1 : 2) {
          if (r + 2 > raw.size()) return fail("block strip too short");
          const unsigned v = raw[r] << 8u | raw[r + 1];
          r += 2;
          const int col = sweep_direction ? x - c : x + c;
          for (int i = 0; i < 16; ++i) {
            // Bit 15 is the leftmost of the 16 columns in both directions: a leftward sweep starts
            // from bit 0 at col and ends with bit 15 at col - 15.
            const bool dot = sweep_direction ? (v >> i & 1) : (v >> (15 - i) & 1);
            if (dot) sweep_dot(h, nz, sweep_direction ? col - i : col + i);
          }
        }
      if (r != raw.size()) return fail("block strip too long");
      return true;
    };
    // Strips are requested with p = 1 first, so returning 1 - p means the even nozzles arrive
    // first. Colour strips of the ip1500 with small_drop set start with the odd ones.
    auto nozzle_parity = [&](int h, int p) {
      if (ip2200) return h == 0 ? 1 - p : p;
      if (h > 0 && small_drop) return p;
      return 1 - p;
    };
    if (ip2200) {
      // A colour block has one strip per head covering every nozzle; a black block has two strips,
      // split by nozzle parity.
      if (sweep_colour) {
        for (int h = 1; h <= 3; ++h)
          if (!strips(h, -1)) return false;
      } else {
        for (int p = 1; p >= 0; --p)
          if (!strips(0, nozzle_parity(0, p))) return false;
      }
    } else {
      // The 'p' commands since the set-up decide which heads are present. Black and colour
      // together give heads 3, 2, 1, 0; black alone gives 0; with neither, the loop does not run
      // and the block must be empty.
      const int h1 = black_heads ? 0 : 1, h2 = colour_heads ? 3 : 0;
      for (int h = h2; h >= h1; --h)
        for (int p = 1; p >= 0; --p)
          if (!strips(h, nozzle_parity(h, p))) return false;
    }
    if (at != n) return fail("block sweep length does not match its strips");
    return true;
  }

  bool z_command(page &P, uint8_t letter, const uint8_t *d, size_t n) {
    // The blocks16 branches are tested before the plain 'o' and 's' ones, so the later pair
    // handles printers without that option.
    const weave_geometry &g = opt.weave;
    if (letter == 'n') {
      if (n < 2) return fail("short feed");
      pass_line += static_cast<int>(le16(d)) * g.feed_num / g.feed_den;
    } else if (letter == 'o' && opt.sweep.blocks16) {
      if (n < 10) return fail("short sweep set-up");
      const int c0 = static_cast<int>(le16(d)), c1 = static_cast<int>(le16(d + 2));
      const int s = opt.sweep.origin;
      sweep_direction = c0 > c1;
      const int dpi300 = d[4] == 0;
      // Whatever the direction, sweep_first is the left edge and sweep_last the right one. With
      // origin 0 and d[4] nonzero, 100 to 500 gives 100 and 476, while 500 to 100 gives 84 and
      // 460.
      sweep_first = sweep_direction ? c1 - (dpi300 ? -4 : 16) + s : c0 + s;  // a
      sweep_last = sweep_direction ? c0 - (dpi300 ? 20 : 40) + s : c1 - 24 + s;  // e
      sweep_colour = d[5] == 1;
      sweep_blocks = d[8], sweep_block = 0;
      small_drop = d[9];
      // Cleared for each sweep, so the 'p' commands have to come between this set-up and its 's'
      // blocks.
      black_heads = colour_heads = 0;
      ++P.passes;
    } else if (letter == 'p' && opt.sweep.blocks16) {
      if (n >= 1) {
        if (d[0] == 0x10 || d[0] == 0x20) black_heads = 1, p10_black_only = n >= 3 && d[1] == 0 && d[2] == 0x0A;
        else colour_heads = 1;
      }
    } else if (letter == 's' && opt.sweep.blocks16) {
      return block_sweep(d, n);
    } else if (letter == 'o') {
      if (n < 9) return fail("short sweep set-up");
      const int a = static_cast<int>(le16(d)), b = static_cast<int>(le16(d + 2));
      sweep_colour = d[5] == 1;
      if (!sweep_colour) sweep_black_only = d[6] == 1;
      sweep_direction = a > b;
      // As above, the left edge goes first: a leftward sweep from 807 to 7 with origin 0 covers
      // columns 0 to 800.
      sweep_first = sweep_direction ? b - 7 + opt.sweep.origin : a + opt.sweep.origin;
      sweep_last = sweep_direction ? a - 7 + opt.sweep.origin : b + opt.sweep.origin;
      sweep_blocks = d[8], sweep_block = 0;
      ++P.passes;
    } else if (letter == 's') {
      const int count = sweep_black_only ? g.n0 : g.nc;
      // Bytes per column in one strip, which holds every second nozzle at one bit each: 320
      // nozzles need 160 bits, or 20 bytes.
      const size_t strip = static_cast<size_t>((count / 2 + 7) / 8);
      // Each block is 256 columns wide; leftward sweeps count down from the right edge.
      const int x = sweep_direction ? sweep_last - 256 * sweep_block : sweep_first + 256 * sweep_block;
      ++sweep_block;
      size_t k = 0;
      const int h_top = sweep_colour ? 3 : 0, h_low = sweep_colour ? 1 : 0;
      for (int h = h_top; h >= h_low; --h) {
        for (int parity = 1; parity >= 0; --parity) {
          std::vector<uint8_t> raw;
          long used = unpack_bits(d + k, n - k, raw, true);
          if (used < 0 || k + static_cast<size_t>(used) >= n) return fail("sweep strip without its end mark");
          k += static_cast<size_t>(used) + 1;
          if (raw.size() != strip * 256) return fail("sweep strip of the wrong size");
          for (int c = 0; c < 256; ++c) {
            const int col = sweep_direction ? x - c : x + c;
            // Data runs column by column with the lowest bit first. For the odd strip, j = 10 is
            // bit 2 of byte 1 and stands for nozzle 21.
            for (int j = 0; 2 * j + parity < count; ++j)
              if (raw[static_cast<size_t>(c) * strip + static_cast<size_t>(j / 8)] >> (j % 8) & 1) sweep_dot(h, 2 * j + parity, col);
          }
        }
      }
      if (k != n) return fail("sweep block length does not match its strips");
    }
    return true;
  }

  bool band(uint32_t n) {
    // Reads one channel of the band, one packed line after another. The position i stays at the
    // start until the whole band has been accepted.
    page &P = current();
    if (!have(n)) return fail("truncated band");
    // Checked before the letter lookup below, which would have nothing to index without a letter
    // list.
    if (P.band_height <= 0 || P.band_letters.empty()) return fail("band without ESC ( J and ESC ( L");
    const uint8_t letter = static_cast<uint8_t>(P.band_letters[static_cast<size_t>(band_channel)]);
    size_t k = i;
    const size_t end = i + n;
    for (int j = 0; j < P.band_height; ++j) {
      if (opt.line_prefix) {
        if (k >= end || *at(k) != 0) return fail("band line without its 00 byte");
        ++k;
      }
      std::vector<uint8_t> raw;
      // Each line has its own end mark, which shows where the next one begins, as packed lines
      // vary in length.
      long used = unpack_bits(at(k), end - k, raw, true);
      if (used < 0 || k + static_cast<size_t>(used) >= end || *at(k + static_cast<size_t>(used)) != 0x80)
        return fail("band line without its end mark");
      k += static_cast<size_t>(used) + 1;
      put_line(letter, y + j, raw);
    }
    if (k != end) return fail("band length does not match its lines");
    i = end;
    // The channels of a band share the same y, so it advances only after the last letter has been
    // read.
    if (++band_channel == static_cast<int>(P.band_letters.size())) {
      band_channel = 0;
      y += P.band_height;
    }
    return true;
  }

  bool run() {
    while (i < s.size() && s[i] == 0 && res.pages.empty() && res.bjl_blocks.empty()) ++i, ++res.leading_zeros;
    // Each pass starts on a command boundary, and each branch must leave i just past what it
    // consumed.
    while (i < s.size()) {
      const uint8_t b = *at(i);
      if (b == 0x1B && have(2) && s[i + 1] == '(') {
        if (!esc_paren()) return false;
      } else if (b == 0x1B && have(2) && s[i + 1] == '@') {
        // A reset is counted but changes no decoder state.
        i += 2, ++res.resets;
      } else if (b == 0x1B && have(7) && s[i + 1] == '[' && s[i + 2] == 'K') {
        const uint32_t n = le16(at(i + 3));
        if (!have(5 + n)) return fail("truncated ESC [ K");
        const std::string params = s.substr(i + 5, n);
        i += 5 + n;
        // The explicit length 2 is needed because the first character is a zero byte, which would
        // otherwise end the literal. Other parameter values are skipped over.
        if (params == std::string("\0\x1f", 2)) {
          static const char start[] = "BJLSTART\n", stop[] = "BJLEND\n";
          if (s.compare(i, 9, start) != 0) return fail("BJL block without BJLSTART");
          size_t e = s.find(stop, i + 9);
          if (e == std::string::npos) return fail("BJL block without BJLEND");
          // Keeps the text between the markers; 9 and the 7 below are the marker lengths, newline
          // included.
          res.bjl_blocks.push_back(s.substr(i + 9, e - i - 9));
          i = e + 7;
        }
      } else if (b == '<' && s.compare(i, 5, "<?xml") == 0) {
        size_t e = s.find("</cmd>", i);
        if (e == std::string::npos) return fail("XML document without its end");
        res.xml_documents.push_back(s.substr(i, e + 6 - i));
        i = e + 6;
      } else if (b == 0x0C) {
        ++i;
        // Ends the page without opening another, so a form feed at the end of the stream adds no
        // empty page.
        pg = nullptr;
      } else {
        // Without a known command there is no length to skip by, so decoding stops here.
        return fail("unknown byte");
      }
    }
    return true;
  }
};

}  // namespace

// Appends to out and returns the number of input bytes used, or -1 if a run is cut off by the end
// of the input. With until_end_mark the result is the index of the 0x80 byte, or n if there is
// none.
long unpack_bits(const uint8_t *in, size_t n, std::vector<uint8_t> &out, bool until_end_mark) {
  size_t k = 0;
  while (k < n) {
    const uint8_t h = in[k];
    if (h == 0x80) {
      if (until_end_mark) return static_cast<long>(k);
      ++k;
      continue;
    }
    if (h < 0x80) {
      // Headers below 0x80 announce h + 1 literal bytes, so 0x00 copies one.
      const size_t c = h + 1u;
      if (k + 1 + c > n) return -1;
      out.insert(out.end(), in + k + 1, in + k + 1 + c);
      k += 1 + c;
    } else {
      if (k + 2 > n) return -1;
      // Headers above 0x80 repeat the next byte 257 - h times: 0xE2 gives 31 copies, 0xFF gives
      // two.
      out.insert(out.end(), 257u - h, in[k + 1]);
      k += 2;
    }
  }
  return until_end_mark ? static_cast<long>(n) : static_cast<long>(k);
}

std::vector<uint8_t> unpack_pixels(const std::vector<uint8_t> &packed, int packing) {
  std::vector<uint8_t> v;
  for (uint8_t b : packed) {
    if (packing == 2) {
      // Five base-3 digits per byte, most significant first, which is why the array is filled from
      // its end. Byte 100 gives 1, 0, 2, 0, 1.
      int d[5];
      int x = b;
      for (int k = 4; k >= 0; --k) d[k] = x % 3, x /= 3;
      v.insert(v.end(), d, d + 5);
    } else if (packing == 3) {
      // Three pixels: the low five bits give base-3 digits, and each of the top three bits adds 3
      // to its own pixel. For 0xAE the digits of 14 are 1, 1, 2 and the result is 4, 1, 5.
      int low = b & 0x1F;
      v.push_back(static_cast<uint8_t>((b >> 7 & 1) * 3 + low / 9));
      v.push_back(static_cast<uint8_t>((b >> 6 & 1) * 3 + low / 3 % 3));
      v.push_back(static_cast<uint8_t>((b >> 5 & 1) * 3 + low % 3));
    } else {
      // Two bits cannot hold a middle value of 4, so the upper ranges encode it: 0xCD gives 1, 4,
      // 5, while a plain byte such as 0x6D gives 3, 1, 5.
      if (b >= 0xC0) v.push_back(static_cast<uint8_t>((b - 0xC0) / 8)), v.push_back(4), v.push_back(static_cast<uint8_t>((b - 0xC0) % 8));
      else if (b >= 0xA0) v.push_back(4), v.push_back(4), v.push_back(static_cast<uint8_t>(b - 0xA0));
      else v.push_back(static_cast<uint8_t>(b / 32)), v.push_back(static_cast<uint8_t>(b % 32 / 8)), v.push_back(static_cast<uint8_t>(b % 8));
    }
  }
  return v;
}

// Reverses store_pixels, packing the planes of a line into consecutive pixels of bits bits each. A
// line with no entry returns an empty vector, not a blank line.
std::vector<uint8_t> channel::chunky(int y, int pixels) const {
  auto it = lines.find(y);
  if (it == lines.end()) return {};
  std::vector<uint8_t> out((static_cast<size_t>(pixels) * static_cast<size_t>(bits) + 7) / 8, 0);
  if (bits == 1 && !it->second.empty()) {  // one plane is the line itself
    const auto &p = it->second[0];
    memcpy(out.data(), p.data(), p.size() < out.size() ? p.size() : out.size());
    // Clears bits beyond the requested width: for 10 pixels the mask is 0xC0, keeping two bits of
    // the last byte.
    if (pixels % 8) out.back() &= static_cast<uint8_t>(0xFF00 >> (pixels % 8));
    return out;
  }
  for (int x = 0; x < pixels; ++x) {
    int v = 0;
    for (int b = 0; b < bits && static_cast<size_t>(b) < it->second.size(); ++b) {
      const auto &p = it->second[static_cast<size_t>(b)];
      // Planes may be shorter than the requested width; pixels past their end read as 0.
      if (static_cast<size_t>(x / 8) < p.size() && (p[static_cast<size_t>(x / 8)] & (0x80 >> (x % 8)))) v |= 1 << b;
    }
    const size_t bit = static_cast<size_t>(x) * static_cast<size_t>(bits);
    out[bit / 8] |= static_cast<uint8_t>(v << (8 - bits - bit % 8));
  }
  return out;
}

options printer_options(const std::string &model, int y_dpi, int sweep_start, int x_dpi, int borderless) {
  // A model that matches no branch gets these defaults back unchanged.
  options o;
  weave_geometry &g = o.weave;
  if (model == "S200") {
    o.s200_weave = 1;
    g.n0 = 64, g.o0 = 96, g.nc = 24;
    g.offset[0] = 96, g.offset[1] = 0, g.offset[2] = 32, g.offset[3] = 64;
    g.step = y_dpi == 720 ? 2 : y_dpi == 1440 ? 4 : 1;
    g.start = -160 * g.step;
    g.feed_num = y_dpi, g.feed_den = 720;
  } else if (model == "ip1500" || model == "ip2200") {
    const int ip2200 = model == "ip2200";
    o.i320_sweeps = 1;
    o.sweep.blocks16 = 1, o.sweep.ip2200 = ip2200, o.sweep.zero_byte = !ip2200;
    if (borderless) g.n0 = 96, g.o0 = 0, g.nc = 96;
    else if (ip2200) g.n0 = 320, g.o0 = 80, g.nc = 192, g.offset[0] = 192;
    else g.n0 = 320, g.o0 = 0, g.nc = 128, g.offset[0] = 176, g.offset[1] = g.offset[2] = g.offset[3] = 16;
    // Lines between neighbouring nozzles: 2 at 1200 dpi, 4 at 2400, and 1 below 1200.
    g.step = y_dpi >= 1200 ? y_dpi / 600 : 1;
    const int window = borderless ? 96 : ip2200 ? 400 : 320;
    g.start = -window * g.step;
    // Feeds count in 1200ths, so a feed of 1200 moves y_dpi lines.
    g.feed_num = y_dpi, g.feed_den = 1200;
    o.sweep.origin = sweep_start;
    const int ip1500_offsets[4] = {0, 208, 240, 272}, ip2200_offsets[4] = {0, -816, -848, -880};
    for (int h = 0; h < 4; ++h)
      for (int p = 0; p < 2; ++p) {
        const int v = ip2200 ? ip2200_offsets[h] : ip1500_offsets[h];
        // Offsets are listed for the finer column spacing and halved at 300 dpi, so -816 becomes
        // -408.
        o.sweep.offset[h][p] = x_dpi == 300 ? v / 2 : v;
      }
  } else if (model == "i320") {
    o.i320_sweeps = 1;
    g.n0 = 320, g.o0 = 0, g.nc = 128;
    g.offset[0] = 176, g.offset[1] = g.offset[2] = g.offset[3] = 16;
    g.step = y_dpi >= 1200 ? y_dpi / 600 : 1;
    g.start = -320 * g.step;
    g.feed_num = y_dpi, g.feed_den = 1200;
    o.sweep.origin = sweep_start;
    // Unlike the models above, odd and even nozzles of a head have different column offsets,
    // indexed as [head][parity].
    const int offsets[4][2] = {{8, 0}, {247, 241}, {279, 274}, {214, 209}};
    for (int h = 0; h < 4; ++h)
      for (int p = 0; p < 2; ++p) o.sweep.offset[h][p] = x_dpi == 300 ? offsets[h][p] / 2 : offsets[h][p];
  }
  return o;
}

result decode(const std::string &data, const options &opt) {
  // The return value of run() is not needed, because a failure leaves its message in res.error.
  // Pages decoded before the failure are still returned.
  decoder d(data, opt);
  d.run();
  return d.res;
}

}  // namespace canondec

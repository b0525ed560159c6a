// A plain conversion of RGB or CMYK pixels into the inks of the page's channels, with
// the line info and the white/black/left-neighbour/cache shortcuts of color_class, for
// tests of the line intake whose description has no colour-match grid; and the
// factories of the print access's services.
// RGB: c, m, y = 255 - r, g, b; black = their minimum, taken out of the three; a light
// ink shares its dark ink's amount (light carries the lower half, dark the upper half).
#include <cstring>
#include <initializer_list>
#include <new>

#include "core/os/core.h"
#include "core/raster/pdrive_services.h"

namespace {

// Turns lines of 4-byte or 8-byte pixels into 16-bit ink amounts, interleaved by channel, and
// notes for each line where its ink starts and how far it runs. begin_page sets the ink layout and
// allocates the buffers that the line calls need; convert does the pixel work, and scale_up
// repeats its results for a wider line. Returned lines and line info point into the object and
// last only until a later call overwrites them. The factories at the end hand out a replacement
// when one was set, else the default.
const int kCacheSlots = 4999;
const int kWhite = 3, kBlack = 4, kCyan = 5, kMagenta = 6, kYellow = 7, kLightCyan = 8, kLightMagenta = 9;

class pdrive_basic_colour : public pdrive_colour {
 public:
  ~pdrive_basic_colour() override { end_page(); }

  // White and black are converted last because convert_color8 reads the colour mode, the channel
  // list and the light-ink flags set before. A channel count outside 1 to ACCESS_MAX_CHANNELS
  // gives -999; a failed allocation gives -4 with the buffers freed again.
  int begin_page(const matchtable *, uint32_t flags, const color_params *, channelcurves *, const channelinfo *info,
                 uint32_t, uint32_t cap) override {
    end_page();
    cmyk = (flags & 0x0F) == 1;
    channels = info ? info->numchannels : 4;
    if (channels < 1 || channels > ACCESS_MAX_CHANNELS) return -999;
    has_light_c = has_light_m = 0;
    for (int c = 0; c < channels; ++c) {
      // Without channel info the four channels get the codes 4 to 7: black, cyan, magenta, yellow.
      ink[c] = info ? info->channel[c].ink : static_cast<uint8_t>(kBlack + c);
      if (ink[c] == kLightCyan) has_light_c = 1;
      if (ink[c] == kLightMagenta) has_light_m = 1;
    }
    capacity = cap ? cap : 1;
    size_t bytes = static_cast<size_t>(capacity) * channels * 2;
    colour_buffer = static_cast<uint16_t *>(g_support->newmem(static_cast<uint32_t>(bytes), "pdrive_colour(colour)"));
    // Shrinking keeps its thinned source pixels here, up to 8 bytes each, so the buffer holds
    // capacity * 8 bytes even where a converted line is smaller.
    scaled_buffer = static_cast<uint16_t *>(
        g_support->newmem(static_cast<uint32_t>(static_cast<size_t>(capacity) * 8 > bytes ? capacity * 8 : bytes),
                          "pdrive_colour(scaled)"));
    cache_keys = static_cast<uint64_t *>(g_support->newmem(kCacheSlots * 8, "pdrive_colour(keys)"));
    cache_values =
        static_cast<uint16_t *>(g_support->newmem(kCacheSlots * static_cast<uint32_t>(channels) * 2, "pdrive_colour(values)"));
    if (!colour_buffer || !scaled_buffer || !cache_keys || !cache_values) {
      end_page();
      return -4;
    }
    for (int i = 0; i < kCacheSlots; ++i) cache_keys[i] = ~0ull;
    for (int i = 0; i < 4096; ++i) curve[i] = static_cast<uint16_t>((i * 32767 + 2047) / 4095);
    // CMYK pixels carry black in their first component; RGB pixels leave that one unused.
    if (cmyk) {
      convert_color8(0, 0, 0, 0, white);
      convert_color8(255, 0, 0, 0, black);
    } else {
      convert_color8(0, 255, 255, 255, white);
      convert_color8(0, 0, 0, 0, black);
    }
    return 0;
  }

  int get_num_channels() const override { return channels; }

  // In RGB, 200, 100, 50 gives c, m, y = 55, 155, 205; black takes 55 and leaves 0, 100, 150,
  // while white gets the largest, 205. The outputs are scaled so that 255 becomes 32767 and 100
  // becomes 12850.
  void convert_color8(int a, int b, int c, int d, uint16_t *out) override {
    a = a < 0 ? 255 : a > 255 ? 255 : a;  // -1 asks for the strongest value
    b = b < 0 ? 0 : b > 255 ? 255 : b;
    c = c < 0 ? 0 : c > 255 ? 255 : c;
    d = d < 0 ? 0 : d > 255 ? 255 : d;
    int k, cy, mg, ye, white;
    if (cmyk) {
      k = a, cy = b, mg = c, ye = d;
      white = k > cy ? k : cy;
      white = white > mg ? white : mg;
      white = white > ye ? white : ye;
    } else {
      cy = 255 - b, mg = 255 - c, ye = 255 - d;
      k = cy < mg ? cy : mg;
      if (ye < k) k = ye;
      white = cy > mg ? cy : mg;  // the white under-base follows the coverage
      if (ye > white) white = ye;
      cy -= k, mg -= k, ye -= k;
    }
    for (int ch = 0; ch < channels; ++ch) {
      int v;
      switch (ink[ch]) {
        case kWhite: v = white; break;
        case kBlack: v = k; break;
        case kCyan: v = has_light_c ? dark_part(cy) : cy; break;
        case kMagenta: v = has_light_m ? dark_part(mg) : mg; break;
        case kYellow: v = ye; break;
        case kLightCyan: v = light_part(cy); break;
        case kLightMagenta: v = light_part(mg); break;
        default: v = k; break;
      }
      out[ch] = static_cast<uint16_t>((v * 32767 + 127) / 255);
    }
  }

  const uint16_t *get_ink_curve(int) const override { return curve; }

  // Pixels beyond the page's capacity are dropped without an error. last_count remembers how many
  // lie in colour_buffer, for a later scale_line.
  uint16_t *convert_line(const void *pixels, uint32_t count, int sixteen) override {
    if (!colour_buffer) return nullptr;
    if (count > capacity) count = capacity;
    convert(pixels, count, sixteen, colour_buffer);
    last_count = count;
    return colour_buffer;
  }

  // repeat has one entry for each source pixel: a negative one drops it, 0 keeps it once, 2 gives
  // three copies. A line to be widened is converted first and then repeated; one to be narrowed is
  // thinned first, so that dropped pixels cost no conversion.
  uint16_t *convert_line_scaled(const void *pixels, uint32_t count, uint32_t w, const int16_t *repeat,
                                int sixteen) override {
    if (!colour_buffer) return nullptr;
    if (w > capacity) w = capacity;
    if (count < w) {
      convert(pixels, count, sixteen, colour_buffer);
      last_count = count;
      scale_up(count, w, repeat);
      // Moves the ink range to destination dots, with the start rounded down and the end rounded
      // up: from 100 pixels to 250 dots, start 3 and length 1 become dots 7 to 9.
      uint32_t s = static_cast<uint32_t>(static_cast<uint64_t>(w) * info.start / count);
      uint32_t e = static_cast<uint32_t>((static_cast<uint64_t>(w) * (info.start + info.length) + count - 1) / count);
      info.start = s;
      info.length = e - s;
      return scaled_buffer;
    }
    if (count > w) {
      const size_t px = sixteen ? 8 : 4;
      const uint8_t *src = static_cast<const uint8_t *>(pixels);
      uint8_t *dst = reinterpret_cast<uint8_t *>(scaled_buffer);
      uint32_t n = 0;
      for (uint32_t i = 0; i < count && n < w; ++i)
        if (repeat[i] >= 0) memcpy(dst + px * n++, src + px * i, px);
      convert(dst, n, sixteen, colour_buffer);
      last_count = n;
      return colour_buffer;
    }
    return convert_line(pixels, count, sixteen);
  }

  // Stretches the line still in colour_buffer without converting it again; the line info is left
  // as it was.
  uint16_t *scale_line(uint32_t count, uint32_t w, const int16_t *repeat) override {
    if (!colour_buffer) return nullptr;
    if (count > last_count) count = last_count;
    if (w > capacity) w = capacity;
    scale_up(count, w, repeat);
    return scaled_buffer;
  }

  const pdrive_line_info *get_line_info() const override { return &info; }

  void count_bitmap_dots(const uint8_t *, uint32_t) override {}

  // begin_page and the destructor run this too. The nulls make a second call do nothing and let
  // the line calls return null until the next begin_page.
  void end_page() override {
    for (void **p : {reinterpret_cast<void **>(&colour_buffer), reinterpret_cast<void **>(&scaled_buffer),
                     reinterpret_cast<void **>(&cache_keys), reinterpret_cast<void **>(&cache_values)}) {
      if (*p) g_support->memfree(*p);
      *p = nullptr;
    }
  }

 private:
  // An amount of 64 prints as light 128 and dark 0; 200 prints as light 110 and dark 144. The
  // light ink peaks at 128, where 256 is cut to 255, and fades as the dark one takes over.
  static int dark_part(int v) { return v > 128 ? (v - 128) * 2 : 0; }
  static int light_part(int v) { return v <= 128 ? v * 2 > 255 ? 255 : v * 2 : (255 - v) * 2; }

  void scale_up(uint32_t count, uint32_t w, const int16_t *repeat) {
    uint32_t n = 0;
    const size_t c = static_cast<size_t>(channels);
    for (uint32_t i = 0; i < count; ++i)
      for (int r = repeat[i]; r >= 0 && n < w; --r, ++n) memcpy(scaled_buffer + n * c, colour_buffer + i * c, c * 2);
    // Dots the table leaves unfilled become white, so that nothing of an older line shows there.
    for (; n < w; ++n) memcpy(scaled_buffer + n * c, white, c * 2);
  }

  // Packs each pixel into one key, first component lowest, and tries the cheapest source of its
  // inks first, with convert_color8 as the last resort. The RGB masks clear the unused component,
  // so that values there do not split equal colours.
  void convert(const void *pixels, uint32_t count, int sixteen, uint16_t *out) {
    const size_t c = static_cast<size_t>(channels);
    uint64_t mask, white_key, black_key;
    if (sixteen) {
      mask = cmyk ? ~0ull : ~0xFFFFull;
      white_key = cmyk ? 0 : 0xFFFFFFFFFFFF0000ull;
      black_key = cmyk ? 0xFFFFull : 0;
    } else {
      mask = cmyk ? 0xFFFFFFFFull : 0xFFFFFF00ull;
      white_key = cmyk ? 0 : 0xFFFFFF00ull;
      black_key = cmyk ? 0xFFull : 0;
    }
    // leading counts the whites before the first ink. run stays 0 until then; afterwards it is 1
    // plus the whites since the last ink.
    int32_t whites = 0, blacks = 0, leading = 0, run = 0;
    uint64_t previous = ~0ull;
    const uint16_t *previous_result = white;
    const uint8_t *p8 = static_cast<const uint8_t *>(pixels);
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t key;
      if (sixteen) {
        uint16_t v[4];
        memcpy(v, p8 + 8 * static_cast<size_t>(i), 8);
        key = v[0] | static_cast<uint64_t>(v[1]) << 16 | static_cast<uint64_t>(v[2]) << 32 |
              static_cast<uint64_t>(v[3]) << 48;
      } else {
        const uint8_t *q = p8 + 4 * static_cast<size_t>(i);
        key = q[0] | static_cast<uint64_t>(q[1]) << 8 | static_cast<uint64_t>(q[2]) << 16 |
              static_cast<uint64_t>(q[3]) << 24;
      }
      uint64_t k = key & mask;
      const uint16_t *result;
      if (k == white_key) {
        ++whites;
        if (run == 0) ++leading;
        else ++run;
        result = white;
      } else {
        run = 1;
        if (k == black_key) {
          ++blacks;
          result = black;
        } else if (k == previous) {
          result = previous_result;
        } else {
          // A key has just one possible slot, and another colour that falls on it replaces the
          // older entry.
          uint32_t slot = static_cast<uint32_t>(k % kCacheSlots);
          uint16_t *values = cache_values + slot * c;
          if (cache_keys[slot] != k) {
            cache_keys[slot] = k;
            // Only the high byte of each 16-bit component is converted, although the key keeps all
            // the bits.
            if (sixteen)
              convert_color8(static_cast<int>((key & 0xFFFF) >> 8), static_cast<int>((key >> 24) & 0xFF),
                             static_cast<int>((key >> 40) & 0xFF), static_cast<int>((key >> 56) & 0xFF), values);
            else
              convert_color8(static_cast<int>(key & 0xFF), static_cast<int>((key >> 8) & 0xFF),
                             static_cast<int>((key >> 16) & 0xFF), static_cast<int>((key >> 24) & 0xFF), values);
          }
          result = values;
        }
      }
      previous = k;
      previous_result = result;
      memcpy(out + i * c, result, c * 2);
    }
    // Ten pixels of 2 white, 5 inked and 3 white give leading 2 and run 4, so the length is 10 - 2
    // - 4 + 1 = 5. For a line without ink, run becomes 1 here and the length 0.
    if (run == 0) run = 1;
    info.length = static_cast<uint32_t>(static_cast<int32_t>(count) - leading - run + 1);
    if (static_cast<int32_t>(info.length) < 0) info.length = 0;
    info.start = info.length ? static_cast<uint32_t>(leading) : 0;
    info.all_white = static_cast<int32_t>(count) == whites;
    info.white_or_black = static_cast<int32_t>(count) == whites + blacks;
  }

  int cmyk = 0;
  int channels = 4;
  int has_light_c = 0, has_light_m = 0;
  uint8_t ink[ACCESS_MAX_CHANNELS] = {};
  uint32_t capacity = 0;
  uint32_t last_count = 0;
  uint16_t *colour_buffer = nullptr;
  uint16_t *scaled_buffer = nullptr;
  // The arrays run in parallel: the key of slot n is at n, its inks start at n * channels.
  // begin_page starts both anew, since the inks depend on the channel layout.
  uint64_t *cache_keys = nullptr;
  uint16_t *cache_values = nullptr;
  uint16_t white[ACCESS_MAX_CHANNELS] = {};
  uint16_t black[ACCESS_MAX_CHANNELS] = {};
  uint16_t curve[4096] = {};
  pdrive_line_info info = {};
};

// Null selects the default, so setting null again restores it.
pdrive_description_factory g_description_factory = nullptr;
pdrive_colour_factory g_colour_factory = nullptr;

}  // namespace

void pdrive_set_description_factory(pdrive_description_factory factory) { g_description_factory = factory; }
void pdrive_set_colour_factory(pdrive_colour_factory factory) { g_colour_factory = factory; }

pdrive_description *pdrive_new_description() {
  return g_description_factory ? g_description_factory() : pdrive_new_qvfile_description();
}

pdrive_colour *pdrive_new_colour() { return g_colour_factory ? g_colour_factory() : pdrive_new_table_colour(); }

// Returns null when memory runs out; the page buffers come only with begin_page.
pdrive_colour *pdrive_new_basic_colour() { return new (std::nothrow) pdrive_basic_colour(); }

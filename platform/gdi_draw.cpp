// GDI objects (bitmaps, brushes, pens), memory device contexts that draw into a selected
// bitmap, the few drawing calls owner-drawn controls make, and bitmaps loaded from BMP
// files or from a module's bitmap resources.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace platform {
// The return value is a bare pointer with no length, so LoadImageW has to take the size of a
// bitmap from the BMP file header it points at.
const void *module_resource(HINSTANCE module, const char *prefix, unsigned id);
}

// One struct serves all three kinds; width, height and pixels matter for bitmaps, colour for
// brushes and pens. Handles are plain pointers to it, registered by add() and checked by
// object_of() before use. The kind must stay the first member, because objects are made with brace
// initialisation that names only the kind.
struct platform_gdiobj {
  enum kind_t { bitmap, brush, pen } kind;
  // Stock objects are shared by all callers and cached in stock(), so DeleteObject refuses them.
  bool stock = false;
  COLORREF colour = 0;
  // Brushes use this too: PS_NULL marks the null brush, which draw_shape takes to mean no filling.
  int pen_style = PS_SOLID;
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB, rows from the top
  // DeleteObject refuses an object while this is above zero, which keeps the raw pointers in each
  // memory_dc valid. Whoever changes a DC's slot for good must adjust the count.
  int selections = 0;            // DCs it is selected into
};

namespace {

constexpr uint32_t k_memory_dc_magic = 0x4D444331;  // "MDC1"
// Limiting both sides also bounds the arithmetic: 8192 x 8192 pixels of 4 bytes is 256 MB, and the
// stride and index sums in decode_bmp stay small.
constexpr int k_max_side = 8192;

// The drawing state behind an HDC. The three slots are filled when it is created and SelectObject
// only swaps one object for another, so drawing code finds something in each.
struct memory_dc {
  uint32_t magic = k_memory_dc_magic;
  HGDIOBJ bitmap = nullptr, brush = nullptr, pen = nullptr;
  HGDIOBJ own = nullptr;  // the one-pixel bitmap it starts with
};

// Guards both registries, the objects in them and the DCs. It is not recursive: the helpers in
// this namespace expect it to be held already, and the public functions take it once. Calling one
// public function from another under the lock would deadlock.
std::mutex g_mutex;
// Allocated once and never destroyed, so handles can still be looked up while static objects are
// being torn down at exit.
std::set<HGDIOBJ> &objects() {
  static auto *s = new std::set<HGDIOBJ>;
  return *s;
}
std::set<memory_dc *> &dcs() {
  static auto *s = new std::set<memory_dc *>;
  return *s;
}

// Looks the pointer up by value before anybody dereferences it, so a stale or made-up handle gives
// nullptr instead of a read of freed memory.
HGDIOBJ object_of(HGDIOBJ o) { return o && objects().count(o) ? o : nullptr; }
// Membership is tested before the magic is read, as the pointer may lead anywhere until the set
// confirms it.
memory_dc *dc_of(HDC dc) {
  auto *m = reinterpret_cast<memory_dc *>(dc);
  return m && dcs().count(m) && m->magic == k_memory_dc_magic ? m : nullptr;
}

HGDIOBJ add(platform_gdiobj *o) {
  objects().insert(o);
  return o;
}

// Builds each stock object on first use and returns the same pointer from then on. Numbers without
// a case, such as the grey brushes, give nullptr and leave the table slot empty.
HGDIOBJ stock(int which) {
  static HGDIOBJ table[9] = {};
  if (which < 0 || which > 8) return nullptr;
  if (!table[which]) {
    platform_gdiobj *o = nullptr;
    switch (which) {
      case WHITE_BRUSH: o = new platform_gdiobj{platform_gdiobj::brush}; o->colour = RGB(255, 255, 255); break;
      case BLACK_BRUSH: o = new platform_gdiobj{platform_gdiobj::brush}; o->colour = RGB(0, 0, 0); break;
      case NULL_BRUSH: o = new platform_gdiobj{platform_gdiobj::brush}; o->pen_style = PS_NULL; break;
      case WHITE_PEN: o = new platform_gdiobj{platform_gdiobj::pen}; o->colour = RGB(255, 255, 255); break;
      case BLACK_PEN: o = new platform_gdiobj{platform_gdiobj::pen}; o->colour = RGB(0, 0, 0); break;
      case NULL_PEN: o = new platform_gdiobj{platform_gdiobj::pen}; o->pen_style = PS_NULL; break;
      default: return nullptr;
    }
    o->stock = true;
    table[which] = add(o);
  }
  return table[which];
}

// COLORREF keeps red in the low byte, while the pixels keep it in the high one: RGB(255, 0, 0) is
// 0x0000FF and becomes 0xFF0000.
uint32_t pixel_of(COLORREF c) {
  return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}

// Returns nullptr for a side of zero, a negative side or one above k_max_side. The product is
// taken in size_t so that it is not computed in int.
HBITMAP new_bitmap(int width, int height, uint32_t fill) {
  if (width <= 0 || height <= 0 || width > k_max_side || height > k_max_side) return nullptr;
  auto *o = new platform_gdiobj{platform_gdiobj::bitmap};
  o->width = width;
  o->height = height;
  o->pixels.assign(static_cast<size_t>(width) * height, fill);
  return add(o);
}

// Is the pixel (x, y) inside the rounded rectangle [l, r) x [t, b) with corner ellipses of
// w by h?
bool inside(int x, int y, int l, int t, int r, int b, int w, int h) {
  if (x < l || x >= r || y < t || y >= b) return false;
  // The test is made at the pixel's centre against the nearest corner ellipse. With l = t = 0 and
  // w = h = 4 the radii are 2; pixel (0, 0) gives dx = dy = -0.75, a sum of 1.125, and is cut off.
  // Pixel (1, 0) gives 0.0625 + 0.5625 = 0.625 and stays.
  double rx = w / 2.0, ry = h / 2.0;
  // Without a corner size this is a plain rectangle, and returning here avoids dividing by zero
  // below.
  if (rx <= 0 || ry <= 0) return true;
  double cx = x + 0.5, cy = y + 0.5;
  // Between the corners ex equals cx, so dx is 0 and only the other axis counts.
  double ex = cx < l + rx ? l + rx : cx > r - rx ? r - rx : cx;
  double ey = cy < t + ry ? t + ry : cy > b - ry ? b - ry : cy;
  double dx = (cx - ex) / rx, dy = (cy - ey) / ry;
  return dx * dx + dy * dy <= 1.0;
}

// Paints every pixel of the shape that lies on the bitmap, with the pen on the border and the
// brush elsewhere. With outline false, or with a null pen, the border pixels get the brush as
// well.
void draw_shape(memory_dc *dc, int l, int t, int r, int b, int w, int h, bool outline) {
  platform_gdiobj *bm = dc->bitmap;
  if (!bm || bm->kind != platform_gdiobj::bitmap) return;
  // The corners may come in any order, but inside() needs l <= r and t <= b.
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  const platform_gdiobj *brush = dc->brush, *pen = dc->pen;
  bool fill = brush && brush->pen_style != PS_NULL;
  bool edge = outline && pen && pen->pen_style != PS_NULL;
  // Only the loop is clipped to the bitmap; inside() still gets the real corners. A shape starting
  // at x = -5 therefore shows no left border at x = 0, because its true edge lies outside.
  for (int y = t < 0 ? 0 : t; y < b && y < bm->height; ++y)
    for (int x = l < 0 ? 0 : l; x < r && x < bm->width; ++x) {
      if (!inside(x, y, l, t, r, b, w, h)) continue;
      // A pixel is border when one of its four direct neighbours is outside the shape. This
      // follows the rounded corners too, and gives a line one pixel thick.
      bool border = !inside(x - 1, y, l, t, r, b, w, h) || !inside(x + 1, y, l, t, r, b, w, h) ||
                    !inside(x, y - 1, l, t, r, b, w, h) || !inside(x, y + 1, l, t, r, b, w, h);
      uint32_t &p = bm->pixels[static_cast<size_t>(y) * bm->width + x];
      if (border && edge)
        p = pixel_of(pen->colour);
      else if (fill)
        p = pixel_of(brush->colour);
    }
}

// ---------------------------------------------------------------- BMP files

uint32_t le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Counts the zero bits below the mask's lowest set bit: 0xFF00 gives 8. A zero mask gives 0
// instead of looping for ever.
int shift_of(uint32_t mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

// Turns a whole BMP file in memory into a registered bitmap, or nullptr if it is malformed or of
// an unsupported form. Headers, palette and pixel area are each checked against size before they
// are read. The caller holds g_mutex, since new_bitmap registers the result.
HBITMAP decode_bmp(const uint8_t *data, size_t size, UINT flags) {
  if (size < 54 || data[0] != 'B' || data[1] != 'M') return nullptr;
  uint32_t offset = le32(data + 10), header = le32(data + 14);
  if (header < 40 || 14 + static_cast<size_t>(header) > size) return nullptr;
  int32_t width = static_cast<int32_t>(le32(data + 18)), height = static_cast<int32_t>(le32(data + 22));
  uint16_t planes = le16(data + 26), bits = le16(data + 28);
  uint32_t compression = le32(data + 30), colours = le32(data + 46);
  bool top_down = height < 0;
  // Negating INT32_MIN overflows, so it is turned away before the sign is dropped.
  if (height == INT32_MIN) return nullptr;
  if (top_down) height = -height;
  if (planes != 1 || width <= 0 || height <= 0 || width > k_max_side || height > k_max_side) return nullptr;
  if (!(bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32)) return nullptr;
  if (!(compression == 0 || (compression == 3 && bits == 32))) return nullptr;
  uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};
  if (compression == 3) {
    // the masks follow a 40-byte header, or stand in a longer one at the same place
    if (size < 66) return nullptr;
    for (int k = 0; k < 3; ++k) masks[k] = le32(data + 54 + 4 * k);
  }
  std::vector<uint32_t> palette;
  if (bits <= 8) {
    // A colour count of 0 means the full palette for the depth, for example 16 entries at 4 bits.
    size_t n = colours ? colours : (1u << bits);
    if (n > 256) return nullptr;
    size_t at = 14 + header;
    if (at + n * 4 > size) return nullptr;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t *q = data + at + i * 4;
      // Palette entries are stored blue, green, red and a spare byte.
      palette.push_back((static_cast<uint32_t>(q[2]) << 16) | (q[1] << 8) | q[0]);
    }
  }
  // Rows are padded to a multiple of 4 bytes. Five pixels of 24 bits are 120 bits; (120 + 31) / 32
  // = 4 words, so 16 bytes.
  size_t stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
  // Comparing with size - offset, after offset itself is checked, keeps the subtraction from
  // wrapping.
  if (offset > size || stride * static_cast<size_t>(height) > size - offset) return nullptr;
  // The leftmost pixel sits in the highest bits of its byte: at 4 bits pixel 0 is the upper half,
  // at 1 bit it is bit 7.
  auto index_at = [&](const uint8_t *row, int x) -> uint32_t {
    if (bits == 8) return row[x];
    if (bits == 4) return (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
    return (row[x / 8] >> (7 - x % 8)) & 1;
  };
  if (bits <= 8) {
    // the first pixel's colour stands for the background; the system's greys for the 3D colours
    const uint8_t *first = data + offset + (top_down ? 0 : stride * static_cast<size_t>(height - 1));
    uint32_t first_index = index_at(first, 0);
    if (flags & LR_LOADMAP3DCOLORS)
      for (auto &p : palette) {
        if (p == 0x808080) p = 0xA0A0A0;
        else if (p == 0xC0C0C0) p = 0xF0F0F0;
        else if (p == 0xDFDFDF) p = 0xE3E3E3;
      }
    // This comes after the grey mapping so that the background entry gets its final value whatever
    // it was before. Changing the palette entry recolours every pixel that uses it, not just the
    // first.
    if ((flags & LR_LOADTRANSPARENT) && first_index < palette.size())
      palette[first_index] = flags & LR_LOADMAP3DCOLORS ? 0xF0F0F0 : 0xFFFFFF;
  }
  HBITMAP b = new_bitmap(width, height, 0);
  if (!b) return nullptr;
  for (int y = 0; y < height; ++y) {
    const uint8_t *row = data + offset + stride * static_cast<size_t>(top_down ? y : height - 1 - y);
    uint32_t *out = b->pixels.data() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      uint32_t v;
      if (bits <= 8) {
        uint32_t i = index_at(row, x);
        // A palette may be shorter than the depth allows; indices past its end turn black.
        v = i < palette.size() ? palette[i] : 0;
      } else if (bits == 24) {
        v = (static_cast<uint32_t>(row[x * 3 + 2]) << 16) | (row[x * 3 + 1] << 8) | row[x * 3];
      } else {
        uint32_t raw = le32(row + x * 4);
        uint32_t c[3];
        for (int k = 0; k < 3; ++k) {
          uint32_t m = masks[k];
          uint32_t part = m ? (raw & m) >> shift_of(m) : 0;
          uint32_t top = m ? m >> shift_of(m) : 1;
          // Scales a channel of another width to 0..255. A 10-bit mask has top = 1023, so part
          // 1023 gives 255 and part 512 gives 512 * 255 / 1023 = 127. A zero mask leaves the
          // channel at 0.
          c[k] = top ? part * 255 / top : 0;
        }
        v = (c[0] << 16) | (c[1] << 8) | c[2];
      }
      out[x] = v;
    }
  }
  return b;
}

// Reads at most a little over 64 MB: the loop stops once the limit is passed, and the final size
// test then reports failure.
bool read_file(const std::string &path, std::vector<uint8_t> *out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buffer[65536];
  size_t n;
  out->clear();
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
    out->insert(out->end(), buffer, buffer + n);
    if (out->size() > (64u << 20)) break;
  }
  fclose(f);
  return out->size() <= (64u << 20);
}

}  // namespace

namespace platform {
// A memory DC is freed here; false when the DC is no memory DC.
bool delete_memory_dc(HDC dc) {
  std::lock_guard<std::mutex> lock(g_mutex);
  memory_dc *m = dc_of(dc);
  if (!m) return false;
  // The selections are released first, so that the count of the DC's own bitmap has dropped to 0
  // by the test below if it was still selected here.
  for (HGDIOBJ o : {m->bitmap, m->brush, m->pen})
    if (object_of(o)) --o->selections;
  // The starting bitmap may have been swapped out and deleted by the caller, or selected into
  // another DC, so it is freed only when it is still registered and unselected.
  if (object_of(m->own) && m->own->selections == 0) {
    objects().erase(m->own);
    delete m->own;
  }
  dcs().erase(m);
  m->magic = 0;
  delete m;
  return true;
}
}  // namespace platform

HBRUSH CreateSolidBrush(COLORREF colour) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto *o = new platform_gdiobj{platform_gdiobj::brush};
  o->colour = colour;
  return add(o);
}

HPEN CreatePen(int style, int width, COLORREF colour) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto *o = new platform_gdiobj{platform_gdiobj::pen};
  o->colour = colour;
  // Every style but PS_NULL is drawn as a solid line.
  o->pen_style = style == PS_NULL ? PS_NULL : PS_SOLID;
  o->width = width;
  return add(o);
}

HGDIOBJ GetStockObject(int object) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return stock(object);
}

// Returns FALSE and changes nothing for unknown handles, stock objects and objects still selected
// into a DC. Callers select the old object back first.
BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!object_of(object) || object->stock) return FALSE;
  if (object->selections > 0) return FALSE;
  objects().erase(object);
  delete object;
  return TRUE;
}

HDC CreateCompatibleDC(HDC) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto *m = new memory_dc;
  m->bitmap = m->own = new_bitmap(1, 1, 0);
  // The lock is already held here, so stock() is called directly instead of GetStockObject.
  m->brush = stock(WHITE_BRUSH);
  m->pen = stock(BLACK_PEN);
  for (HGDIOBJ o : {m->bitmap, m->brush, m->pen}) ++o->selections;
  dcs().insert(m);
  return reinterpret_cast<HDC>(m);
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return new_bitmap(width, height, 0);
}

// The object's kind picks the slot. The previous object is returned so that the caller can put it
// back; an unknown DC or object gives nullptr and leaves the state as it was.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  std::lock_guard<std::mutex> lock(g_mutex);
  memory_dc *m = dc_of(dc);
  if (!m || !object_of(object)) return nullptr;
  HGDIOBJ *slot = object->kind == platform_gdiobj::bitmap  ? &m->bitmap
                  : object->kind == platform_gdiobj::brush ? &m->brush
                                                            : &m->pen;
  HGDIOBJ old = *slot;
  // Selecting the object that is already in the slot lowers and raises the same count, so it ends
  // unchanged.
  if (old) --old->selections;
  *slot = object;
  ++object->selections;
  return old;
}

BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height) {
  std::lock_guard<std::mutex> lock(g_mutex);
  memory_dc *m = dc_of(dc);
  if (!m) return FALSE;
  draw_shape(m, left, top, right, bottom, width, height, true);
  return TRUE;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  std::lock_guard<std::mutex> lock(g_mutex);
  memory_dc *m = dc_of(dc);
  if (!m) return FALSE;
  draw_shape(m, left, top, right, bottom, 0, 0, true);
  return TRUE;
}

int FillRect(HDC dc, const RECT *rect, HBRUSH brush) {
  std::lock_guard<std::mutex> lock(g_mutex);
  memory_dc *m = dc_of(dc);
  if (!m || !rect || !object_of(brush) || brush->kind != platform_gdiobj::brush) return 0;
  HGDIOBJ saved = m->brush;
  // The brush is borrowed for this one call. The selection count needs no change because the lock
  // is held until the old brush is back.
  m->brush = brush;
  draw_shape(m, rect->left, rect->top, rect->right, rect->bottom, 0, 0, false);
  m->brush = saved;
  return 1;
}

int GetObjectW(HGDIOBJ object, int size, LPVOID out) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!object_of(object) || object->kind != platform_gdiobj::bitmap) return 0;
  // A null buffer asks for the size needed. A buffer that is too small gets nothing written and
  // the result is 0.
  if (!out) return sizeof(BITMAP);
  if (size < static_cast<int>(sizeof(BITMAP))) return 0;
  BITMAP b{};
  b.bmWidth = object->width;
  b.bmHeight = object->height;
  // Describes the in-memory form of 4 bytes per pixel, whatever depth the source file had. bmBits
  // stays null from the initialisation.
  b.bmWidthBytes = object->width * 4;
  b.bmPlanes = 1;
  b.bmBitsPixel = 32;
  memcpy(out, &b, sizeof b);
  return sizeof b;
}

// Finds the BMP bytes, from a file or from a module resource, and hands them to decode_bmp. The
// two unnamed size arguments play no part: the bitmap keeps the size of its source.
HANDLE LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int, int, UINT flags) {
  if (type != IMAGE_BITMAP || !name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<uint8_t> file;
  const uint8_t *data = nullptr;
  size_t size = 0;
  if (flags & LR_LOADFROMFILE) {
    // With LR_LOADFROMFILE the name must be a real string; a small integer in its place would be
    // read as a pointer.
    if (IS_INTRESOURCE(name) || !read_file(platform::wide_to_utf8(name), &file)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    data = file.data();
    size = file.size();
  } else {
    if (!IS_INTRESOURCE(name)) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    data = static_cast<const uint8_t *>(
        platform::module_resource(module, "platform_bitmap", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name))));
    // a module's own resource carries its size in its file header
    if (data && data[0] == 'B' && data[1] == 'M') size = le32(data + 2);
    if (!data || size < 54 || size > (64u << 20)) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
  }
  // Taken only now, so that reading a file does not hold up other threads' drawing.
  std::lock_guard<std::mutex> lock(g_mutex);
  HBITMAP b = decode_bmp(data, size, flags);
  if (!b) SetLastError(ERROR_INVALID_DATA);
  return b;
}

// Copies the pixels out under the lock, so the caller's vector does not depend on the bitmap's
// lifetime. Each output pointer may be null if that value is not wanted.
bool platform::bitmap_pixels(HBITMAP bitmap, int *width, int *height, std::vector<uint32_t> *pixels) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!object_of(bitmap) || bitmap->kind != platform_gdiobj::bitmap) return false;
  if (width) *width = bitmap->width;
  if (height) *height = bitmap->height;
  if (pixels) *pixels = bitmap->pixels;
  return true;
}

// The image file source and its tiled cache copies.
#include "mosaicor/app/sources/image_file_source.h"

#include "mosaicor/app/sources/pdf_source.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <new>

namespace {

// Must stay a multiple of CACHE_TILE (20 x 128), so that each band of the copy begins on a tile
// row of the cache file.
constexpr int COPY_BAND = 2560;
constexpr int CACHE_TILE = 128;
// How many TIFF handles open_cached keeps before it closes the one unused for longest.
constexpr size_t OPEN_TIFF_LIMIT = 32;
// The most pixels one tile or thumbnail of a document page may have (256 MB at 4 bytes):
// a larger page gets fewer pixels per inch.
constexpr qint64 MAX_BUFFER_PIXELS = qint64(64) << 20;

// a resolution is believed from 1 to 100,000 dots per inch only
bool plausible_dpi(double dpi) { return dpi >= 1 && dpi <= 100000; }

// sRGB output of every transform
cmsHTRANSFORM make_transform(cmsHPROFILE in, cmsUInt32Number in_format) {
  // Closes only the sRGB profile it made; the input profile stays the caller's to close. The
  // copy-alpha flag carries an alpha channel through where the input format has one.
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(in, in_format, srgb, TYPE_BGRA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
  cmsCloseProfile(srgb);
  return t;
}

// CMYK rows without any profile: the plain complement, so that the picture still shows
void plain_cmyk_to_bgra(const uint8_t *in, int in_samples, uint8_t *out, size_t pixels) {
  // Pure magenta and yellow (0, 255, 255, 0) gives k = 255 and so blue 0, green 0, red 255. A
  // fifth sample is taken as alpha; without one the pixel is opaque.
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t *p = in + i * in_samples;
    int k = 255 - p[3];
    uint8_t a = in_samples > 4 ? p[4] : 255;
    out[i * 4 + 0] = uint8_t(k * (255 - p[2]) / 255);
    out[i * 4 + 1] = uint8_t(k * (255 - p[1]) / 255);
    out[i * 4 + 2] = uint8_t(k * (255 - p[0]) / 255);
    out[i * 4 + 3] = a;
  }
}

}  // namespace

// Frees what the entry owns: the open TIFF, a thumbnail not yet handed over, the colour transform
// and the JPEG reader. The document pointer is borrowed and left alone.
imagefile_entry::~imagefile_entry() {
  if (tiff) {
    qDebug("delete imagefile entry");
    TIFFClose(tiff);
  }
  if (thumbnail) qDebug("delete imagefile preview entry");
  delete thumbnail;
  if (!icc.empty()) qDebug("delete imagefile iccprofile entry");
  if (transform) cmsDeleteTransform(transform);
  if (jpeg) jpeg_reader_close(jpeg.get());
}

// The content decides before the suffix, so a JPEG named .tif is still read as a JPEG. The suffix
// counts only when the file cannot be opened or holds fewer than two bytes. The big-endian marks
// contain a zero byte in the middle, hence their explicit length of 4.
int image_kind_of(const QString &path) {
  QFile f(path);
  if (f.open(QIODevice::ReadOnly)) {
    QByteArray head = f.read(4);
    if (head.startsWith("II*\0") || head.startsWith(QByteArray("MM\0*", 4)) || head.startsWith(QByteArray("II+\0", 4)) ||
        head.startsWith(QByteArray("MM\0+", 4)))
      return IMAGE_KIND_TIFF;
    if (head.size() >= 3 && uint8_t(head[0]) == 0xFF && uint8_t(head[1]) == 0xD8 && uint8_t(head[2]) == 0xFF)
      return IMAGE_KIND_JPEG;
    if (head.size() >= 2) return IMAGE_KIND_QT;  // the content says it is something else
  }
  QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix == "tif" || suffix == "tiff") return IMAGE_KIND_TIFF;
  if (suffix == "jpg" || suffix == "jpeg") return IMAGE_KIND_JPEG;
  return IMAGE_KIND_QT;
}

// Cuts the name at its first dot and drops an earlier number, so both "photo.v2.jpg" and
// "photo_003.tif" try photo_000, photo_001 and so on. An empty result means that no file could be
// created.
QString unique_cache_path(const QString &folder, const QString &path, const char *extension, int *fd) {
  QString base = QFileInfo(path).fileName();
  int dot = base.indexOf('.');
  if (dot >= 0) base.truncate(dot);
  static const QRegularExpression numbered(QStringLiteral("_[0-9]{3}$"));
  if (base.size() > 4 && numbered.match(base).hasMatch()) base.chop(4);
  QDir dir(folder);
  for (int n = 0; n < 1000000; ++n) {
    QString name = QString::asprintf("_%03d.%s", n, extension);
    QString candidate = dir.absoluteFilePath(base + name);
    // O_EXCL makes the test and the creation one step, so two callers cannot get the same name.
    // The empty file stays behind as the reservation; with fd given, the caller also takes over
    // the open descriptor.
    int f = ::open(QFile::encodeName(candidate).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (f < 0) {
      // Only a name already taken leads to the next number; any other error, such as a missing
      // folder, would repeat and ends the search.
      if (errno == EEXIST) continue;
      return QString();
    }
    qDebug("File does not yet exist: %s", qPrintable(candidate));
    if (fd) {
      *fd = f;
    } else {
      ::close(f);
    }
    return candidate;
  }
  return QString();
}

gfxFileSource::gfxFileSource(const char *folder) {
  qDebug("imageSource::imageSource");
  cache_folder = folder ? QString::fromLatin1(folder) : QString();
  QMutexLocker hold(&mutex);
  cmyk_profile_path = QStringLiteral(":/Resources/ISOcoated_v2_eci.icc");
  set_cmyk_profile(cmyk_profile_path);
}

// Deleting an entry also closes its TIFF, so the list of open handles needs no work of its own
// here.
gfxFileSource::~gfxFileSource() {
  qDebug("delete Gfxfilesource with %d images!", int(images.size()));
  for (imagefile_entry *e : images) delete e;
  if (default_cmyk) cmsDeleteTransform(default_cmyk);
  if (default_cmyka) cmsDeleteTransform(default_cmyka);
  qDebug("Gfxfilesource deleted!");
}

// The lock covers the lookup only. The pointer stays usable afterwards because the list holds
// pointers, which do not move when it grows, and listed entries are freed in the destructor.
imagefile_entry *gfxFileSource::entry_at(int index) {
  std::lock_guard<std::mutex> hold(list_mutex);
  return index >= 0 && index < int(images.size()) ? images[size_t(index)] : nullptr;
}

// Call with the mutex held, as the constructor and loadImageTile do, because it replaces
// transforms that tile loading uses. If the file cannot be read or is no profile, the previous
// transforms stay in place.
void gfxFileSource::set_cmyk_profile(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return;
  QByteArray bytes = f.readAll();
  cmsHPROFILE p = cmsOpenProfileFromMem(bytes.constData(), cmsUInt32Number(bytes.size()));
  if (!p) return;
  cmsHTRANSFORM a = make_transform(p, TYPE_CMYK_8);
  cmsHTRANSFORM b = make_transform(p, TYPE_CMYKA_8);
  cmsCloseProfile(p);
  if (a) {
    if (default_cmyk) cmsDeleteTransform(default_cmyk);
    default_cmyk = a;
  }
  if (b) {
    if (default_cmyka) cmsDeleteTransform(default_cmyka);
    default_cmyka = b;
  }
}

// An embedded profile comes first, then the default CMYK profile for CMYK images; RGB without a
// profile gives null, meaning no conversion. With make false only the entry's profile fields are
// filled in and the result is null. The caller owns a returned transform.
cmsHTRANSFORM gfxFileSource::create_image_transform(imagefile_entry *e, bool make) {
  cmsHPROFILE p = nullptr;
  if (!e->icc.empty()) {
    p = cmsOpenProfileFromMem(e->icc.data(), cmsUInt32Number(e->icc.size()));
  } else if (e->cmyk) {
    QString path;
    {
      // Copies the path under the mutex and reads the file without it, so tile loading is not held
      // up by the disk. The caller must not already hold the mutex.
      QMutexLocker hold(&mutex);
      path = cmyk_profile_path;
    }
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
      QByteArray bytes = f.readAll();
      p = cmsOpenProfileFromMem(bytes.constData(), cmsUInt32Number(bytes.size()));
    }
    e->default_profile = true;
  }
  if (p && !e->icc.empty()) {
    char text[256] = {};
    cmsGetProfileInfoASCII(p, cmsInfoDescription, "de", "DE", text, sizeof text - 1);
    e->profile_description = QString::fromLatin1(text);
    qDebug("Got ICC color profile with description: %s", text);
  }
  if (e->icc.empty()) e->profile_description = QStringLiteral("not specified");
  cmsHTRANSFORM t = nullptr;
  if (p && make) {
    // RGB rows count as four-channel BGRA even without alpha, since the copy and the tile reader
    // both work with four bytes per pixel there.
    cmsUInt32Number format = e->cmyk ? (e->has_alpha ? TYPE_CMYKA_8 : TYPE_CMYK_8) : TYPE_BGRA_8;
    t = make_transform(p, format);
  }
  if (p) cmsCloseProfile(p);
  return t;
}

// Reads only the layout and tags. The TIFF stays open in the entry, because the pixels are read
// from it later by copy_image_to_tiff, or by loadImageTile when the file is used in place. Returns
// -1 if it cannot be opened and IMAGE_UNREADABLE if its layout is refused.
int gfxFileSource::load_tiff(imagefile_entry *e) {
  const source_callbacks cb = callbacks();
  e->tiff_errors.callback = cb.error;
  e->tiff_errors.user = cb.user;
  e->tiff = tiff_open_checked(QFile::encodeName(e->path).constData(), "r", &e->tiff_errors);
  if (!e->tiff) return -1;
  tiff_layout l;
  if (!tiff_read_layout(e->tiff, &l)) {
    TIFFClose(e->tiff);
    e->tiff = nullptr;
    return IMAGE_UNREADABLE;
  }
  e->width = l.width;
  e->height = l.height;
  e->band_rows = l.band_rows;
  e->tile_width = l.tile_width;
  e->tile_height = l.tile_height;
  e->orientation = l.orientation;
  e->extra_samples = l.extra_samples;
  e->cmyk = l.cmyk;
  e->has_alpha = l.has_alpha;
  e->premultiplied = l.premultiplied;
  e->bytes_per_sample = l.bytes_per_sample;
  e->samples_per_pixel = l.cmyk ? (l.has_alpha ? 5 : 4) : (l.has_alpha ? 4 : 3);
  char *doc = nullptr;
  if (TIFFGetField(e->tiff, TIFFTAG_DOCUMENTNAME, &doc) && doc && *doc) e->name = QString::fromLocal8Bit(doc);
  // the export plug-in's name of the document (tag 50827), UTF-8 up to its first zero
  uint16_t name_size = 0;
  const char *original = nullptr;
  // Read after the document name, so that this name wins when the file has both. The tag need not
  // end in a zero, hence the bounded length.
  if (TIFFGetField(e->tiff, TIFFTAG_ORIGINALRAWFILENAME, &name_size, &original) && original && name_size > 0) {
    QByteArray bytes(original, int(qstrnlen(original, name_size)));
    if (!bytes.isEmpty()) {
      qDebug("found Tag ORIGINALFILENAME: '%s'", bytes.constData());
      e->name = QString::fromUtf8(bytes);
    }
  }
  uint32_t icc_size = 0;
  void *icc = nullptr;
  if (TIFFGetField(e->tiff, TIFFTAG_ICCPROFILE, &icc_size, &icc) && icc && icc_size > 0)
    e->icc.assign(static_cast<uint8_t *>(icc), static_cast<uint8_t *>(icc) + icc_size);
  float xr = 0, yr = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(e->tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (TIFFGetField(e->tiff, TIFFTAG_XRESOLUTION, &xr) && TIFFGetField(e->tiff, TIFFTAG_YRESOLUTION, &yr) &&
      unit != RESUNIT_NONE) {
    // Dots per centimetre become dots per inch: 118.11 x 2.54 is 300.
    double f = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    double dx = xr * f, dy = yr * f;
    // Orientations 5 to 8 exchange rows and columns, so the two resolutions change places before
    // they are paired with width and height.
    if (l.orientation >= 5) std::swap(dx, dy);
    if (dx > 1 && dy > 1 && plausible_dpi(dx) && plausible_dpi(dy)) {
      // Sizes are in hundredths of an inch: 3000 pixels at 300 dpi give 1000. Without a believable
      // resolution nothing is set, and compute_preview_levels derives a size.
      e->width_100 = e->file_width_100 = e->width * 100.0 / dx;
      e->height_100 = e->file_height_100 = e->height * 100.0 / dy;
    }
  }
  e->kind = IMAGE_KIND_TIFF;
  return 0;
}

// Reads the header and keeps the reader in the entry, where copy_image_to_tiff decodes the rows
// with it. A failed open leaves the entry's fields untouched, so load_image can go on to try Qt.
int gfxFileSource::load_jpeg(imagefile_entry *e) {
  auto r = std::make_unique<jpeg_reader>();
  if (!jpeg_reader_open(r.get(), QFile::encodeName(e->path).constData())) {
    jpeg_reader_close(r.get());
    return -1;
  }
  jpeg_decompress_struct &c = r->cinfo;
  e->width = int(c.image_width);
  e->height = int(c.image_height);
  e->band_rows = 1;
  e->cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
  e->samples_per_pixel = e->cmyk ? 4 : 3;
  unsigned size = 0;
  uint8_t *icc = jpeg_read_icc_profile(c.marker_list, &size);
  if (icc) {
    e->icc.assign(icc, icc + size);
    // libjpeg allocates the profile with malloc, so it is released with free once copied.
    free(icc);
  }
  // density unit 0 gives an aspect ratio only, 2 dots per centimetre
  if (c.saw_JFIF_marker && c.density_unit != 0 && c.X_density > 1 && c.Y_density > 1) {
    double f = c.density_unit == 2 ? 2.54 : 1.0;
    double dx = c.X_density * f, dy = c.Y_density * f;
    if (plausible_dpi(dx) && plausible_dpi(dy)) {
      e->file_width_100 = e->width_100 = e->width * 100.0 / dx;
      e->file_height_100 = e->height_100 = e->height * 100.0 / dy;
      // Below 80 dpi the layout size is cut to a quarter, while the file's own size is kept beside
      // it: 720 pixels at 72 dpi are 1000 in the file and 250 in the layout.
      if (dx < 80) {
        e->width_100 *= 0.25;
        e->height_100 *= 0.25;
      }
    }
  }
  e->jpeg = std::move(r);
  e->kind = IMAGE_KIND_JPEG;
  return 0;
}

// Takes size and format from the header without decoding. Resolution and colour profile are read
// later from the first band in copy_image_to_tiff.
int gfxFileSource::load_qt(imagefile_entry *e) {
  QImageReader reader(e->path);
  if (!reader.canRead()) {
    qDebug("addimage:: cannot read file: %s", qPrintable(e->path));
    return IMAGE_UNREADABLE;
  }
  QSize s = reader.size();
  if (!s.isValid() || s.isEmpty()) {
    qDebug("addimage:: cannot read file: %s", qPrintable(e->path));
    return IMAGE_UNREADABLE;
  }
  // Asked only of a file whose header was read: the JPEG reader of Qt 5 gives an unset
  // value for a header it could not read. Qt cannot describe an invalid format (a reader
  // that names none before reading).
  QImage::Format format = reader.imageFormat();
  if (format > QImage::Format_Invalid && format < QImage::NImageFormats) {
    QPixelFormat pf = QImage::toPixelFormat(format);
    if (pf.bitsPerPixel() >= 48) e->bytes_per_sample = 2;
    e->has_alpha = pf.alphaUsage() == QPixelFormat::UsesAlpha;
    e->cmyk = pf.colorModel() == QPixelFormat::CMYK;
  }
  e->width = s.width();
  e->height = s.height();
  e->samples_per_pixel = e->has_alpha ? 4 : 3;
  e->kind = IMAGE_KIND_QT;
  return 0;
}

// A TIFF that fails is final, but a JPEG that libjpeg refuses gets a second try through Qt. Since
// r starts as unreadable, the other kinds go straight to load_qt.
int gfxFileSource::load_image(imagefile_entry *e, int) {
  e->premultiplied = false;
  int kind = image_kind_of(e->path);
  int r = IMAGE_UNREADABLE;
  if (kind == IMAGE_KIND_TIFF) return load_tiff(e);
  if (kind == IMAGE_KIND_JPEG) r = load_jpeg(e);
  if (r != 0) r = load_qt(e);
  if (r == 0) {
    e->file_width = e->width;
    e->file_height = e->height;
  }
  return r;
}

// Chooses the resolutions and the tiles an image is served in. 3000 x 2400 pixels at 300 dpi are
// halved three times to 375 x 300, whose 37 dpi is the lowest level; doubling gives 37, 74, 148
// and 296 if MAX_LEVELS allows four. The top level may therefore lie a little below the real
// resolution. Returns the rows of the last tile.
int gfxFileSource::compute_preview_levels(imagefile_entry *e, int w, int h) {
  // Without a known size the pixels are taken to span 8.268 inches: 2480 pixels, the longer side,
  // give 299 dpi.
  int width_1000 = 8268, height_1000 = 8268;
  if (e->document || e->width_100 > 0) {
    // a document's page keeps its size whatever its pixels per inch
    if (!e->document && float(w * 1000.0 / (e->width_100 * 10)) < 288) {
      // Below 288 dpi an image is laid out at half size: 1500 pixels over 1000 hundredths are 150
      // dpi and become 500 hundredths at 300 dpi. The entry is changed, so another call could
      // halve it again; addImage makes one call for an image that is not a document page.
      e->width_100 /= 2;
      e->height_100 /= 2;
    }
    width_1000 = qMax(1, int(e->width_100 * 10));
    height_1000 = qMax(1, int(e->height_100 * 10));
  }
  // at least 1 dpi: the levels and sizes divide by it
  int dpi = qMax(1, int(qMax(float(qint64(h) * 1000 / height_1000), float(qint64(w) * 1000 / width_1000))));
  e->dpi = dpi;
  int cw = w, ch = h, l = dpi, i = 0;
  while (cw > 2 && ch > 2) {
    // Halving ends at 160,000 pixels or fewer, at 32 dpi or less, or after two halvings once 64
    // dpi is reached.
    if (qint64(cw) * ch <= 160000) break;
    if (l <= 64 && (i >= 2 || l <= 32)) break;
    cw /= 2;
    ch /= 2;
    ++i;
    l = int(float(cw) / w * dpi);
  }
  l = qMax(1, l);
  tile_info &t = e->tiles;
  t.num_levels = qMin(i + 1, MAX_LEVELS);
  for (int k = 0; k < MAX_LEVELS; ++k) t.level_dpi[k] = k < t.num_levels ? l << k : 0;
  const int top = t.level_dpi[t.num_levels - 1];
  double s = double(top) / dpi;
  qint64 P = qint64(double(w) * h * s * s);
  // Up to 100 million pixels at the top level make five tiles. Beyond that there is one for each
  // 20 million, rounded up, so 130 million make seven, limited by MAX_TILES.
  t.num_tiles = P + 19999999 < 120000000 ? 5 : int(qMin<qint64>((P + 19999999) / 20000000, MAX_TILES));
  // An image without a size of its own takes the one at which its pixels match the top level.
  if (!e->document && e->width_100 == 0) {
    e->height_100 = h * 100.0 / top;
    e->width_100 = w * 100.0 / top;
  }
  t.width = w;
  t.height = h;
  e->top_width = int(w * s);
  e->top_height = int(h * s);
  int step = 1 << i;
  // Rounds the tile height down to a multiple of the largest halving, so that tiles begin on whole
  // rows at the lower levels too. In the example 2400 / 5 = 480 is already a multiple of 8. The
  // last tile takes the remaining rows.
  int r = (h / t.num_tiles) / step * step;
  if (r < 1) {  // too few rows for the tiles: one tile holds them all
    t.num_tiles = 1;
    r = h;
  }
  for (int k = 0; k < MAX_TILES; ++k) {
    bool used = k < t.num_tiles;
    t.tile_start[k] = used ? k * r : 0;
    t.tile_rows[k] = !used ? 0 : k < t.num_tiles - 1 ? r : h - k * r;
    e->tile_start[k] = t.tile_start[k];
    e->tile_rows[k] = t.tile_rows[k];
  }
  e->full_width = w;
  e->full_height = h;
  return t.tile_rows[t.num_tiles - 1];
}

namespace {

// The most pixels a document page's buffers need: a tile at the top level (drawn at the
// full width) and the whole-page thumbnail at the lowest.
qint64 largest_buffer(const tile_info &t) {
  qint64 rows = 0;
  for (int k = 0; k < t.num_tiles; ++k) rows = qMax<qint64>(rows, t.tile_rows[k]);
  // The factor between top and lowest level, 296 / 37 = 8 in the example of
  // compute_preview_levels. render_pdf_thumbnail computes the same factor, and the two must agree
  // for the limit to hold.
  const int d0 = qMax(1, t.level_dpi[t.num_levels - 1] / qMax(1, t.level_dpi[0]));
  return qMax(qint64(t.width) * rows, qint64(t.width / d0) * (t.height / d0));
}

}  // namespace

// Loads the header, plans levels and tiles, then makes the thumbnail: a document page is rendered,
// while an image is copied into the tiled cache file that later tile reads use. The entry joins
// the list only when all of this succeeded, so other threads do not see a half-built one. On
// failure it is deleted, the error is returned and *index is not written.
int gfxFileSource::addImage(const QString &path, pdf_document *document, bool notify, int page_number, int mode,
                            int *index) {
  (void)mode;
  auto *e = new (std::nothrow) imagefile_entry();
  if (!e) return -3;
  e->path = path;
  e->name = document ? document->name : QFileInfo(path).fileName();
  e->page_number = page_number;
  e->document = document;
  e->kind = document ? IMAGE_KIND_PDF : IMAGE_KIND_QT;
  if (document) e->has_alpha = true;
  int r = load_image(e, page_number);
  if (r != 0) {
    delete e;
    return r;
  }
  // A document page is planned with twice the pixels in each direction that loading reported; its
  // size in inches does not change.
  int w = document ? e->width * 2 : e->width, h = document ? e->height * 2 : e->height;
  e->file_width = w;
  e->file_height = h;
  compute_preview_levels(e, w, h);
  // A document page has no pixels of its own: one too large for a buffer is drawn with
  // fewer pixels per inch, its size unchanged.
  while (document && largest_buffer(e->tiles) > MAX_BUFFER_PIXELS && w > 2 && h > 2) {
    w /= 2;
    h /= 2;
    compute_preview_levels(e, w, h);
  }
  e->width = w;
  e->height = h;
  if (document) {
    r = render_pdf_thumbnail(e, notify);
    if (r != 0) {  // a page whose thumbnail cannot be drawn cannot be shown either
      delete e;
      return r;
    }
  } else {
    QString folder = QFileInfo(path).absolutePath();
    bool in_cache = !cache_folder.isEmpty() &&
                    QString::compare(folder, QDir(cache_folder).absolutePath(), Qt::CaseInsensitive) == 0;
    // A TIFF already in the cache folder is used in place, provided it is tiled and upright, as
    // the cache copies are. Anything else there is copied like a file from elsewhere.
    if (in_cache && e->kind == IMAGE_KIND_TIFF && e->tile_width > 1 && e->tile_height > 1 && e->orientation == 1) {
      qDebug("movefile without copy");
      // Otherwise copy_image_to_tiff would leave this transform in the entry; without the copy it
      // has to be made here.
      if (!e->icc.empty()) e->transform = create_image_transform(e, true);
    } else {
      r = copy_image_to_tiff(e, notify);
      if (r != 0) {  // nothing could be read from a failed copy
        delete e;
        return r;
      }
    }
  }
  if (e->jpeg) {
    jpeg_reader_close(e->jpeg.get());
    e->jpeg.reset();
  }
  {
    std::lock_guard<std::mutex> hold(list_mutex);
    images.push_back(e);
    if (index) *index = int(images.size()) - 1;
    qDebug("addImage: now have %d images in list", int(images.size()));
  }
  return 0;
}

// Draws the whole page at the lowest level. The picture stays in the entry until claim_entry hands
// it over with the announcement.
int gfxFileSource::render_pdf_thumbnail(imagefile_entry *e, bool notify) {
  const tile_info &t = e->tiles;
  const int d0 = qMax(1, t.level_dpi[t.num_levels - 1] / qMax(1, t.level_dpi[0]));
  const int tw = qMax(1, t.width / d0), th = qMax(1, t.height / d0);
  if (e->samples_per_pixel > 4) e->samples_per_pixel = 4;
  if (e->samples_per_pixel == 4 && !e->has_alpha) e->samples_per_pixel = e->cmyk ? 4 : 3;
  e->orientation = 1;
  // Called with make false for the profile fields it sets; there is no transform to keep.
  if (!e->icc.empty() || e->cmyk) create_image_transform(e, false);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size_t(tw) * th * 4]);
  if (!buffer) {
    qWarning("render_pdf_thumbnail: no memory for a thumbnail of %d x %d", tw, th);
    return -3;
  }
  int r = render_page_to_buffer(e, buffer.get(), 4, tw, th, 0, th, false);
  if (r != 0) return r;
  // The inner QImage only wraps the buffer, which is freed on return, so the pixels are copied.
  QImage *thumb = new (std::nothrow) QImage(QImage(buffer.get(), tw, th, tw * 4, QImage::Format_RGB32).copy());
  if (!thumb || thumb->isNull()) {
    delete thumb;
    return -3;
  }
  delete e->thumbnail;
  e->thumbnail = thumb;
  e->width = e->full_width;
  e->height = e->full_height;
  const source_callbacks cb = callbacks();
  if (notify && cb.progress) cb.progress(e->path, 101, cb.user);
  return 0;
}

// The leading :: selects the free function; without it this method's own name would hide that one.
QString gfxFileSource::unique_cache_path(const QString &path, const char *extension, int *fd) {
  return ::unique_cache_path(cache_folder, path, extension, fd);
}

// Writes the image as a tiled LZW TIFF in the cache folder and builds the thumbnail from the same
// bands, so the source is read once. On success the entry's path names the copy. On failure the
// partial file is removed and a nonzero code returned, after which addImage deletes the entry.
int gfxFileSource::copy_image_to_tiff(imagefile_entry *e, bool notify) {
  const source_callbacks cb = callbacks();
  int fd = -1;
  QString target = unique_cache_path(e->path, "tif", &fd);
  qDebug("Copying file %s to TIFF with path:%s", qPrintable(e->path), qPrintable(target));
  if (target.isEmpty()) return -1;
  tiff_error_sink sink{cb.error, cb.user, 0};
  // Uses the descriptor that came with the reserved name instead of opening the path a second
  // time.
  TIFF *out = tiff_fdopen_checked(fd, QFile::encodeName(target).constData(), "w", &sink);
  if (!out) {
    QFile::remove(target);
    return -1;
  }
  const int width = e->full_width, height = e->full_height;
  int s = e->cmyk ? (e->has_alpha ? 5 : 4) : (e->has_alpha ? 4 : 3);
  // 16-bit samples are kept except for images read through Qt, whose bands are converted to 8-bit
  // ARGB32 below.
  bool wide = e->bytes_per_sample == 2 && e->kind != IMAGE_KIND_QT;
  int bps = wide ? 2 : 1;
  auto write_tags = [&](TIFF *t) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps * 8);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, e->cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PREDICTOR, 2);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s);
    if (e->has_alpha) {  // only an image with alpha declares it
      uint16_t ex[1] = {uint16_t(e->premultiplied ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA)};
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, ex);
    }
    if (!e->name.isEmpty()) TIFFSetField(t, TIFFTAG_DOCUMENTNAME, e->name.toUtf8().constData());
    TIFFSetField(t, TIFFTAG_TILEWIDTH, CACHE_TILE);
    TIFFSetField(t, TIFFTAG_TILELENGTH, CACHE_TILE);
  };
  write_tags(out);
  // Rows in memory have four samples per pixel, or five for CMYK with alpha, even when the file
  // gets three. An 8-bit RGB row of 1000 pixels is 4000 bytes here, and write_tiff_tiles receives
  // both counts.
  const int stride = s == 5 ? 5 : 4;
  const size_t row_bytes = size_t(width) * stride * bps;

  const tile_info &ti = e->tiles;
  const int d0 = ti.level_dpi[ti.num_levels - 1] / qMax(1, ti.level_dpi[0]);
  const int thumb_w = qMax(1, ti.width / qMax(1, d0)), thumb_h = qMax(1, ti.height / qMax(1, d0));
  const float sy = float(height) / thumb_h;
  QImage *thumb = new QImage(thumb_w, thumb_h, e->premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
  thumb->fill(Qt::white);
  thumb->setDevicePixelRatio(1);
  int result = 0;
  {
    // The block ends the painter before the thumbnail is stored or deleted, since a painter must
    // not outlive the image it draws on.
    QPainter painter(thumb);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    cmsHTRANSFORM thumb_transform = nullptr;
    if (e->kind != IMAGE_KIND_QT && (!e->icc.empty() || e->cmyk)) thumb_transform = create_image_transform(e, true);
    if (!e->icc.empty()) TIFFSetField(out, TIFFTAG_ICCPROFILE, uint32_t(e->icc.size()), e->icc.data());
    if (notify && cb.progress) cb.progress(e->path, 0, cb.user);
    qDebug("reading Image - height=%d stripheight=%d with columns=%d", height, COPY_BAND, CACHE_TILE);
    std::vector<uint8_t> band;
    std::vector<uint8_t> display;
    std::unique_ptr<tiff_band_reader> reader;
    std::unique_ptr<QImageReader> qreader;
    std::vector<uint8_t> jpeg_row;
    int drawn = 0;
    // Works through the height in bands, which bounds the memory for pixels by the width and
    // COPY_BAND instead of the whole picture. A nonzero result ends the loop.
    for (int y = 0; y < height && result == 0; y += COPY_BAND) {
      const int rows = qMin(COPY_BAND, height - y);
      QImage qband;
      const uint8_t *pixels = nullptr;
      if (e->kind == IMAGE_KIND_TIFF || e->kind == IMAGE_KIND_JPEG) {
        try {
          band.assign(row_bytes * COPY_BAND, 0xFF);
        } catch (const std::bad_alloc &) {
          result = -2;
          break;
        }
        if (e->kind == IMAGE_KIND_TIFF) {
          if (!reader) {
            reader = std::make_unique<tiff_band_reader>();
            if (!tiff_reader_init(reader.get(), e->tiff, bps)) {
              result = -3;
              break;
            }
          }
          for (int r = 0; r < rows && result == 0; ++r)
            if (!tiff_reader_get_row(reader.get(), y + r, band.data() + row_bytes * r)) result = -3;
        } else {
          jpeg_reader *j = e->jpeg.get();
          // Decoding starts once, with the first band. The rows then come strictly in order, so
          // the bands must run from top to bottom.
          if (y == 0 && !jpeg_reader_start(j)) result = 2;
          jpeg_row.resize(size_t(width) * 4);
          for (int r = 0; r < rows && result == 0; ++r) {
            if (!jpeg_reader_read_row(j, jpeg_row.data())) {
              result = 2;
              break;
            }
            uint8_t *d = band.data() + row_bytes * r;
            for (int x = 0; x < width; ++x) {
              if (e->cmyk) {  // Adobe's CMYK JPEGs store the complement
                for (int c = 0; c < 4; ++c) d[x * 4 + c] = uint8_t(255 - jpeg_row[size_t(x) * 4 + c]);
              } else {
                // libjpeg delivers red first; the rows here are in BGRA order.
                d[x * 4 + 0] = jpeg_row[size_t(x) * 3 + 2];
                d[x * 4 + 1] = jpeg_row[size_t(x) * 3 + 1];
                d[x * 4 + 2] = jpeg_row[size_t(x) * 3 + 0];
                d[x * 4 + 3] = 255;
              }
            }
          }
        }
        pixels = band.data();
      } else {
        if (!qreader) qreader = std::make_unique<QImageReader>(e->path);
        qreader->setClipRect(QRect(0, y, width, rows));
        qband = qreader->read();
        if (qband.isNull()) {
          qDebug("Not null error: %d", int(qreader->error()));
          qDebug("Error string is: %s", qPrintable(qreader->errorString()));
          result = 1;
          break;
        }
        // Qt shows the colour space only with decoded pixels, so a profile other than sRGB is
        // taken from the first band, before any tile is written.
        if (y == 0 && qband.colorSpace().isValid() && qband.colorSpace() != QColorSpace(QColorSpace::SRgb)) {
          QByteArray icc = qband.colorSpace().iccProfile();
          if (!icc.isEmpty()) {
            e->icc.assign(icc.begin(), icc.end());
            TIFFSetField(out, TIFFTAG_ICCPROFILE, uint32_t(e->icc.size()), e->icc.data());
          }
        }
        if (y == 0 && qband.dotsPerMeterX() > 0 && qband.dotsPerMeterY() > 0) {
          // Dots per metre times 0.0254 are dots per inch: 11811 gives 300, and 3000 pixels become
          // 1000 hundredths. This replaces the size that compute_preview_levels assumed, while the
          // levels stay as planned.
          e->file_width_100 = e->width_100 = width * 100.0 / (qband.dotsPerMeterX() * 2.54 / 100);
          e->file_height_100 = e->height_100 = height * 100.0 / (qband.dotsPerMeterY() * 2.54 / 100);
        }
        qband = qband.convertToFormat(QImage::Format_ARGB32);
        // A band smaller than requested counts as a read error, because the copy below takes full
        // rows from it.
        if (qband.height() < rows || qband.width() < width) {
          result = 1;
          break;
        }
        band.resize(row_bytes * rows);
        for (int r = 0; r < rows; ++r) memcpy(band.data() + row_bytes * r, qband.constScanLine(r), row_bytes);
        pixels = band.data();
      }
      if (result != 0) break;
      for (int c = 0; c < rows; c += CACHE_TILE) {
        int n = qMin(CACHE_TILE, rows - c);
        // The band is written in slices of one tile row; y + c is the slice's first row in the
        // whole image.
        write_tiff_tiles(out, pixels + row_bytes * c, width, n, y + c, CACHE_TILE, CACHE_TILE, s, bps, e->cmyk, false,
                         stride);
        if (notify && cb.progress) cb.progress(target, int(qint64(y + c) * 100 / height), cb.user);
      }
      // Write failures arrive through the libtiff error sink, so its count is checked after each
      // band.
      if (sink.errors) {
        result = -1;
        break;
      }
      // the thumbnail's band in sRGB
      const size_t px = size_t(width) * rows;
      const uint8_t *eight = pixels;
      std::vector<uint8_t> reduced;
      if (bps == 2) {
        reduced.resize(px * stride);
        // Keeps the second byte of each 16-bit sample, the high one in little-endian order: 0x1234
        // is stored as 34 12 and becomes 0x12.
        for (size_t i = 0; i < px * stride; ++i) reduced[i] = pixels[i * 2 + 1];
        eight = reduced.data();
      }
      display.resize(px * 4);
      if (e->cmyk) {
        cmsHTRANSFORM t = thumb_transform;
        if (t) {
          cmsDoTransform(t, eight, display.data(), cmsUInt32Number(px));
          // A four-channel CMYK input has no alpha to copy, so the pixels are made opaque here.
          if (!e->has_alpha)
            for (size_t i = 0; i < px; ++i) display[i * 4 + 3] = 255;
        } else {
          plain_cmyk_to_bgra(eight, stride, display.data(), px);
        }
      } else if (thumb_transform) {
        cmsDoTransform(thumb_transform, eight, display.data(), cmsUInt32Number(px));
      } else {
        memcpy(display.data(), eight, px * 4);
      }
      QImage wrapped(display.data(), width, rows, width * 4,
                     e->premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
      if (wrapped.isNull()) {
        result = 7;
        break;
      }
      // Each band gets its share of the thumbnail, and the last one takes what is left, so
      // rounding leaves no gap. With 6000 rows and a thumbnail 750 high, sy is 8 and the bands
      // draw 320, 320 and 110 rows.
      int th = y + rows >= height ? thumb_h - drawn : int(rows / sy + 0.5f);
      if (th > 0) {
        painter.drawImage(QRect(0, drawn, thumb_w, th),
                          wrapped.scaled(thumb_w, th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        drawn += th;
      }
    }
    // The transform of an embedded profile stays with the entry for loadImageTile. One made from
    // the default CMYK profile is dropped, because tiles use the shared transforms, which follow a
    // change of that profile.
    if (!e->icc.empty()) {
      if (e->transform) cmsDeleteTransform(e->transform);
      e->transform = thumb_transform;
    } else if (thumb_transform) {
      cmsDeleteTransform(thumb_transform);
    }
  }
  if (!TIFFWriteDirectory(out) && result == 0) result = -1;
  TIFFClose(out);
  // Checked again after closing, since TIFFClose can still write buffered data and fail.
  if (sink.errors && result == 0) result = -1;
  if (notify && cb.progress) cb.progress(target, 101, cb.user);
  qDebug("Copy TIFF done ... error=%d", result);
  if (result == 0) {
    // From here on the entry is read from the cache copy, no longer from the user's file.
    e->path = target;
    delete e->thumbnail;
    e->thumbnail = thumb;
  } else {
    delete thumb;
    QFile::remove(target);
  }
  // The layout fields now describe the copy: tiled, upright and with the sample format just
  // written.
  e->tile_width = CACHE_TILE;
  e->tile_height = CACHE_TILE;
  e->band_rows = CACHE_TILE;
  e->orientation = 1;
  e->samples_per_pixel = s;
  e->bytes_per_sample = bps;
  // open_cached opens a file only when this is null; left open, the source's handle would be read
  // in place of the copy.
  if (e->tiff) {
    TIFFClose(e->tiff);
    e->tiff = nullptr;
  }
  if (e->jpeg) {
    jpeg_reader_close(e->jpeg.get());
    e->jpeg.reset();
  }
  e->width = e->full_width;
  e->height = e->full_height;
  e->kind = IMAGE_KIND_TIFF;
  return result;
}

// Returns the entry's TIFF, opening it if needed, and moves the entry to the back of the list, so
// the front is the one unused for longest. Call with read_mutex held, which guards the list and
// the handles.
TIFF *gfxFileSource::open_cached(imagefile_entry *e) {
  for (size_t i = 0; i < open_tiffs.size(); ++i)
    if (open_tiffs[i] == e) {
      open_tiffs.erase(open_tiffs.begin() + long(i));
      break;
    }
  if (!e->tiff) {
    if (open_tiffs.size() >= OPEN_TIFF_LIMIT) {
      close_cached(open_tiffs.front());
    }
    const source_callbacks cb = callbacks();
    e->tiff_errors.callback = cb.error;
    e->tiff_errors.user = cb.user;
    e->tiff = tiff_open_checked(QFile::encodeName(e->path).constData(), "r", &e->tiff_errors);
    if (!e->tiff) return nullptr;
  }
  open_tiffs.push_back(e);
  return e->tiff;
}

// Also called after a failed read, so that the next request opens the file afresh.
void gfxFileSource::close_cached(imagefile_entry *e) {
  for (size_t i = 0; i < open_tiffs.size(); ++i)
    if (open_tiffs[i] == e) open_tiffs.erase(open_tiffs.begin() + long(i));
  if (e->tiff) TIFFClose(e->tiff);
  e->tiff = nullptr;
}

// Delivers one tile at the lowest level that reaches dpi, or the whole image at level 0 when dpi
// is 0. With levels 37, 74, 148 and 296, a request for 100 picks 148, so d is 2 and a tile of 3000
// x 480 pixels comes out as 1500 x 240. Returns -2 above the top level. On success the caller owns
// the tile.
int gfxFileSource::loadImageTile(int index, int tile, int dpi, page_tile **out) {
  *out = nullptr;
  imagefile_entry *e = entry_at(index);
  if (!e) return -1;
  const tile_info &t = e->tiles;
  int level = 0;
  if (dpi != 0) {
    level = -1;
    for (int k = 0; k < t.num_levels; ++k)
      if (t.level_dpi[k] >= dpi) {
        level = k;
        break;
      }
    if (level < 0) return -2;
  }
  // Checked for whole-image requests too, so those pass a valid tile number such as 0.
  if (tile < 0 || tile >= t.num_tiles) return -1;
  const int d = t.level_dpi[t.num_levels - 1] / qMax(1, t.level_dpi[level]);
  const int level_w = qMax(1, t.width / d);
  int level_rows = qMax(1, t.tile_rows[tile] / d);
  int first = e->tile_start[tile], rows = e->tile_rows[tile];
  int tile_dpi = dpi;
  if (dpi == 0) {
    level_rows = qMax(1, t.height / d);
    first = 0;
    rows = e->full_height;
    tile_dpi = t.level_dpi[0];
  }
  QImage img;
  if (e->document) {
    // a document page is drawn at the level's width, its rows of the tile only
    const size_t bytes = size_t(level_w) * size_t(level_rows) * 4;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[bytes]);
    if (!buf) {
      qWarning("loadImageTile: no memory for a tile of %d x %d", level_w, level_rows);
      return -3;
    }
    if (tile_dpi > 100) qDebug("debug here");
    // The tile's first row at the level's scale: row 480 with d = 2 is row 240. The rounding of
    // tile heights in compute_preview_levels makes this division exact.
    const int first_row = dpi == 0 ? 0 : t.tile_start[tile] / d;
    int r = render_page_to_buffer(e, buf.get(), 4, level_w, qMax(1, t.height / d), first_row, level_rows, true);
    if (r != 0) return r;
    img = QImage(buf.get(), level_w, level_rows, level_w * 4, QImage::Format_ARGB32).copy();
  } else if (e->kind == IMAGE_KIND_TIFF) {
    // Held to the end of this branch: a libtiff handle has one read position, and another thread's
    // open_cached could close this very handle to make room.
    std::lock_guard<std::mutex> hold(read_mutex);
    TIFF *tif = open_cached(e);
    if (!tif) return -1;
    tiff_band_reader reader;
    // Asks for one byte per sample, so 16-bit files also arrive as the 8-bit rows the transforms
    // below expect.
    if (!tiff_reader_init(&reader, tif, 1)) return -3;
    const int ps = reader.layout.pixel_samples();
    const int w = reader.layout.width;
    std::vector<uint8_t> buf;
    try {
      buf.resize(size_t(w) * ps * rows);
    } catch (const std::bad_alloc &) {
      return -3;
    }
    for (int r = 0; r < rows; ++r)
      if (!tiff_reader_get_row(&reader, first + r, buf.data() + size_t(w) * ps * r)) {
        close_cached(e);
        return -3;
      }
    const size_t px = size_t(w) * rows;
    std::vector<uint8_t> display(px * 4);
    if (e->transform) {
      cmsDoTransform(e->transform, buf.data(), display.data(), cmsUInt32Number(px));
    } else if (e->cmyk) {
      // The shared CMYK transforms are used under the mutex, because reloading deletes the old
      // ones. A changed profile is loaded here, when the next CMYK tile needs it.
      QMutexLocker hold_profile(&mutex);
      if (profile_changed) {
        profile_changed = false;
        set_cmyk_profile(cmyk_profile_path);
      }
      cmsHTRANSFORM dt = ps > 4 ? default_cmyka : default_cmyk;
      if (dt) {
        cmsDoTransform(dt, buf.data(), display.data(), cmsUInt32Number(px));
      } else {
        plain_cmyk_to_bgra(buf.data(), ps, display.data(), px);
      }
    } else {
      memcpy(display.data(), buf.data(), px * 4);
    }
    if (e->cmyk) {
      // Runs after every kind of CMYK conversion, so alpha comes from the fifth sample or is
      // opaque whichever path was taken.
      for (size_t i = 0; i < px; ++i) display[i * 4 + 3] = ps > 4 ? buf[i * ps + 4] : 255;
    }
    QImage wrapped(display.data(), w, rows, w * 4,
                   e->premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
    // The wrapper points into a local buffer. Qt's scaled() returns a shared image when the size
    // already matches, so that case needs a real copy to outlive the buffer.
    img = wrapped.width() == level_w && wrapped.height() == level_rows
              ? wrapped.copy()
              : wrapped.scaled(level_w, level_rows, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  } else {
    QImageReader reader(e->path);
    // The clip is given in the original's pixels and the scaled size is what that clip is reduced
    // to.
    reader.setClipRect(QRect(0, first, e->full_width, rows));
    reader.setScaledSize(QSize(level_w, level_rows));
    img = reader.read();
    if (img.isNull()) {
      qDebug("Not null error: %d", int(reader.error()));
      qDebug("Error string is: %s", qPrintable(reader.errorString()));
      return int(reader.error());
    }
    img = img.convertToFormat(QImage::Format_ARGB32);
  }
  if (img.isNull()) return -3;
  auto *pt = new page_tile{new QImage(img), tile, index, tile_dpi, level, 0, nullptr};
  *out = pt;
  return 0;
}

// Accepts null, so failure paths can call it whether or not a tile was made.
static void delete_tile(page_tile *t) {
  if (!t) return;
  delete t->image;
  delete t;
}

// Returns a copy, so the callbacks are called without the lock and may use the source again.
gfxFileSource::source_callbacks gfxFileSource::callbacks() {
  std::lock_guard<std::mutex> hold(list_mutex);
  return stored;
}

void gfxFileSource::set_load_callbacks(loadimage_callback progress, errormessage_callback error, void *user) {
  std::lock_guard<std::mutex> hold(list_mutex);
  stored.progress = progress;
  stored.error = error;
  stored.user = user;
}

void gfxFileSource::set_page_callback(page_callback fn, void *user) {
  std::lock_guard<std::mutex> hold(list_mutex);
  stored.page = fn;
  stored.page_user = user;
}

int gfxFileSource::entry_count() {
  std::lock_guard<std::mutex> hold(list_mutex);
  return int(images.size());
}

// Marks the entry as announced and takes its thumbnail in one locked step, so a loader and
// create_all_pages cannot both announce it. With waiting_only the flags saved by the load are used
// instead of the argument.
bool gfxFileSource::claim_entry(int index, int flags, bool waiting_only, announcement *out) {
  std::lock_guard<std::mutex> hold(list_mutex);
  imagefile_entry *e = index >= 0 && index < int(images.size()) ? images[size_t(index)] : nullptr;
  if (!e || e->announced) return false;
  if (!stored.page) {
    // the page callback registers later: the entry waits for it with the load's flags
    if (!waiting_only) e->pending_flags = flags;
    return false;
  }
  e->announced = true;
  out->fn = stored.page;
  out->user = stored.page_user;
  out->flags = waiting_only ? e->pending_flags : flags;
  // the thumbnail is handed over with the one announcement
  out->tile = e->thumbnail ? new page_tile{e->thumbnail, 0, index, e->tiles.level_dpi[0], 0, 0, nullptr} : nullptr;
  // The picture now belongs to the tile; clearing the pointer keeps the entry's destructor from
  // freeing it again.
  e->thumbnail = nullptr;
  return true;
}

// Calls the page callback for an entry won by claim_entry, without holding the list lock. If no
// thumbnail came with the claim, the whole image is loaded at the lowest level instead.
int gfxFileSource::announce_claimed(int index, announcement &a, int *answer) {
  page_tile *tile = a.tile;
  if (!tile) {
    int r = loadImageTile(index, 0, 0, &tile);
    if (r != 0) {
      delete_tile(tile);
      return r;
    }
  }
  tile->flags |= a.flags;
  int code = page_code_make(source_id, index);
  if (code < 0) {
    delete_tile(tile);
    return code;
  }
  *answer = a.fn(code, 100, a.user, tile);
  // The tile and its picture end here, so the callback must copy whatever it wants to keep.
  delete_tile(tile);
  return 0;
}

// Also returns 0, with answer 0, when there is nothing to announce: the entry was announced
// before, or no page callback is registered yet and it now waits for create_all_pages.
int gfxFileSource::announce_entry(int index, int flags, int *answer) {
  *answer = 0;
  announcement a;
  if (!claim_entry(index, flags, false, &a)) return 0;
  return announce_claimed(index, a, answer);
}

int gfxFileSource::slot_addExternalImage(const QString &path, loadimage_callback progress, errormessage_callback error,
                                         int mode, void *user) {
  set_load_callbacks(progress, error, user);
  int index = -1;
  int r = addImage(path, nullptr, true, 1, mode, &index);
  if (r != 0) return r;
  qDebug("Pagenum=%d", index);
  int answer = 0;
  r = announce_entry(index, mode, &answer);
  // A nonzero result can be a load error or the callback's own answer.
  return r != 0 ? r : answer;
}

int gfxFileSource::create_all_pages(bool hires, page_callback fn, void *user) {
  if (hires) return 0;
  // Registered before the entries are counted: one added after the count finds the callback in
  // place and is announced by its own loader, so none is missed.
  set_page_callback(fn, user);
  // every entry not yet announced, with the flags its load asked for; one that a loader
  // announced already is not announced twice
  const int n = entry_count();
  for (int i = 0; i < n; ++i) {
    announcement a;
    if (!claim_entry(i, 0, true, &a)) continue;
    int answer = 0;
    announce_claimed(i, a, &answer);
  }
  return 0;
}

// Takes the index within this source but reports the page code, which also names the source. The
// tile is freed once the callback returns.
int gfxFileSource::create_page_tile(int page, int tile, int dpi, page_callback fn, void *user) {
  qDebug("gfxFileSource: create_page_tile: page=%d tile=%d dpi=%d", page, tile, dpi);
  page_tile *t = nullptr;
  int r = loadImageTile(page, tile, dpi, &t);
  if (r != 0) {
    delete_tile(t);
    qDebug("loadImageTile result=%d!", r);
    return r;
  }
  int code = page_code_make(source_id, page);
  if (code >= 0 && fn) fn(code, 100, user, t);
  delete_tile(t);
  return 0;
}

// Describes a tile for the receiver of the callback. A negative page means the tile's own index.
// The caller frees the record with free_pagedata.
source_page_info *gfxFileSource::get_page_from_callback(page_tile *tile, int page) {
  if (!tile || !tile->image) return nullptr;
  imagefile_entry *e = entry_at(page >= 0 ? page : tile->index);
  if (!e) return nullptr;
  auto *sp = new (std::nothrow) source_page_info();
  if (!sp) return nullptr;
  sp->dpi = tile->dpi;
  sp->width = tile->image->width();
  sp->height = sp->rendered_height = sp->tile_height = tile->image->height();
  sp->bytes_per_line = tile->image->bytesPerLine();
  // Borrowed from the tile's image, so these pixels are valid only until the tile is freed after
  // the callback.
  sp->bits = tile->image->constBits();
  sp->is_level = tile->level != 0;
  sp->tile = tile->tile;
  sp->tile_record = tile;
  sp->entry = e;
  sp->name = e->name;
  sp->profile = !e->icc.empty() ? e->profile_description : QStringLiteral("default");
  sp->bits_per_sample = e->bytes_per_sample * 8;
  sp->file_width = e->file_width;
  sp->file_height = e->file_height;
  sp->width_100 = e->width_100;
  sp->height_100 = e->height_100;
  sp->file_width_100 = e->file_width_100;
  sp->file_height_100 = e->file_height_100;
  sp->margin_top = e->margin_top;
  sp->margin_left = e->margin_left;
  sp->margin_bottom = e->margin_bottom;
  sp->margin_right = e->margin_right;
  // Bits: 2 for CMYK, 4 for premultiplied alpha, 8 for alpha. A CMYK image with plain alpha gives
  // 10.
  sp->colour_flags = (e->cmyk ? 2 : 0) | (e->has_alpha ? 8 : 0) | (e->premultiplied ? 4 : 0);
  sp->premultiplied = e->premultiplied;
  sp->default_profile = e->default_profile;
  sp->mode_flags = tile->flags;
  sp->num_tiles = e->tiles.num_tiles;
  sp->tile_start = tile->tile >= 0 && tile->tile < MAX_TILES ? e->tiles.tile_start[tile->tile] : 0;
  // the page's height at the tile's scale
  sp->page_height = e->tiles.width > 0 ? int(double(sp->width) / e->tiles.width * e->tiles.height) : sp->height;
  sp->page_number = e->page_number;
  sp->document = e->document;
  // A document page takes its name and profile from the document, replacing the entry's values set
  // above.
  if (e->document) {
    sp->name = e->document->name;
    sp->profile = QString::fromUtf8(e->document->intent_profile_name);
    sp->doc_id = e->document->doc_id;
  }
  return sp;
}

// Points into the entry itself, so the caller must not free it; an index outside the list gives
// null.
tile_info *gfxFileSource::get_thumbnailinfo(int page) {
  imagefile_entry *e = entry_at(page);
  return e ? &e->tiles : nullptr;
}

// The pointer must come from get_page_from_callback, as the cast cannot check its type.
void gfxFileSource::free_pagedata(void *info) { delete static_cast<source_page_info *>(info); }

int gfxFileSource::get_num_pages() {
  qDebug("gfxJob:get_numPages");
  return entry_count();
}

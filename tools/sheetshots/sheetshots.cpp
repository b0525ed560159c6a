// sheetshots: pictures of a queue's driver property pages for a person to look at (the
// main job runs it on the sample queue). The queue's driver loads its user-interface
// plug-in; each page of the document sheet and of the device sheet is made as the
// property sheet makes it and drawn from what its controls show.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/program.h"
#include "platform/psprint/oemui_host.h"
#include "platform/text.h"

namespace {

const char usage_text[] =
    "usage: sheetshots QUEUE OUTDIR\n"
    "Opens the document and device property sheets of the queue's driver (PLATFORM_ROOT\n"
    "names the machine) and saves a picture of each page as OUTDIR/sheet-N-NAME.png.\n";

const QColor k_face(240, 240, 240), k_shadow(160, 160, 160), k_text(0, 0, 0), k_grey_text(150, 150, 150);

// A missing or unreadable bitmap gives a null image, which draw_window tests for and skips.
QImage image_of(HBITMAP bitmap) {
  int w = 0, h = 0;
  std::vector<uint32_t> pixels;
  if (!bitmap || !platform::bitmap_pixels(bitmap, &w, &h, &pixels)) return {};
  QImage image(w, h, QImage::Format_RGB32);
  // Pixels lie row after row, w to a row: with w = 4, x = 1 and y = 2 the index is 9. The OR fills
  // the unused top byte of each pixel.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, 0xFF000000u | pixels[static_cast<size_t>(y * w + x)]);
  return image;
}

// Window class names are compared without regard to case, as Windows itself does.
bool is(const platform::window_state &s, const char *cls) { return strcasecmp(s.window_class.c_str(), cls) == 0; }

void draw_trackbar(QPainter &p, const QRect &r, const platform::window_state &s) {
  const bool vertical = (s.style & TBS_VERT) != 0;
  // An empty or reversed range counts as one step, which keeps the divisions below from dividing
  // by zero.
  const int span = s.maximum > s.minimum ? s.maximum - s.minimum : 1;
  const double at = static_cast<double>(s.position - s.minimum) / span;
  p.setPen(k_shadow);
  if (vertical) {
    int x = r.center().x();
    p.drawLine(x, r.top() + 6, x, r.bottom() - 6);
    // Both ends get a tick, so a span of 4 draws five. At a height of 112 they lie 6, 31, 56, 81
    // and 106 pixels below the top.
    for (int i = 0; i <= span; ++i) {
      int y = r.top() + 6 + (r.height() - 12) * i / span;
      p.drawLine(r.right() - 3, y, r.right(), y);
    }
    // The thumb uses the same 6-pixel inset as the ticks, so at a whole position it is centred on
    // its tick; the minimum is at the top.
    int y = r.top() + 6 + static_cast<int>((r.height() - 12) * at);
    p.fillRect(QRect(x - 7, y - 4, 14, 8), s.enabled ? QColor(0, 120, 215) : k_shadow);
  } else {
    int y = r.center().y();
    p.drawLine(r.left() + 6, y, r.right() - 6, y);
    for (int i = 0; i <= span; ++i) {
      int x = r.left() + 6 + (r.width() - 12) * i / span;
      p.drawLine(x, r.bottom() - 3, x, r.bottom());
    }
    int x = r.left() + 6 + static_cast<int>((r.width() - 12) * at);
    p.fillRect(QRect(x - 4, y - 7, 8, 14), s.enabled ? QColor(0, 120, 215) : k_shadow);
  }
}

// Draws one window and then, recursively, its children. A window's rectangle is relative to its
// parent, so origin is the parent's top left corner in the image. The early return for a hidden
// window leaves out its whole subtree as well.
void draw_window(QPainter &p, HWND window, QPoint origin) {
  platform::window_state s;
  if (!platform::describe_window(window, &s) || !s.visible) return;
  const QRect r(origin.x() + s.rect.left, origin.y() + s.rect.top, s.rect.right - s.rect.left,
                s.rect.bottom - s.rect.top);
  const QString text = QString::fromStdWString(s.text);
  // The default text colour for this window; branches that change the pen for a frame set it again
  // before drawing text.
  p.setPen(s.enabled ? k_text : k_grey_text);
  // "#32770" is the class Windows gives its dialog boxes, here the page itself and any dialog
  // nested in it.
  if (is(s, "#32770")) {
    p.fillRect(r, k_face);
  } else if (is(s, WC_BUTTONA)) {
    // The button kind is a number held in the low style bits, not a set of flags, so it is masked
    // out and compared whole.
    DWORD kind = s.style & BS_TYPEMASK;
    if (kind == BS_GROUPBOX) {
      p.setPen(k_shadow);
      // The frame starts 7 pixels down so that its top edge runs behind the middle of the title
      // line.
      p.drawRect(r.adjusted(0, 7, -1, -1));
      p.setPen(s.enabled ? k_text : k_grey_text);
      QRect title = p.boundingRect(r.adjusted(8, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
      // Wipes the piece of frame behind the title, with 2 pixels to spare on both sides; it has to
      // come after the frame and before the text.
      p.fillRect(title.adjusted(-2, 0, 2, 0), k_face);
      p.drawText(title, Qt::AlignLeft | Qt::AlignTop, text);
    } else if (kind == (BS_AUTOCHECKBOX & BS_TYPEMASK)) {
      // A 13-pixel square centred on the control's height; the label starts at 18, which leaves a
      // gap of 5 pixels.
      QRect box(r.left(), r.center().y() - 6, 13, 13);
      p.fillRect(box, Qt::white);
      p.setPen(k_shadow);
      p.drawRect(box);
      if (s.check) {
        p.setPen(QPen(s.enabled ? k_text : k_grey_text, 2));
        p.drawLine(box.left() + 3, box.center().y(), box.center().x(), box.bottom() - 3);
        p.drawLine(box.center().x(), box.bottom() - 3, box.right() - 2, box.top() + 3);
      }
      p.setPen(s.enabled ? k_text : k_grey_text);
      p.drawText(r.adjusted(18, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
    } else {
      // The remaining button kinds, radio buttons included, all get the look of a push button.
      p.fillRect(r, QColor(225, 225, 225));
      p.setPen(k_shadow);
      // drawRect with a thin pen reaches one pixel beyond the rectangle's width and height, so the
      // outline is pulled in by one to stay inside the control.
      p.drawRect(r.adjusted(0, 0, -1, -1));
      p.setPen(s.enabled ? k_text : k_grey_text);
      p.drawText(r, Qt::AlignCenter, text);
    }
  } else if (is(s, WC_STATICA)) {
    DWORD kind = s.style & SS_TYPEMASK;
    if (kind == SS_BITMAP || kind == SS_OWNERDRAW) {
      QImage image = image_of(s.image);
      if (!image.isNull()) p.drawImage(r.topLeft(), image);
    } else if (kind == SS_ETCHEDHORZ) {
      p.setPen(k_shadow);
      p.drawLine(r.left(), r.top(), r.right(), r.top());
    } else if (kind == SS_ETCHEDFRAME) {
      p.setPen(k_shadow);
      p.drawRect(r.adjusted(0, 0, -1, -1));
    } else {
      // Static kinds not handled above are drawn as wrapped text, aligned to the left unless the
      // style says right or centre.
      int align = kind == SS_RIGHT ? Qt::AlignRight : kind == SS_CENTER ? Qt::AlignHCenter : Qt::AlignLeft;
      p.drawText(r, align | Qt::AlignTop | Qt::TextWordWrap, text);
    }
  } else if (is(s, WC_COMBOBOXA)) {
    p.fillRect(r.adjusted(0, 0, 0, 0), s.enabled ? Qt::white : k_face);
    p.setPen(k_shadow);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    QRect arrow(r.right() - 16, r.top(), 16, r.height());
    p.drawText(arrow, Qt::AlignCenter, QString::fromUtf8("\u25BE"));
    p.setPen(s.enabled ? k_text : k_grey_text);
    // With nothing selected the index is negative; the test then leaves the field blank rather
    // than reading outside the list.
    if (s.selected >= 0 && s.selected < static_cast<int>(s.items.size()))
      p.drawText(r.adjusted(4, 0, -18, 0), Qt::AlignLeft | Qt::AlignVCenter,
                 QString::fromStdWString(s.items[static_cast<size_t>(s.selected)]));
  } else if (is(s, WC_EDITA)) {
    p.fillRect(r, s.enabled ? Qt::white : k_face);
    p.setPen(k_shadow);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(s.enabled ? k_text : k_grey_text);
    p.drawText(r.adjusted(4, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
  } else if (is(s, UPDOWN_CLASSA)) {
    p.fillRect(r, QColor(225, 225, 225));
    p.setPen(k_shadow);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.drawLine(r.left(), r.center().y(), r.right(), r.center().y());
    p.drawText(QRect(r.left(), r.top(), r.width(), r.height() / 2), Qt::AlignCenter, QString::fromUtf8("\u25B4"));
    p.drawText(QRect(r.left(), r.center().y(), r.width(), r.height() / 2), Qt::AlignCenter,
               QString::fromUtf8("\u25BE"));
  } else if (is(s, TRACKBAR_CLASSA)) {
    draw_trackbar(p, r, s);
  } else if (is(s, WC_TABCONTROLA)) {
    p.setPen(k_shadow);
    // The top 22 pixels are kept for the row of tabs, and the page frame begins below them.
    p.drawRect(r.adjusted(0, 22, -1, -1));
    int x = r.left() + 2;
    for (size_t i = 0; i < s.items.size(); ++i) {
      QString tab = QString::fromStdWString(s.items[i]);
      // The tab is as wide as its label plus 8 pixels on each side, and x moves on by that width
      // so the tabs sit edge to edge.
      int w = p.fontMetrics().horizontalAdvance(tab) + 16;
      // The selected tab stands 3 pixels higher than its neighbours.
      QRect t(x, r.top() + (static_cast<int>(i) == s.selected ? 0 : 3), w, 22);
      p.fillRect(t, static_cast<int>(i) == s.selected ? Qt::white : k_face);
      p.setPen(k_shadow);
      p.drawRect(t);
      p.setPen(k_text);
      p.drawText(t, Qt::AlignCenter, tab);
      x += w;
    }
  }
  // Children come last so that they are painted over their parent's background; r.topLeft()
  // becomes their origin.
  for (HWND child : platform::child_windows(window)) draw_window(p, child, r.topLeft());
}

bool save_page(HWND page, const std::string &path) {
  platform::window_state s;
  if (!platform::describe_window(page, &s)) return false;
  QImage image(s.rect.right - s.rect.left, s.rect.bottom - s.rect.top, QImage::Format_RGB32);
  image.fill(k_face);
  {
    // The painter lives in its own block so that it has finished with the image before the image
    // is saved.
    QPainter p(&image);
    QFont font("DejaVu Sans");
    // A size in pixels keeps the text the same whatever resolution the screen reports.
    font.setPixelSize(12);
    p.setFont(font);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Starting at the negated position cancels the page's own offset: a page at left 10 is drawn
    // from x = 0.
    draw_window(p, page, QPoint(-s.rect.left, -s.rect.top));
  }
  if (!image.save(QString::fromStdString(path), "PNG")) {
    fprintf(stderr, "sheetshots: cannot write %s\n", path.c_str());
    return false;
  }
  printf("%s\n", path.c_str());
  return true;
}

// Several dialog numbers share a name, and unknown ones become "page"; the running number in the
// file name keeps the pictures apart.
const char *page_name(int dialog) {
  switch (dialog) {
    case 193: case 194: case 149: return "main";
    case 189: case 162: return "colour";
    case 192: case 163: return "correction";
    case 191: case 107: return "consumption";
    case 190: case 164: return "ink-control";
    case 229: return "screen-printing";
    case 106: return "information";
    default: return "page";
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (platform::asks_for_help(argc, argv)) return platform::print_usage(usage_text, true);
  // An argument with a leading dash is refused wherever it stands, so neither QUEUE nor OUTDIR can
  // begin with one.
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-') return platform::print_usage(usage_text, false, "sheetshots", argv[i]);
  if (argc != 3) return platform::print_usage(usage_text, false);
  // Must be set before the application object is made, which is when Qt picks its platform; a
  // value given by the caller is kept.
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const std::wstring queue = platform::utf8_to_wide(argv[1]);
  const std::string out = argv[2];

  platform::oemui_host host;
  std::string error;
  if (host.open(queue, &error) != 0) {
    fprintf(stderr, "sheetshots: the driver of %s has no plug-in to show: %s\n", argv[1], error.c_str());
    return 1;
  }
  HANDLE printer = nullptr;
  // OpenPrinterW takes a pointer to writable text, so it gets a copy of the constant queue name.
  std::wstring name = queue;
  if (!OpenPrinterW(name.data(), &printer, nullptr)) {
    fprintf(stderr, "sheetshots: the queue %s cannot be opened\n", argv[1]);
    return 1;
  }
  bool ok = true;
  // Counts across both sheets: after three document pages the first device page is sheet-4. A page
  // that cannot be made uses up no number.
  int n = 0;
  for (bool device : {false, true}) {
    platform::document_sheet sheet;
    sheet.open(&host, queue, printer, device);
    if (sheet.pages.empty()) {
      fprintf(stderr, "sheetshots: the %s sheet of %s has no pages\n", device ? "device" : "document", argv[1]);
      ok = false;
    }
    for (size_t i = 0; i < sheet.pages.size(); ++i) {
      HWND page = sheet.show(i);
      if (!page) {
        fprintf(stderr, "sheetshots: page %d of %s cannot be made\n", sheet.pages[i].dialog, argv[1]);
        ok = false;
        continue;
      }
      // save_page stands left of the && so that it still runs after an earlier failure; one bad
      // page changes the exit code but does not stop the rest.
      ok = save_page(page, out + "/sheet-" + std::to_string(++n) + "-" + page_name(sheet.pages[i].dialog) + ".png") &&
           ok;
    }
    sheet.cancel();
    sheet.close();
  }
  ClosePrinter(printer);
  host.close();
  return ok ? 0 : 1;
}

// uiart: draws the placeholder pictures of the windowed programs (the forms name them,
// the pictures themselves are ours) and the resource list that rcc compiles.
// Each picture is a plain coloured tile with a simple sign, so that a person sees at once
// which button is which. Without a list it draws the Mosaicor's pictures; a list names
// other pictures, one a line: "file.png sign #rrggbb [WxH]" (32 x 32 unless given). Two
// signs are pictures of their own, on a transparent ground: "disc" (a disc of the colour
// with a soft edge) and "colour-disc" (the a*/b* plane of CIELAB: near white in the
// centre, yellow at the top, blue at the bottom, green on the left, red on the right).
// A file ending in ".svg" is a vector arrow ("arrow-right", "arrow-down") in the colour.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Three routines share these: draw_sign draws most signs itself, hands the button signs to
// draw_line_sign and leaves the two discs to draw_disc. A new sign needs a case in one of them,
// and an entry in sign_names before a list can name it.
enum class sign { arrow_l, arrow_r, arrow_u, arrow_d, first, last, plus, minus, cross, rotate, copy, paste,
                  page, print, undo, centre_h, centre_v, fit, fill, front, back, zoom_page, scale, eye, eye_off,
                  open, app, printer, check, pencil, gear, question, sheet, exit, clock, list, tools, drops,
                  star, disc, colour_disc };

// the names a list gives the signs
const struct {
    const char* name;
    sign s;
} sign_names[] = {
    {"arrow-left", sign::arrow_l}, {"arrow-right", sign::arrow_r}, {"arrow-up", sign::arrow_u},
    {"arrow-down", sign::arrow_d}, {"first", sign::first}, {"last", sign::last}, {"plus", sign::plus},
    {"minus", sign::minus}, {"cross", sign::cross}, {"rotate", sign::rotate}, {"copy", sign::copy},
    {"paste", sign::paste}, {"page", sign::page}, {"print", sign::print}, {"undo", sign::undo},
    {"centre-h", sign::centre_h}, {"centre-v", sign::centre_v}, {"fit", sign::fit}, {"fill", sign::fill},
    {"front", sign::front}, {"back", sign::back}, {"zoom-page", sign::zoom_page}, {"scale", sign::scale},
    {"eye", sign::eye}, {"eye-off", sign::eye_off}, {"open", sign::open}, {"app", sign::app},
    {"printer", sign::printer}, {"check", sign::check}, {"pencil", sign::pencil}, {"gear", sign::gear},
    {"question", sign::question}, {"sheet", sign::sheet}, {"exit", sign::exit}, {"clock", sign::clock},
    {"list", sign::list}, {"tools", sign::tools}, {"drops", sign::drops}, {"star", sign::star},
    {"disc", sign::disc}, {"colour-disc", sign::colour_disc},
};

// The size is in pixels and the colour is packed as alpha, red, green, blue. The ending of the
// name picks the output: ".svg" an arrow as text, ".bmp" a bitmap, otherwise PNG.
struct picture {
    QByteArray name;
    int w, h;
    QRgb colour;
    sign s;
};

// every picture the window forms and the source list ask for
const picture mosaicor_pictures[] = {
    {"previewer-icon.png", 64, 64, 0xff2f6f9f, sign::app},
    {"arrow-open.png", 28, 28, 0xff606060, sign::arrow_d},
    {"nav-first.png", 40, 36, 0xff3f7fbf, sign::first},
    {"nav-back.png", 40, 36, 0xff3f7fbf, sign::arrow_l},
    {"nav-forward.png", 36, 36, 0xff3f7fbf, sign::arrow_r},
    {"nav-last.png", 40, 36, 0xff3f7fbf, sign::last},
    {"page-add.png", 16, 16, 0xff2e8b3e, sign::plus},
    {"page-add@2x.png", 32, 32, 0xff2e8b3e, sign::plus},
    {"page-delete.png", 16, 16, 0xffb03030, sign::minus},
    {"page-delete@2x.png", 32, 32, 0xffb03030, sign::minus},
    {"rotate-view-28.png", 50, 56, 0xff7f5fbf, sign::rotate},
    {"softproof-off.png", 70, 40, 0xff909090, sign::eye_off},
    {"softproof.png", 70, 40, 0xffd08020, sign::eye},
    {"toolbar-back.png", 50, 46, 0xff5f8f5f, sign::back},
    {"toolbar-front.png", 50, 46, 0xff5f8f5f, sign::front},
    {"toolbar-center-horizontal.png", 50, 46, 0xff4f6fa0, sign::centre_h},
    {"toolbar-center-vertical.png", 50, 46, 0xff4f6fa0, sign::centre_v},
    {"toolbar-copy.png", 50, 46, 0xff607080, sign::copy},
    {"toolbar-paste.png", 50, 46, 0xff607080, sign::paste},
    {"toolbar-delete-item.png", 50, 46, 0xffb03030, sign::cross},
    {"toolbar-delete.png", 50, 46, 0xffb03030, sign::page},
    {"toolbar-down.png", 50, 46, 0xff5f8f5f, sign::arrow_d},
    {"toolbar-up.png", 50, 46, 0xff5f8f5f, sign::arrow_u},
    {"toolbar-fill-page-new.png", 50, 46, 0xff4f6fa0, sign::fill},
    {"toolbar-fitpage.png", 50, 46, 0xff4f6fa0, sign::fit},
    {"toolbar-original-size.png", 50, 46, 0xff4f6fa0, sign::scale},
    {"toolbar-print.png", 50, 46, 0xff2f6f9f, sign::print},
    {"toolbar-rotate-ccw.png", 50, 46, 0xff7f5fbf, sign::rotate},
    {"toolbar-undo.png", 50, 46, 0xff8f7f30, sign::undo},
    {"toolbar-zoom-minus.png", 50, 46, 0xff3f7fbf, sign::minus},
    {"toolbar-zoom-plus.png", 50, 46, 0xff3f7fbf, sign::plus},
    {"toolbar-zoom-page.png", 50, 60, 0xff3f7fbf, sign::zoom_page},
};

// the cancel button's picture is a vector one
const char cancel_svg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"50\" height=\"46\" viewBox=\"0 0 50 46\">\n"
    " <circle cx=\"25\" cy=\"23\" r=\"20\" fill=\"#b03030\"/>\n"
    " <path d=\"M15 13 L35 33 M35 13 L15 33\" stroke=\"#ffffff\" stroke-width=\"5\" stroke-linecap=\"round\"/>\n"
    "</svg>\n";

// Fills a white triangle around c: drawn pointing right, with its tip at s and its base at -0.6 s,
// then turned by angle. Painter angles run clockwise on the screen, so 90 points down and 270 up.
void arrow(QPainter& p, QPointF c, qreal s, qreal angle)
{
    // The translation and rotation must not leak into what the caller draws next, hence the save
    // and restore.
    p.save();
    p.translate(c);
    p.rotate(angle);
    QPainterPath path;
    path.moveTo(s, 0);
    path.lineTo(-s * 0.6, -s * 0.8);
    path.lineTo(-s * 0.6, s * 0.8);
    path.closeSubpath();
    p.fillPath(path, Qt::white);
    p.restore();
}

// the signs of the configuration program's buttons, drawn on a grid of 32 x 32
void draw_line_sign(QPainter& p, const picture& pic)
{
    p.save();
    // Stretches the 32 x 32 grid over the whole picture, pen included: at 64 x 64 the 3-wide
    // stroke comes out 6 pixels wide. A picture that is not square distorts the sign.
    p.scale(pic.w / 32.0, pic.h / 32.0);
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (pic.s) {
    case sign::printer:
        p.drawRect(8, 13, 16, 9);
        p.drawRect(11, 7, 10, 6);
        p.drawLine(11, 25, 21, 25);
        break;
    case sign::check: p.drawPolyline(QPolygon({QPoint(8, 17), QPoint(14, 23), QPoint(24, 9)})); break;
    case sign::pencil:
        p.drawLine(9, 23, 22, 10);
        p.drawLine(8, 24, 11, 24);
        break;
    case sign::gear:
        p.drawEllipse(QPoint(16, 16), 6, 6);
        // Eight teeth, one every 45 degrees: each is the same short line from radius 8 to 11,
        // drawn in a grid turned about the centre.
        for (int a = 0; a < 8; ++a) {
            p.save();
            p.translate(16, 16);
            p.rotate(a * 45);
            p.drawLine(0, 8, 0, 11);
            p.restore();
        }
        break;
    case sign::question:
        // Arc angles count in sixteenths of a degree, counter-clockwise from three o'clock. This
        // is the upper half; the next arc adds the lower right quarter and ends at (16, 17), where
        // the stem begins.
        p.drawArc(10, 7, 12, 10, 0, 180 * 16);
        p.drawArc(10, 7, 12, 10, 270 * 16, 90 * 16);
        p.drawLine(16, 17, 16, 20);
        // A single point takes the pen's width and round cap, so it shows as a dot.
        p.drawPoint(16, 25);
        break;
    case sign::sheet:
        p.drawRect(10, 7, 12, 18);
        p.drawLine(13, 12, 19, 12);
        p.drawLine(13, 16, 19, 16);
        break;
    case sign::exit:
        p.drawRect(8, 8, 10, 16);
        p.drawLine(14, 16, 25, 16);
        p.drawLine(21, 12, 25, 16);
        p.drawLine(21, 20, 25, 16);
        break;
    case sign::clock:
        p.drawEllipse(QPoint(16, 16), 9, 9);
        p.drawLine(16, 16, 16, 10);
        p.drawLine(16, 16, 20, 18);
        break;
    case sign::list:
        for (int y : {10, 16, 22})
            p.drawLine(9, y, 23, y);
        break;
    case sign::tools:
        p.drawRect(8, 13, 16, 11);
        p.drawPolyline(QPolygon({QPoint(13, 13), QPoint(13, 9), QPoint(19, 9), QPoint(19, 13)}));
        break;
    case sign::drops: {
        QPainterPath d;
        // The two curves mirror each other about x = 16: control points 24 and 22 on the right
        // answer to 8 and 10 on the left.
        d.moveTo(16, 7);
        d.cubicTo(24, 17, 22, 25, 16, 25);
        d.cubicTo(10, 25, 8, 17, 16, 7);
        p.drawPath(d);
        break;
    }
    case sign::star: {
        QPolygonF s;
        for (int i = 0; i < 10; ++i) {
            // Ten corners 36 degrees apart, alternating between radius 10 and 4.5, starting at the
            // top. The centre sits at y = 17 because the lower tips reach only about 8 below it:
            // the star spans 7 to 25, near the middle of the grid.
            const double r = i % 2 ? 4.5 : 10;
            const double a = -M_PI / 2 + i * M_PI / 5;
            s << QPointF(16 + r * std::cos(a), 17 + r * std::sin(a));
        }
        p.drawPolygon(s);
        break;
    }
    default: break;
    }
    p.restore();
}

// Draws the white sign over a tile that is already painted. Measures are multiples of u around the
// centre c, so a sign keeps its proportions at any tile size; the pen and brush set here stay set
// in the painter afterwards.
void draw_sign(QPainter& p, const picture& pic)
{
    const qreal w = pic.w, h = pic.h;
    // The shorter side decides, so the sign fits a tile that is not square: 50 x 46 gives u =
    // 5.75.
    const qreal u = std::min(w, h) / 8.0;  // one eighth of the tile
    const QPointF c(w / 2, h / 2);
    // The floor of 1.5 pixels keeps strokes visible on small tiles: at 8 x 8, u * 0.8 would be
    // only 0.8.
    QPen white(Qt::white, std::max<qreal>(1.5, u * 0.8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(white);
    p.setBrush(Qt::NoBrush);
    // The upright sheet of paper that the page, copy, paste, fit, fill, front and back signs
    // share, 4 u wide and 5.6 u high.
    const QRectF sheet(c.x() - 2 * u, c.y() - 2.8 * u, 4 * u, 5.6 * u);
    switch (pic.s) {
    case sign::arrow_r: arrow(p, c, 2.5 * u, 0); break;
    case sign::arrow_d: arrow(p, c, 2.5 * u, 90); break;
    case sign::arrow_l: arrow(p, c, 2.5 * u, 180); break;
    case sign::arrow_u: arrow(p, c, 2.5 * u, 270); break;
    case sign::first:
        // The head is moved 0.6 u away from the bar, so that its tip ends at 1.6 u from the
        // centre, short of the bar at 2 u.
        arrow(p, c + QPointF(u * 0.6, 0), 2.2 * u, 180);
        p.drawLine(QPointF(c.x() - 2 * u, c.y() - 2 * u), QPointF(c.x() - 2 * u, c.y() + 2 * u));
        break;
    case sign::last:
        arrow(p, c - QPointF(u * 0.6, 0), 2.2 * u, 0);
        p.drawLine(QPointF(c.x() + 2 * u, c.y() - 2 * u), QPointF(c.x() + 2 * u, c.y() + 2 * u));
        break;
    case sign::plus:
        p.drawLine(QPointF(c.x() - 2.5 * u, c.y()), QPointF(c.x() + 2.5 * u, c.y()));
        p.drawLine(QPointF(c.x(), c.y() - 2.5 * u), QPointF(c.x(), c.y() + 2.5 * u));
        break;
    case sign::minus: p.drawLine(QPointF(c.x() - 2.5 * u, c.y()), QPointF(c.x() + 2.5 * u, c.y())); break;
    case sign::cross:
        p.drawLine(c + QPointF(-2 * u, -2 * u), c + QPointF(2 * u, 2 * u));
        p.drawLine(c + QPointF(2 * u, -2 * u), c + QPointF(-2 * u, 2 * u));
        break;
    case sign::rotate:
        // Starts at the top and runs 270 degrees counter-clockwise, leaving the upper right
        // quarter open; the head sits on the starting point and points left.
        p.drawArc(QRectF(c.x() - 2.5 * u, c.y() - 2.5 * u, 5 * u, 5 * u), 90 * 16, 270 * 16);
        arrow(p, c + QPointF(0, -2.5 * u), 1.3 * u, 180);
        break;
    case sign::copy:
        p.drawRect(sheet.translated(-u, -u * 0.6));
        p.fillRect(sheet.translated(u, u * 0.6), Qt::white);
        break;
    case sign::paste:
        p.drawRect(sheet);
        p.fillRect(QRectF(c.x() - u, sheet.top() - u * 0.5, 2 * u, u * 1.2), Qt::white);
        break;
    case sign::page:
        p.drawRect(sheet);
        p.drawLine(sheet.topLeft(), sheet.bottomRight());
        break;
    case sign::print:
        p.drawRect(QRectF(c.x() - 3 * u, c.y() - u, 6 * u, 3 * u));
        p.fillRect(QRectF(c.x() - 1.8 * u, c.y() - 3 * u, 3.6 * u, 2 * u), Qt::white);
        break;
    case sign::undo:
        // The upper half of an ellipse whose middle lies at c.y + 0.5 u, so its left end is
        // exactly where the head below is put, pointing down.
        p.drawArc(QRectF(c.x() - 2.5 * u, c.y() - 1.5 * u, 5 * u, 4 * u), 0, 180 * 16);
        arrow(p, c + QPointF(-2.5 * u, 0.5 * u), 1.3 * u, 90);
        break;
    case sign::centre_h:
        p.drawLine(QPointF(c.x(), c.y() - 3 * u), QPointF(c.x(), c.y() + 3 * u));
        p.fillRect(QRectF(c.x() - 2 * u, c.y() - u, 4 * u, 2 * u), Qt::white);
        break;
    case sign::centre_v:
        p.drawLine(QPointF(c.x() - 3 * u, c.y()), QPointF(c.x() + 3 * u, c.y()));
        p.fillRect(QRectF(c.x() - u, c.y() - 2 * u, 2 * u, 4 * u), Qt::white);
        break;
    case sign::fit:
        p.drawRect(sheet);
        p.fillRect(sheet.adjusted(u, 2 * u, -u, -2 * u), Qt::white);
        break;
    case sign::fill:
        p.drawRect(sheet);
        p.fillRect(sheet.adjusted(u * 0.5, u * 0.5, -u * 0.5, -u * 0.5), Qt::white);
        break;
    case sign::front:
        // Order matters here and in the next case: the sheet painted last covers the other. The
        // filled one comes last here, the outline last for back.
        p.drawRect(sheet.translated(-u, -u));
        p.fillRect(sheet.translated(u, u), Qt::white);
        break;
    case sign::back:
        p.fillRect(sheet.translated(-u, -u), Qt::white);
        p.drawRect(sheet.translated(u, u));
        break;
    case sign::zoom_page:
        p.drawEllipse(QRectF(c.x() - 2.2 * u, c.y() - 2.8 * u, 4 * u, 4 * u));
        p.drawLine(c + QPointF(1.2 * u, 0.8 * u), c + QPointF(2.8 * u, 2.6 * u));
        break;
    case sign::scale:
        p.drawRect(QRectF(c.x() - 2.5 * u, c.y() - 2.5 * u, 5 * u, 5 * u));
        p.drawLine(QPointF(c.x(), c.y() - 1.5 * u), QPointF(c.x(), c.y() + 1.5 * u));
        break;
    case sign::eye:
    case sign::eye_off:
        p.drawEllipse(QRectF(c.x() - 3 * u, c.y() - 1.8 * u, 6 * u, 3.6 * u));
        // The brush turns white only for the pupil; the outline of the eye was drawn while the
        // brush was still empty.
        p.setBrush(Qt::white);
        p.drawEllipse(c, u, u);
        if (pic.s == sign::eye_off)
            p.drawLine(c + QPointF(-3 * u, 2.5 * u), c + QPointF(3 * u, -2.5 * u));
        break;
    case sign::open: arrow(p, c, 2.5 * u, 90); break;
    case sign::printer:
    case sign::check:
    case sign::pencil:
    case sign::gear:
    case sign::question:
    case sign::sheet:
    case sign::exit:
    case sign::clock:
    case sign::list:
    case sign::tools:
    case sign::drops:
    // These signs are laid out on the fixed grid and scale on their own, so c and u play no part
    // in them.
    case sign::star: draw_line_sign(p, pic); break;
    case sign::disc:
    // main sends both to draw_disc before it would make a tile, so nothing is drawn for them here.
    case sign::colour_disc: break;  // pictures of their own
    case sign::app:
        // Four squares of 2.8 u, from 3 u to 0.2 u off the centre, which leaves a gap of 0.4 u
        // between them.
        p.fillRect(QRectF(c.x() - 3 * u, c.y() - 3 * u, 2.8 * u, 2.8 * u), Qt::white);
        p.fillRect(QRectF(c.x() + 0.2 * u, c.y() - 3 * u, 2.8 * u, 2.8 * u), QColor(255, 220, 120));
        p.fillRect(QRectF(c.x() - 3 * u, c.y() + 0.2 * u, 2.8 * u, 2.8 * u), QColor(160, 220, 255));
        p.fillRect(QRectF(c.x() + 0.2 * u, c.y() + 0.2 * u, 2.8 * u, 2.8 * u), Qt::white);
        break;
    }
}

// alpha of a disc of radius r around c at the pixel centre p, soft over 1.5 pixels
double disc_cover(double px, double py, double cx, double cy, double r)
{
    // Callers pass pixel centres, that is the pixel index plus 0.5.
    const double d = std::hypot(px - cx, py - cy);
    // At the rim itself the cover is 0.5; it reaches 1 at 0.75 pixels inside and 0 at 0.75
    // outside.
    return std::clamp((r - d) / 1.5 + 0.5, 0.0, 1.0);
}

// sRGB of a CIELAB colour (D65 white), clamped to the gamut
QRgb lab_to_srgb(double L, double a, double b, double alpha)
{
    // L 100 with a and b 0 makes all three values 1, which gives the white point itself.
    const double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
    // Undoes the CIELAB curve: a cube above 6/29, a straight line below. Both give 216/24389 at
    // the joint, so there is no step between dark and light colours.
    auto inv = [](double t) { return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29); };
    const double X = 0.95047 * inv(fx), Y = inv(fy), Z = 1.08883 * inv(fz);
    // From XYZ to linear sRGB. Saturated colours can land below 0 or above 1 here.
    const double lin[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                           0.0557 * X - 0.2040 * Y + 1.0570 * Z};
    int c[3];
    for (int i = 0; i < 3; ++i) {
        // Each channel is cut off separately. qRgba keeps only the low eight bits of a channel, so
        // a value above 255 would wrap round to a dark one.
        const double v = std::clamp(lin[i], 0.0, 1.0);
        // The sRGB transfer curve: linear near black, a power above it; 1 stays 1 and becomes 255.
        const double g = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        c[i] = int(std::lround(g * 255));
    }
    return qRgba(c[0], c[1], c[2], int(std::lround(alpha * 255)));
}

// the two pictures that are no tile: a disc of one colour, the colour disc
QImage draw_disc(const picture& pic)
{
    // The image starts with undefined pixels; the loops below set every one, so it needs no fill.
    QImage img(pic.w, pic.h, QImage::Format_ARGB32);
    // One pixel less than half the shorter side leaves room for the soft edge: at 32 x 32, r is 15
    // and the cover ends at 15.75, inside the picture.
    const double cx = pic.w / 2.0, cy = pic.h / 2.0, r = std::min(pic.w, pic.h) / 2.0 - 1;
    for (int y = 0; y < pic.h; ++y)
        for (int x = 0; x < pic.w; ++x) {
            const double cover = disc_cover(x + 0.5, y + 0.5, cx, cy, r);
            if (pic.s == sign::disc) {
                // The colour is stored unmultiplied beside its alpha, as Format_ARGB32 expects, so
                // edge pixels keep the full colour.
                img.setPixel(x, y, qRgba(qRed(pic.colour), qGreen(pic.colour), qBlue(pic.colour), int(std::lround(cover * 255))));
            } else {
                // a* from left to right, b* from bottom to top, lighter towards the centre and
                // the top (yellow is light, blue dark)
                const double u = (x + 0.5 - cx) / r, v = (cy - y - 0.5) / r;
                // u and v are -1 to 1 across the disc, with v up. The centre gets L 97, the top 97
                // - 7 = 90, the right edge 97 - 22 = 75 and the bottom 97 - 37 = 60.
                const double L = 97 - std::hypot(u, v) * (7 + 15 * (1 - v));
                // The upper half is pulled towards green by up to 15, so the yellow at the top has
                // a* -15 and b* 90.
                img.setPixel(x, y, lab_to_srgb(L, 90 * u - 15 * std::max(v, 0.0), 90 * v, cover));
            }
        }
    return img;
}

// Builds the arrow as text on a fixed 16 x 16 view box; width and height only scale it. Anything
// but arrow_d becomes a right arrow, which holds because read_list admits only these two signs for
// ".svg".
QByteArray arrow_svg(const picture& pic)
{
    // name() gives "#rrggbb", so the alpha is dropped.
    const QString colour = QColor::fromRgba(pic.colour).name();
    const char* points = pic.s == sign::arrow_d ? "2,4 14,4 8,12" : "4,2 12,8 4,14";
    return QString("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" viewBox=\"0 0 16 16\">\n"
                   " <polygon points=\"%3\" fill=\"%4\"/>\n</svg>\n")
        .arg(pic.w).arg(pic.h).arg(points, colour).toUtf8();
}

// Replaces an existing file. True needs both the open and a write of the full length; the file
// closes when f goes out of scope.
bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The pictures a list names, or false with what is wrong.
bool read_list(const QString& path, std::vector<picture>* out, QString* error)
{
    // Stops at the first bad line. Pictures from the lines before it are then already in out, so a
    // caller must not use them after false.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = "cannot read " + path;
        return false;
    }
    QTextStream in(&f);
    // Blank lines and comments count as well, so the number in a message is the line's true place
    // in the file.
    for (int number = 1; !in.atEnd(); ++number) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // Only spaces separate fields, and several in a row count as one; a file name therefore
        // cannot contain a space.
        const QStringList w = line.split(' ', Qt::SkipEmptyParts);
        const QString where = QString("%1:%2: ").arg(path).arg(number);
        // The check also lets through the colour names Qt knows, such as "red", not just the
        // "#rrggbb" form.
        if (w.size() < 3 || w.size() > 4 || !QColor::isValidColor(w[2])) {
            *error = where + "want: file.png sign #rrggbb [WxH]";
            return false;
        }
        // The size holds unless a fourth field replaces it. sign::app is only a filler: the line
        // is refused below if its sign is not found.
        picture pic{w[0].toUtf8(), 32, 32, QColor(w[2]).rgba(), sign::app};
        // The name is joined to the output folder later, so a slash could lead out of it; a
        // leading dot rules out ".." and hidden files.
        if (pic.name.contains('/') || pic.name.startsWith('.')) {
            *error = where + "a file name without folders";
            return false;
        }
        const bool svg = pic.name.endsWith(".svg");
        bool known = false;
        for (const auto& n : sign_names)
            if (w[1] == QLatin1String(n.name)) {
                pic.s = n.s;
                known = true;
            }
        if (!known) {
            *error = where + "no sign " + w[1];
            return false;
        }
        // arrow_svg has outlines for these two directions only.
        if (svg && pic.s != sign::arrow_d && pic.s != sign::arrow_r) {
            *error = where + "a vector picture is an arrow-right or arrow-down";
            return false;
        }
        if (w.size() == 4) {
            const QStringList d = w[3].split('x');
            bool ok_w = false, ok_h = false;
            // value() gives an empty string where a part is absent, so "48" fails at the height
            // instead of reading past the list, and "48x32x2" fails by its count.
            pic.w = d.value(0).toInt(&ok_w);
            pic.h = d.value(1).toInt(&ok_h);
            if (d.size() != 2 || !ok_w || !ok_h || pic.w < 8 || pic.h < 8 || pic.w > 512 || pic.h > 512) {
                *error = where + "a size from 8x8 to 512x512";
                return false;
            }
        }
        // Order is kept and decides the order of entries in the resource list.
        out->push_back(pic);
    }
    return true;
}

// Serves both as the answer to --help, on stdout, and as the complaint about wrong arguments, on
// stderr.
void usage(FILE* f)
{
    std::fputs("usage: uiart [--list LIST --prefix PREFIX] OUTDIR\n"
               "Draws the windows' placeholder pictures into OUTDIR/img and writes OUTDIR/mosaicor_img.qrc.\n"
               "With a list, draws the pictures LIST names into OUTDIR/PREFIX and writes\n"
               "OUTDIR/NAME.qrc (NAME the list's name without its ending) under the resource PREFIX.\n"
               "A list line: \"file.png sign #rrggbb [WxH]\" (\"file.svg\" for an arrow; a file ending\n"
               "in .bmp is a Windows bitmap on the dialog face colour); the signs:",
               f);
    // Printed from the table that read_list searches, so the help names exactly the signs a list
    // may use.
    for (const auto& n : sign_names)
        std::fprintf(f, " %s", n.name);
    std::fputs("\n", f);
}

}  // namespace

// Reads the arguments, picks the built-in pictures or a list's, then draws each one while
// gathering its resource entry. Returns 0 when done, 2 for wrong arguments, and 1 when something
// cannot be read or written; pictures drawn before a failure stay on disk.
int main(int argc, char** argv)
{
    QString list, prefix = "/img", dir;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            usage(stdout);
            return 0;
        }
        // Both options take the next argument. As the last argument, without a value, an option
        // falls through to the test for a leading dash and ends in the usage text.
        if ((!std::strcmp(argv[i], "--list") || !std::strcmp(argv[i], "--prefix")) && i + 1 < argc) {
            (argv[i][2] == 'l' ? list : prefix) = QString::fromLocal8Bit(argv[i + 1]);
            ++i;
            continue;
        }
        // Refuses unknown options and a second output folder.
        if (argv[i][0] == '-' || !dir.isEmpty()) {
            usage(stderr);
            return 2;
        }
        dir = QString::fromLocal8Bit(argv[i]);
    }
    // a prefix is one folder name under the resource root
    if (dir.isEmpty() || !prefix.startsWith('/') || prefix.size() < 2 || prefix.mid(1).contains('/') || prefix.contains("..")) {
        // "/img" passes; "img", "/", "/a/b" and "/.." end here. The name serves twice, as the
        // resource prefix and as the folder on disk.
        usage(stderr);
        return 2;
    }
    std::vector<picture> pictures(std::begin(mosaicor_pictures), std::end(mosaicor_pictures));
    QString name = "mosaicor_img";
    if (!list.isEmpty()) {
        QString error;
        // A list replaces the built-in pictures, it does not add to them.
        pictures.clear();
        if (!read_list(list, &pictures, &error)) {
            std::fprintf(stderr, "uiart: %s\n", qPrintable(error));
            return 1;
        }
        // Only the last ending goes: "icons.v2.txt" gives "icons.v2.qrc".
        name = QFileInfo(list).completeBaseName();
    }
    // the pictures hold no text, so drawing needs neither a screen nor fonts
    const QString out = dir;
    const QString sub = prefix.mid(1);
    // Makes missing parent folders too, and succeeds when the folder is already there.
    if (!QDir().mkpath(out + "/" + sub)) {
        std::fprintf(stderr, "uiart: cannot create %s/%s\n", qPrintable(out), qPrintable(sub));
        return 1;
    }
    QByteArray qrc = "<RCC>\n <qresource prefix=\"" + prefix.toUtf8() + "\">\n";
    for (const picture& pic : pictures) {
        const QString path = out + "/" + sub + "/" + QString::fromUtf8(pic.name);
        // The path is relative to the .qrc file, which lies one level above the pictures; the
        // alias drops the folder, so nav-back.png under prefix /img is found as
        // ":/img/nav-back.png".
        qrc += "  <file alias=\"" + pic.name + "\">" + sub.toUtf8() + "/" + pic.name + "</file>\n";
        if (pic.name.endsWith(".svg")) {
            if (!write_file(path, arrow_svg(pic))) {
                std::fprintf(stderr, "uiart: cannot write %s\n", qPrintable(path));
                return 1;
            }
            continue;
        }
        // The discs skip the tile, so their surroundings stay transparent.
        if (pic.s == sign::disc || pic.s == sign::colour_disc) {
            if (!draw_disc(pic).save(path, "PNG")) {
                std::fprintf(stderr, "uiart: cannot write %s\n", qPrintable(path));
                return 1;
            }
            continue;
        }
        // a Windows bitmap (".bmp") has no transparency: the tile stands on the dialog face
        const bool bmp = pic.name.endsWith(".bmp");
        QImage img(pic.w, pic.h, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, so it must be filled before the tile is blended
        // onto it.
        img.fill(bmp ? QColor(240, 240, 240) : QColor(Qt::transparent));
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        // The margin is a sixteenth of the width, at least one pixel: 4 for a width of 64, 1 for
        // 16. It is used on all four sides.
        const qreal m = std::max(1.0, pic.w / 16.0);
        tile.addRoundedRect(QRectF(m, m, pic.w - 2 * m, pic.h - 2 * m), pic.w / 6.0, pic.h / 6.0);
        p.fillPath(tile, QColor::fromRgba(pic.colour));
        draw_sign(p, pic);
        // Painting has to be finished before the image is converted or saved.
        p.end();
        // The ground under a bitmap is opaque, so dropping the alpha channel loses nothing. The
        // format is given by name instead of being guessed from the ending.
        if (!(bmp ? img.convertToFormat(QImage::Format_RGB888).save(path, "BMP") : img.save(path, "PNG"))) {
            std::fprintf(stderr, "uiart: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    if (list.isEmpty()) {
        if (!write_file(out + "/img/toolbar-cancel.svg", cancel_svg)) {
            std::fprintf(stderr, "uiart: cannot write the cancel picture\n");
            return 1;
        }
        qrc += "  <file alias=\"toolbar-cancel.svg\">img/toolbar-cancel.svg</file>\n";
    }
    qrc += " </qresource>\n</RCC>\n";
    // Written last: an earlier failure returns before this, so this run leaves no new resource
    // list naming a picture it could not write.
    if (!write_file(out + "/" + name + ".qrc", qrc)) {
        std::fprintf(stderr, "uiart: cannot write %s/%s.qrc\n", qPrintable(out), qPrintable(name));
        return 1;
    }
    return 0;
}

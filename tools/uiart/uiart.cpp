// uiart: draws the placeholder pictures of the Mosaicor's windows (the forms name them,
// the pictures themselves are ours) and the resource list that rcc compiles.
// Each picture is a plain coloured tile with a simple sign, so that a person sees at once
// which button is which.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <cstring>

namespace {

enum class sign { arrow_l, arrow_r, arrow_u, arrow_d, first, last, plus, minus, cross, rotate, copy, paste,
                  page, print, undo, centre_h, centre_v, fit, fill, front, back, zoom_page, scale, eye, eye_off,
                  open, app };

struct picture {
    const char* name;
    int w, h;
    QRgb colour;
    sign s;
};

// every picture the window forms and the source list ask for
const picture pictures[] = {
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

void arrow(QPainter& p, QPointF c, qreal s, qreal angle)
{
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

void draw_sign(QPainter& p, const picture& pic)
{
    const qreal w = pic.w, h = pic.h;
    const qreal u = std::min(w, h) / 8.0;  // one eighth of the tile
    const QPointF c(w / 2, h / 2);
    QPen white(Qt::white, std::max<qreal>(1.5, u * 0.8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(white);
    p.setBrush(Qt::NoBrush);
    const QRectF sheet(c.x() - 2 * u, c.y() - 2.8 * u, 4 * u, 5.6 * u);
    switch (pic.s) {
    case sign::arrow_r: arrow(p, c, 2.5 * u, 0); break;
    case sign::arrow_d: arrow(p, c, 2.5 * u, 90); break;
    case sign::arrow_l: arrow(p, c, 2.5 * u, 180); break;
    case sign::arrow_u: arrow(p, c, 2.5 * u, 270); break;
    case sign::first:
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
        p.setBrush(Qt::white);
        p.drawEllipse(c, u, u);
        if (pic.s == sign::eye_off)
            p.drawLine(c + QPointF(-3 * u, 2.5 * u), c + QPointF(3 * u, -2.5 * u));
        break;
    case sign::open: arrow(p, c, 2.5 * u, 90); break;
    case sign::app:
        p.fillRect(QRectF(c.x() - 3 * u, c.y() - 3 * u, 2.8 * u, 2.8 * u), Qt::white);
        p.fillRect(QRectF(c.x() + 0.2 * u, c.y() - 3 * u, 2.8 * u, 2.8 * u), QColor(255, 220, 120));
        p.fillRect(QRectF(c.x() - 3 * u, c.y() + 0.2 * u, 2.8 * u, 2.8 * u), QColor(160, 220, 255));
        p.fillRect(QRectF(c.x() + 0.2 * u, c.y() + 0.2 * u, 2.8 * u, 2.8 * u), Qt::white);
        break;
    }
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

void usage(FILE* f)
{
    std::fputs("usage: uiart OUTDIR\n"
               "Draws the windows' placeholder pictures into OUTDIR/img and writes OUTDIR/mosaicor_img.qrc.\n",
               f);
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            usage(stdout);
            return 0;
        }
        if (argv[i][0] == '-') {
            usage(stderr);
            return 2;
        }
    }
    if (argc != 2) {
        usage(stderr);
        return 2;
    }
    // the pictures hold no text, so drawing needs neither a screen nor fonts
    const QString out = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(out + "/img")) {
        std::fprintf(stderr, "uiart: cannot create %s/img\n", argv[1]);
        return 1;
    }
    QByteArray qrc = "<RCC>\n <qresource prefix=\"/img\">\n";
    for (const picture& pic : pictures) {
        QImage img(pic.w, pic.h, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        const qreal m = std::max(1.0, pic.w / 16.0);
        tile.addRoundedRect(QRectF(m, m, pic.w - 2 * m, pic.h - 2 * m), pic.w / 6.0, pic.h / 6.0);
        p.fillPath(tile, QColor::fromRgba(pic.colour));
        draw_sign(p, pic);
        p.end();
        const QString path = out + "/img/" + pic.name;
        if (!img.save(path, "PNG")) {
            std::fprintf(stderr, "uiart: cannot write %s\n", qPrintable(path));
            return 1;
        }
        qrc += QByteArray("  <file alias=\"") + pic.name + "\">img/" + pic.name + "</file>\n";
    }
    if (!write_file(out + "/img/toolbar-cancel.svg", cancel_svg)) {
        std::fprintf(stderr, "uiart: cannot write the cancel picture\n");
        return 1;
    }
    qrc += "  <file alias=\"toolbar-cancel.svg\">img/toolbar-cancel.svg</file>\n </qresource>\n</RCC>\n";
    if (!write_file(out + "/mosaicor_img.qrc", qrc)) {
        std::fprintf(stderr, "uiart: cannot write %s/mosaicor_img.qrc\n", argv[1]);
        return 1;
    }
    return 0;
}

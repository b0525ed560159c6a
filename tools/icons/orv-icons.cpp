// orv-icons LIST OUTDIR QRC PREFIX: draws the placeholder icons a list names and writes the
// Qt resource file that holds them. A list line: "file.png glyph #rrggbb"; the icon is a
// rounded tile of the colour with a white glyph: printer, check, cross, plus, pencil,
// minus, gear, question, page, exit, clock, list, tools, drops, star.
#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Draws one white glyph on the 32 x 32 tile that main has painted, in plain pixel coordinates. The
// names are tested in turn, and a name that matches none draws nothing, which leaves a bare tile.
void glyph(QPainter &p, const QString &g) {
  QPen pen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  // main leaves the tile colour as the brush; without this the closed shapes would be filled with
  // it.
  p.setBrush(Qt::NoBrush);
  if (g == "printer") {
    p.drawRect(8, 13, 16, 9);
    p.drawRect(11, 7, 10, 6);
    p.drawLine(11, 25, 21, 25);
  } else if (g == "check") {
    p.drawPolyline(QPolygon({QPoint(8, 17), QPoint(14, 23), QPoint(24, 9)}));
  } else if (g == "cross") {
    p.drawLine(9, 9, 23, 23);
    p.drawLine(23, 9, 9, 23);
  } else if (g == "plus") {
    p.drawLine(16, 8, 16, 24);
    p.drawLine(8, 16, 24, 16);
  } else if (g == "minus") {
    p.drawLine(8, 16, 24, 16);
  } else if (g == "pencil") {
    p.drawLine(9, 23, 22, 10);
    p.drawLine(8, 24, 11, 24);
  } else if (g == "gear") {
    p.drawEllipse(QPoint(16, 16), 6, 6);
    // Eight teeth, 45 degrees apart, each from 8 to 11 pixels off the centre. save and restore
    // keep the turns from adding up, as each angle is counted from the upright position.
    for (int a = 0; a < 8; ++a) {
      p.save();
      p.translate(16, 16);
      p.rotate(a * 45);
      p.drawLine(0, 8, 0, 11);
      p.restore();
    }
  } else if (g == "question") {
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. This is
    // the upper half; the next arc is the lower right quarter, which ends at the bottom centre
    // (16, 17), where the stem starts.
    p.drawArc(10, 7, 12, 10, 0, 180 * 16);
    p.drawArc(10, 7, 12, 10, 270 * 16, 90 * 16);
    p.drawLine(16, 17, 16, 20);
    p.drawPoint(16, 25);
  } else if (g == "page") {
    p.drawRect(10, 7, 12, 18);
    p.drawLine(13, 12, 19, 12);
    p.drawLine(13, 16, 19, 16);
  } else if (g == "exit") {
    p.drawRect(8, 8, 10, 16);
    p.drawLine(14, 16, 25, 16);
    p.drawLine(21, 12, 25, 16);
    p.drawLine(21, 20, 25, 16);
  } else if (g == "clock") {
    p.drawEllipse(QPoint(16, 16), 9, 9);
    p.drawLine(16, 16, 16, 10);
    p.drawLine(16, 16, 20, 18);
  } else if (g == "list") {
    for (int y : {10, 16, 22}) p.drawLine(9, y, 23, y);
  } else if (g == "tools") {
    p.drawRect(8, 13, 16, 11);
    p.drawLine(13, 13, 13, 9);
    p.drawLine(13, 9, 19, 9);
    p.drawLine(19, 9, 19, 13);
  } else if (g == "drops") {
    QPainterPath d;
    d.moveTo(16, 7);
    d.cubicTo(24, 17, 22, 25, 16, 25);
    d.cubicTo(10, 25, 8, 17, 16, 7);
    p.drawPath(d);
  } else if (g == "star") {
    QPolygon s;
    // Ten corners, 36 degrees (0.6283 rad) apart from straight up, alternate between radius 10 and
    // 4.5. The casts cut towards zero: i = 1 lies at -54 degrees with offsets 2.64 and -3.64,
    // which gives the point (18, 14).
    for (int i = 0; i < 10; ++i) {
      double r = i % 2 ? 4.5 : 10;
      double a = -1.5708 + i * 0.6283;
      s << QPoint(16 + static_cast<int>(r * cos(a)), 17 + static_cast<int>(r * sin(a)));
    }
    p.drawPolygon(s);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    // Help that was asked for goes to stdout with exit code 0; a wrong argument count goes to
    // stderr with 2.
    fputs("usage: orv-icons LIST OUTDIR QRC PREFIX\n", argc == 2 && strcmp(argv[1], "--help") == 0 ? stdout : stderr);
    return argc == 2 && strcmp(argv[1], "--help") == 0 ? 0 : 2;
  }
  QGuiApplication app(argc, argv);
  QFile list(QString::fromLocal8Bit(argv[1]));
  if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
    fprintf(stderr, "orv-icons: cannot read %s\n", argv[1]);
    return 1;
  }
  QString qrc = QString("<RCC>\n  <qresource prefix=\"%1\">\n").arg(QString::fromLocal8Bit(argv[4]));
  QTextStream in(&list);
  while (!in.atEnd()) {
    QString line = in.readLine().trimmed();
    // Only a leading # marks a comment, so the # of the colour, the third word, does not clash
    // with it.
    if (line.isEmpty() || line.startsWith('#')) continue;
    QStringList w = line.split(' ', Qt::SkipEmptyParts);
    // A bad line ends the run. Icons drawn so far stay in OUTDIR, but the resource file is not
    // touched, as it is written only after the whole list has passed.
    if (w.size() != 3 || !QColor::isValidColor(w[2])) {
      fprintf(stderr, "orv-icons: bad line: %s\n", qPrintable(line));
      return 1;
    }
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(w[2]));
    p.drawRoundedRect(1, 1, 30, 30, 6, 6);
    glyph(p, w[1]);
    // Painting has to be finished before the image is saved.
    p.end();
    QString file = QString::fromLocal8Bit(argv[2]) + "/" + w[0];
    if (!image.save(file, "PNG")) {
      fprintf(stderr, "orv-icons: cannot write %s\n", qPrintable(file));
      return 1;
    }
    // Both values go in with one arg call, so a %1 inside a file name is not replaced in turn. rcc
    // looks up a relative path from the folder of the resource file, not from the working
    // directory.
    qrc += QString("    <file alias=\"%1\">%2</file>\n").arg(w[0], file);
  }
  qrc += "  </qresource>\n</RCC>\n";
  QFile out(QString::fromLocal8Bit(argv[3]));
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(qrc.toUtf8()) < 0) {
    fprintf(stderr, "orv-icons: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}

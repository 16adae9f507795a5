/*
 * Carries out the kit's drawing calls on a QPainter the caller owns, converting kit colours and
 * rectangles one to one. Rectangles and outlines are built from fillRect calls and slanted lines
 * from a point list, so each pixel is painted once. TextCentred clips to its rectangle and shrinks
 * a line that would overflow it.
 */
#include "kit/qt/QtPainter.h"

#include <QFontMetrics>
#include <QPolygon>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "kit/qt/Fonts.h"
#include "kit/qt/Icons.h"

namespace kit::qt {

namespace {

QColor ToQColor(Color c) { return QColor(c.r, c.g, c.b, c.a); }

}  // namespace

QtPainter::QtPainter(QPainter& painter, int width, int height, const QFont& dialogFont)
    : painter_(painter), width_(width), height_(height), dialogFont_(dialogFont) {
    // With antialiasing off, fillRect and drawPoints land on whole pixels; SourceOver blends each
    // colour by its alpha over what is already drawn.
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void QtPainter::Fill(Rect r, Color c) {
    if (r.w <= 0 || r.h <= 0) return;
    painter_.fillRect(QRect(r.x, r.y, r.w, r.h), ToQColor(c));
}

void QtPainter::Outline(int x0, int y0, int x1, int y1, Color c) {
    // Ends are inclusive and may come in any order: (5,2)-(2,4) becomes x 2..5 and y 2..4, so w is
    // 4.
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    const QColor colour = ToQColor(c);
    const int w = x1 - x0 + 1;
    painter_.fillRect(QRect(x0, y0, w, 1), colour);
    // A one-row outline is only its top edge; drawing the bottom row as well would blend those
    // pixels twice.
    if (y1 == y0) return;
    painter_.fillRect(QRect(x0, y1, w, 1), colour);
    // Sides cover only the rows between top and bottom: y 2..5 gives rows 3 and 4. A two-row
    // outline has no sides, and a one-column outline has a single side.
    const int sideHeight = y1 - y0 - 1;
    if (sideHeight <= 0) return;
    painter_.fillRect(QRect(x0, y0 + 1, 1, sideHeight), colour);
    if (x1 != x0) painter_.fillRect(QRect(x1, y0 + 1, 1, sideHeight), colour);
}

void QtPainter::Line(int x0, int y0, int x1, int y1, Color c) {
    const QColor colour = ToQColor(c);
    // A straight line is one rectangle that includes both ends: (3,1)-(3,4) fills 1 x 4 pixels.
    if (x0 == x1 || y0 == y1) {
        painter_.fillRect(
            QRect(std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0) + 1, std::abs(y1 - y0) + 1),
            colour);
        return;
    }
    // Bresenham, every pixel once.
    QPolygon points;
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (int x = x0, y = y0;;) {
        points << QPoint(x, y);
        if (x == x1 && y == y1) break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
    // save and restore leave the caller's pen as it was.
    painter_.save();
    painter_.setPen(QPen(colour, 1));
    painter_.drawPoints(points);
    painter_.restore();
}

void QtPainter::TextCentred(Rect r, std::string_view utf8, Color c, const FontSpec& font) {
    if (r.w <= 0 || r.h <= 0 || utf8.empty()) return;
    const QRect rect(r.x, r.y, r.w, r.h);
    painter_.save();
    painter_.setClipRect(rect);
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    QFont qfont = MapFont(font, dialogFont_);
    // This machine's fonts may run wider than the ones the layout was made with: a line that
    // would not fit is drawn a little smaller (down to 70 %) rather than losing its ends.
    const int wide = QFontMetrics(qfont).horizontalAdvance(text);
    if (wide > r.w && qfont.pixelSize() > 0) {
        // The font shrinks in proportion to the overflow but not below 70 %: pixel size 20 with a
        // text 100 px wide in 90 px gives max(14, 18) = 18, and in 50 px it stops at 14.
        const int px = std::max(qfont.pixelSize() * 7 / 10, qfont.pixelSize() * r.w / wide);
        qfont.setPixelSize(std::max(1, px));
    } else if (wide > r.w && qfont.pointSizeF() > 0) {
        qfont.setPointSizeF(std::max(qfont.pointSizeF() * 0.7, qfont.pointSizeF() * r.w / wide));
    }
    painter_.setFont(qfont);
    painter_.setPen(ToQColor(c));
    painter_.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, text);
    painter_.restore();
}

void QtPainter::DrawAppIcon(Rect r) { kit::qt::DrawAppIcon(painter_, QRect(r.x, r.y, r.w, r.h)); }

}  // namespace kit::qt

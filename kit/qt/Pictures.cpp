/*
 * Draws the program's pictures with QPainter, chosen by bitmap id. DrawPicture picks the drawing,
 * and each drawing works in its own design coordinates. FitDesign, or for digits a direct scale,
 * maps those coordinates into the target rectangle. The painter is saved and restored around the
 * whole call. Ids it does not know draw nothing.
 */
#include "kit/qt/Pictures.h"

#include <QFont>
#include <QPainterPath>
#include <QPen>
#include <QString>
#include <algorithm>

#include "resources/DialogTemplate.h"

namespace kit::qt {

namespace {

// Sets up painter so that a design of size w x h fills r, proportions kept, centred.
void FitDesign(QPainter& painter, const QRect& r, qreal w, qreal h) {
    // The smaller ratio keeps proportions. For r at 100 x 60 and a 36 x 36 design: scale =
    // min(2.78, 1.67) = 1.67, the drawing is 60 x 60, and it is shifted (100 - 60) / 2 = 20 to the
    // right.
    const qreal scale = std::min(r.width() / w, r.height() / h);
    painter.translate(r.x() + (r.width() - w * scale) / 2, r.y() + (r.height() - h * scale) / 2);
    painter.scale(scale, scale);
}

void DrawInformation(QPainter& painter) {
    // Design: 36 x 36.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 102, 204));
    painter.drawEllipse(QRectF(1, 1, 34, 34));
    painter.setBrush(QColor(40, 140, 235));
    // The lighter disc is inset 2 units inside the dark one, which leaves a dark rim.
    painter.drawEllipse(QRectF(3, 3, 30, 30));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(15.5, 7, 5, 5));
    painter.drawRoundedRect(QRectF(15.5, 14, 5, 15), 1.5, 1.5);
    // Two small bars, one at the top left of the stem and one across its foot, turn the white stem
    // into an "i".
    painter.drawRect(QRectF(13.5, 14, 4, 2.5));
    painter.drawRect(QRectF(13.5, 26.5, 9, 2.5));
}

void DrawDone(QPainter& painter) {
    // Design: 31 x 31.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(34, 160, 70));
    painter.drawEllipse(QRectF(0.5, 0.5, 30, 30));
    // Round caps and joins keep the tick's ends and its bend smooth at this thick stroke.
    QPen tick(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(tick);
    painter.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(8.5, 16);
    path.lineTo(13.5, 21);
    path.lineTo(23, 10.5);
    painter.drawPath(path);
}

void DrawLabel(QPainter& painter, const QRectF& r, const QString& text, qreal pixelSize,
               const QColor& colour) {
    QFont font(QStringLiteral("DejaVu Sans"));
    // The size is in design units and is scaled with the painter. Fractions are cut off, and
    // anything below 1 becomes 1.
    font.setPixelSize(std::max(1, static_cast<int>(pixelSize)));
    font.setBold(true);
    // Emboldened from the regular face, as the dialogs' bold text: the bold face's file would
    // be mapped for a dozen short labels.
    font.setStyleName(QStringLiteral("Book"));
    painter.setFont(font);
    painter.setPen(colour);
    // Text is centred on one line. Text wider than r is not wrapped.
    painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text);
}

void DrawHdmiPort(QPainter& painter, qreal x, qreal y) {
    // An HDMI socket: a trapezoid, 16 x 6, with a dark tongue.
    QPainterPath shell;
    shell.moveTo(x, y);
    shell.lineTo(x + 16, y);
    shell.lineTo(x + 16, y + 4);
    shell.lineTo(x + 14, y + 6);
    shell.lineTo(x + 2, y + 6);
    shell.lineTo(x, y + 4);
    shell.closeSubpath();
    painter.setPen(QPen(QColor(60, 60, 60), 0.6));
    painter.setBrush(QColor(200, 200, 205));
    painter.drawPath(shell);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 40, 45));
    painter.drawRect(QRectF(x + 2.5, y + 2, 11, 1.8));
}

void DrawSwitch(QPainter& painter) {
    // Design: 200 x 120. Front panel above, back panel below.
    const QColor body(88, 92, 100);
    const QColor edge(50, 52, 58);
    const QColor text(235, 235, 235);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(body);

    // Front: name plate, power LED and the output indicators.
    const QRectF front(4, 6, 192, 36);
    painter.drawRoundedRect(front, 3, 3);
    DrawLabel(painter, QRectF(12, 10, 110, 14), QStringLiteral("4x2 HDMI MATRIX"), 9, text);
    // DrawLabel leaves the pen set to the text colour, so the pen is cleared before each filled
    // shape.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(60, 220, 90));
    painter.drawEllipse(QRectF(14, 28, 5, 5));
    DrawLabel(painter, QRectF(20, 25, 26, 11), QStringLiteral("PWR"), 6, text);
    for (int i = 0; i < 2; ++i) {
        const qreal x = 130 + 32 * i;
        // Reset on every pass because the previous pass's DrawLabel set the pen.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(40, 150, 230));
        painter.drawEllipse(QRectF(x + 10, 12, 6, 6));
        DrawLabel(painter, QRectF(x, 20, 26, 11),
                  i == 0 ? QStringLiteral("OUT A") : QStringLiteral("OUT B"), 6, text);
    }

    // Back: four inputs, two outputs, power socket.
    painter.setPen(QPen(edge, 1));
    painter.setBrush(body);
    const QRectF back(4, 50, 192, 64);
    painter.drawRoundedRect(back, 3, 3);
    // Inputs sit 28 units apart starting at x 12, so the fourth starts at x 96 and ends at x 112.
    for (int i = 0; i < 4; ++i) {
        const qreal x = 12 + 28 * i;
        DrawHdmiPort(painter, x, 70);
        DrawLabel(painter, QRectF(x - 4, 80, 24, 11), QStringLiteral("IN%1").arg(i + 1), 7, text);
    }
    DrawLabel(painter, QRectF(12, 54, 108, 12), QStringLiteral("HDMI INPUT"), 7, text);
    for (int i = 0; i < 2; ++i) {
        // Outputs sit 26 units apart from x 126, clear of the last input, which ends at x 112.
        const qreal x = 126 + 26 * i;
        DrawHdmiPort(painter, x, 70);
        DrawLabel(painter, QRectF(x - 4, 80, 24, 11),
                  i == 0 ? QStringLiteral("A") : QStringLiteral("B"), 7, text);
    }
    DrawLabel(painter, QRectF(122, 54, 52, 12), QStringLiteral("OUTPUT"), 7, text);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(QColor(30, 30, 32));
    // A dark round socket with a light centre pin inside it.
    painter.drawEllipse(QRectF(180, 71, 8, 8));
    painter.setBrush(QColor(200, 200, 205));
    painter.drawEllipse(QRectF(183, 74, 2, 2));
    DrawLabel(painter, QRectF(172, 82, 24, 11), QStringLiteral("DC"), 6, text);
    DrawLabel(painter, QRectF(12, 96, 176, 12), QStringLiteral("RS-232  /  LAN"), 6,
              QColor(190, 190, 195));
}

// Seven-segment layout of a digit in the 80 x 80 design: a, b, c, d, e, f, g.
constexpr bool SEGMENTS[4][7] = {
    {false, true, true, false, false, false, false},  // 1
    {true, true, false, true, true, false, true},     // 2
    {true, true, true, true, false, false, true},     // 3
    {false, true, true, false, false, true, true},    // 4
};

// One bevelled segment, horizontal (from x0 to x1 at y) or vertical (from y0 to y1 at x).
QPainterPath Segment(bool horizontal, qreal along0, qreal along1, qreal across, qreal half) {
    // A six-point outline with pointed ends, where half is half the thickness. For example
    // Segment(true, 25.5, 54.5, 10, 4.5) spans x 25.5 to 54.5 at y 10 and is 9 units thick.
    QPainterPath path;
    if (horizontal) {
        path.moveTo(along0, across);
        path.lineTo(along0 + half, across - half);
        path.lineTo(along1 - half, across - half);
        path.lineTo(along1, across);
        path.lineTo(along1 - half, across + half);
        path.lineTo(along0 + half, across + half);
    } else {
        path.moveTo(across, along0);
        path.lineTo(across + half, along0 + half);
        path.lineTo(across + half, along1 - half);
        path.lineTo(across, along1);
        path.lineTo(across - half, along1 - half);
        path.lineTo(across - half, along0 + half);
    }
    path.closeSubpath();
    return path;
}

void DrawDigit(QPainter& painter, int digit) {
    // Design: 80 x 80, a bright green seven-segment digit on black.
    painter.fillRect(QRectF(0, 0, 80, 80), Qt::black);
    // L and R are the x of the left and right columns; T, M and B are the y of the top, middle and
    // bottom rows. H is half a segment's thickness, and GAP shortens each segment so that
    // neighbours do not touch.
    constexpr qreal L = 24, R = 56, T = 10, M = 40, B = 70, H = 4.5, GAP = 1.5;
    const QPainterPath segments[7] = {
        Segment(true, L + GAP, R - GAP, T, H),   // a
        Segment(false, T + GAP, M - GAP, R, H),  // b
        Segment(false, M + GAP, B - GAP, R, H),  // c
        Segment(true, L + GAP, R - GAP, B, H),   // d
        Segment(false, M + GAP, B - GAP, L, H),  // e
        Segment(false, T + GAP, M - GAP, L, H),  // f
        Segment(true, L + GAP, R - GAP, M, H),   // g
    };
    // A lone "1" stands in the middle of its picture rather than at the right.
    if (digit == 1) painter.translate(M - R, 0);
    // For a 1, the shift of M - R = -16 units made just above moves segments b and c from x 56 to
    // the centre line x 40.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 255, 60));
    for (int i = 0; i < 7; ++i) {
        // digit must be 1 to 4, the rows of SEGMENTS; DrawPicture only passes those.
        if (SEGMENTS[digit - 1][i]) painter.drawPath(segments[i]);
    }
}

}  // namespace

void DrawPicture(QPainter& painter, int bitmapId, const QRect& r) {
    if (r.isEmpty()) return;
    // Saving here keeps the transforms and render hints set below from leaking into the caller's
    // painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    switch (bitmapId) {
        case PICTURE_INFORMATION:
            FitDesign(painter, r, 36, 36);
            DrawInformation(painter);
            break;
        case PICTURE_DONE:
            FitDesign(painter, r, 31, 31);
            DrawDone(painter);
            break;
        case PICTURE_DIGIT_1:
        case PICTURE_DIGIT_2:
        case PICTURE_DIGIT_3:
        case PICTURE_DIGIT_4:
            painter.translate(r.x(), r.y());
            // Width and height are scaled separately, so digits stretch to fill r: r at 40 x 80
            // gives factors of 0.5 and 1.0.
            painter.scale(r.width() / 80.0, r.height() / 80.0);
            DrawDigit(painter, bitmapId == PICTURE_DIGIT_1   ? 1
                               : bitmapId == PICTURE_DIGIT_2 ? 2
                               : bitmapId == PICTURE_DIGIT_3 ? 3
                                                             : 4);
            break;
        case PICTURE_SWITCH:
            FitDesign(painter, r, 200, 120);
            DrawSwitch(painter);
            break;
        case res::ETCHED_LINE_BITMAP:
            // A sunken line: shadow above, highlight below (or left and right when upright).
            painter.setRenderHint(QPainter::Antialiasing, false);
            // A square rectangle counts as wide and gets a horizontal line.
            if (r.width() >= r.height()) {
                painter.fillRect(QRect(r.x(), r.y(), r.width(), 1), QColor(160, 160, 160));
                painter.fillRect(QRect(r.x(), r.y() + 1, r.width(), 1), Qt::white);
            } else {
                painter.fillRect(QRect(r.x(), r.y(), 1, r.height()), QColor(160, 160, 160));
                painter.fillRect(QRect(r.x() + 1, r.y(), 1, r.height()), Qt::white);
            }
            break;
        // Unknown ids leave r untouched.
        default:
            break;
    }
    painter.restore();
}

}  // namespace kit::qt

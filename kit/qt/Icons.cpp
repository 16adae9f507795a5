#include "kit/qt/Icons.h"

#include <QIconEngine>
#include <QPen>
#include <QPixmap>
#include <algorithm>

namespace kit::qt {

namespace {

const QColor kHoverSquare(96, 178, 240);

QRect CentredSquare(const QRect& r, int side) {
    return QRect(r.x() + (r.width() - side) / 2, r.y() + (r.height() - side) / 2, side, side);
}

}  // namespace

void DrawIcon(QPainter& painter, kit::Icon icon, const QRect& r) {
    if (icon == kit::Icon::None || r.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int side = std::max(8, std::min(r.width(), r.height()) - 6);
    const QRect box = CentredSquare(r, side);
    const bool hover = icon == kit::Icon::CloseHover || icon == kit::Icon::MinimizeHover;
    if (hover) painter.fillRect(box, kHoverSquare);

    const qreal stroke = std::max(1.5, side / 9.0);
    QPen pen(Qt::white, stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    const QRectF glyph = QRectF(box).adjusted(side * 0.28, side * 0.28, -side * 0.28, -side * 0.28);
    switch (icon) {
        case kit::Icon::CloseNormal:
        case kit::Icon::CloseHover:
            painter.drawLine(glyph.topLeft(), glyph.bottomRight());
            painter.drawLine(glyph.topRight(), glyph.bottomLeft());
            break;
        case kit::Icon::MinimizeNormal:
        case kit::Icon::MinimizeHover: {
            const qreal y = glyph.center().y() + side * 0.12;
            painter.drawLine(QPointF(glyph.left(), y), QPointF(glyph.right(), y));
            break;
        }
        case kit::Icon::None:
            break;
    }
    painter.restore();
}

void DrawAppIcon(QPainter& painter, const QRect& r) {
    if (r.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int side = std::min(r.width(), r.height());
    const QRectF box = QRectF(CentredSquare(r, side)).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor(30, 120, 200), std::max(1.0, side / 32.0)));
    painter.setBrush(QColor(30, 144, 225));
    painter.drawRoundedRect(box, side / 6.0, side / 6.0);
    // Four inputs on the left, two outputs on the right, joined by routes.
    painter.setPen(QPen(Qt::white, std::max(1.0, side / 20.0)));
    const qreal left = box.left() + box.width() * 0.22;
    const qreal right = box.right() - box.width() * 0.22;
    for (int i = 0; i < 4; ++i) {
        const qreal y = box.top() + box.height() * (0.2 + 0.2 * i);
        const qreal ty = box.top() + box.height() * (i < 2 ? 0.35 : 0.65);
        painter.drawLine(QPointF(left, y), QPointF(right, ty));
    }
    painter.setBrush(Qt::white);
    const qreal dot = side / 14.0;
    for (int i = 0; i < 4; ++i) {
        painter.drawEllipse(QPointF(left, box.top() + box.height() * (0.2 + 0.2 * i)), dot, dot);
    }
    for (qreal f : {0.35, 0.65}) {
        painter.drawEllipse(QPointF(right, box.top() + box.height() * f), dot, dot);
    }
    painter.restore();
}

namespace {

// Draws the application's icon at whatever size is asked for, when it is asked for: the window
// keeps no pixmaps of its own (eight sizes up to 256 pixels would be 0.35 MB held for good).
// The sizes it lists are the ones a window's icon is shown at (title bars, task bars, window
// switchers); every one of them is drawn and sent to the X server when the window is made, so
// the large pictures of launchers come from the installed SVG through the desktop entry.
class DrawnAppIconEngine : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        DrawAppIcon(*painter, rect);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, pixmap.rect(), mode, state);
        return pixmap;
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int side : {16, 22, 24, 32, 48, 64}) sizes << QSize(side, side);
        return sizes;
    }
    QIconEngine* clone() const override { return new DrawnAppIconEngine; }
    QString key() const override { return QStringLiteral("hmc-drawn-app-icon"); }
};

}  // namespace

QIcon AppIcon() { return QIcon(new DrawnAppIconEngine); }

}  // namespace kit::qt

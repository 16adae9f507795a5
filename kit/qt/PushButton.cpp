/*
 * Paints a push button the usual Qt way until SetIcons gives it an icon, then as a flat icon
 * button: enter and leave events set hovered_ and repaint, and each paint fills the background
 * colour and draws CurrentIcon, shifted one pixel right and down while pressed.
 */
#include "kit/qt/PushButton.h"

#include <QPainter>

#include "kit/qt/Icons.h"

namespace kit::qt {

PushButton::PushButton(QWidget* parent) : QPushButton(parent) {}

void PushButton::SetIcons(kit::Icon normal, kit::Icon hover, const QColor& background) {
    normal_ = normal;
    hover_ = hover;
    background_ = background;
    setFlat(true);
    setText(QString());
    setAttribute(Qt::WA_Hover, true);
    update();
}

void PushButton::paintEvent(QPaintEvent* event) {
    if (!IsIconButton()) {
        QPushButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), background_);
    QRect area = rect();
    if (isDown()) area.translate(1, 1);
    DrawIcon(painter, CurrentIcon(), area);
}

void PushButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QPushButton::enterEvent(event);
}

void PushButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QPushButton::leaveEvent(event);
}

}  // namespace kit::qt

/*
 * Keeps a bitmap id and paints it with DrawPicture over its whole rectangle; mouse events pass
 * through it to the widget below.
 */
#include "kit/qt/PictureWidget.h"

#include <QPainter>

#include "kit/qt/Pictures.h"

namespace kit::qt {

PictureWidget::PictureWidget(int bitmapId, QWidget* parent) : QWidget(parent), bitmapId_(bitmapId) {
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void PictureWidget::SetBitmapId(int bitmapId) {
    // Setting the same id again does not repaint.
    if (bitmapId == bitmapId_) return;
    bitmapId_ = bitmapId;
    update();
}

void PictureWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawPicture(painter, bitmapId_, rect());
}

}  // namespace kit::qt

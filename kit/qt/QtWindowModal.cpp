// QtWindow: modal runs, each a nested event loop in which messages and timers keep flowing.

#include <QEventLoop>
#include <QScreen>
#include <algorithm>

#include "kit/qt/DialogWidget.h"
#include "kit/qt/QtWindow.h"

namespace kit::qt {

void QtWindow::CentreOnOwner() {
    QRect area;
    if (owner_) {
        area = owner_->window()->frameGeometry();
    } else if (QScreen* screen = widget_->screen()) {
        area = screen->availableGeometry();
    } else {
        return;
    }
    const QSize size = widget_->frameGeometry().size();
    QPoint at = area.center() - QPoint(size.width() / 2, size.height() / 2);
    // A window larger than the screen (the wide layout on a small one) keeps its caption and
    // left edge on the screen, where it can be grabbed, rather than being cut on both sides.
    if (const QScreen* screen = widget_->screen()) {
        const QRect visible = screen->availableGeometry();
        at.setX(std::max(visible.left(), std::min(at.x(), visible.right() + 1 - size.width())));
        at.setY(std::max(visible.top(), std::min(at.y(), visible.bottom() + 1 - size.height())));
    }
    widget_->move(at);
}

int QtWindow::RunModal() {
    if (pendingEnd_) {
        const int result = *pendingEnd_;
        pendingEnd_.reset();
        return result;
    }
    if (!widget_) return ID_CANCEL;
    if (widget_->isWindow()) {
        if (!widget_->isVisible()) {
            if (owner_) widget_->setWindowModality(Qt::ApplicationModal);
            CentreOnOwner();
        }
        widget_->show();
        widget_->raise();
        widget_->activateWindow();
    } else {
        widget_->show();
    }
    Announce();

    auto st = state_;
    QEventLoop loop;
    runs_.push_back(Run{&loop, false});
    const int result = loop.exec(QEventLoop::DialogExec);
    if (!st->window) return result;  // destroyed during the run
    runs_.pop_back();
    return result;
}

void QtWindow::EndModal(int result) {
    if (runs_.empty()) {
        pendingEnd_ = result;
    } else {
        for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
            if (it->ended) continue;
            it->ended = true;
            it->loop->exit(result);
            break;
        }
    }
    if (!widget_) return;
    widget_->hide();
    if (owner_ && owner_->isVisible()) owner_->window()->activateWindow();
}

}  // namespace kit::qt

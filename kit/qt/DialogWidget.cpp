#include "kit/qt/DialogWidget.h"

#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "kit/qt/MessageEvent.h"
#include "kit/qt/QtWindow.h"

namespace kit::qt {

int& DispatchDepth() {
    static int depth = 0;
    return depth;
}

DialogWidget::DialogWidget(std::shared_ptr<WindowState> state, QWidget* parent,
                           Qt::WindowFlags flags)
    : QWidget(parent, flags), state_(std::move(state)) {
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    std::lock_guard lock(state_->mailboxMutex);
    state_->mailbox = this;
}

DialogWidget::~DialogWidget() {
    std::lock_guard lock(state_->mailboxMutex);
    if (state_->mailbox == this) state_->mailbox = nullptr;
}

void DialogWidget::BeginDrag() {
    QWidget* top = window();
    if (QWindow* handle = top->windowHandle(); handle && handle->startSystemMove()) return;
    const QPoint start = pressActive_ ? pressGlobal_ : QCursor::pos();
    manualDrag_ = true;
    dragOffset_ = start - top->pos();
}

void DialogWidget::OpenSystemMenu(const QPoint& globalPos) {
    if (!HasSystemMenu()) return;
    Dispatch(state_, [&](QtWindow& w) { w.ShowSystemMenu(globalPos); });
}

void DialogWidget::RequestClose() {
    Dispatch(state_, [](QtWindow& w) { w.CloseRequested(); });
}

bool DialogWidget::event(QEvent* event) {
    if (event->type() != MessageEvent::EventType()) return QWidget::event(event);
    auto* message = static_cast<MessageEvent*>(event);
    const auto& request = message->Request();
    if (request && !request->Take()) return true;  // the sender gave up
    LResult result = 0;
    Dispatch(state_, [&](QtWindow& w) {
        result = w.Handler().OnMessage(message->Msg(), message->W(), message->L());
    });
    if (request) request->Finish(result);
    return true;
}

// Painted straight into the window's backing store, which already buffers the frame: a picture
// of our own would hold a second copy of the whole window (1.3 MB at the main window's size).
void DialogWidget::paintEvent(QPaintEvent*) {
    if (width() <= 0 || height() <= 0) return;
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    Dispatch(state_, [&](QtWindow& w) { w.PaintSurface(painter); });
}

void DialogWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressActive_ = true;
        pressGlobal_ = event->globalPosition().toPoint();
        const QPoint at = event->position().toPoint();
        Dispatch(state_, [&](QtWindow& w) { w.Handler().OnLButtonDown(at.x(), at.y()); });
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton && HasSystemMenu()) {
        OpenSystemMenu(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void DialogWidget::mouseMoveEvent(QMouseEvent* event) {
    if (manualDrag_ && (event->buttons() & Qt::LeftButton)) {
        window()->move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void DialogWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressActive_ = false;
        manualDrag_ = false;
    }
    QWidget::mouseReleaseEvent(event);
}

void DialogWidget::keyPressEvent(QKeyEvent* event) {
    // Without the key filter a top-level dialog in a modal run ends like a dialog box:
    // Return or Enter with OK, Escape with Cancel.
    const int key = event->key();
    const bool ends = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
    if (ends && !keyFilter_ && isWindow() && !(event->modifiers() & Qt::AltModifier)) {
        bool handled = false;
        Dispatch(state_, [&](QtWindow& w) {
            if (!w.InModalRun()) return;
            w.EndModal(key == Qt::Key_Escape ? ID_CANCEL : ID_OK);
            handled = true;
        });
        if (handled) {
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void DialogWidget::closeEvent(QCloseEvent* event) {
    // The handler decides; the widget itself is only ever hidden or deleted by its window.
    event->ignore();
    RequestClose();
}

}  // namespace kit::qt

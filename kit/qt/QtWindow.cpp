// QtWindow: building and tearing down, the window's place, size and title, and its own surface.
// The rest of the class is cut by subject into the QtWindow*.cpp files beside this one.

#include "kit/qt/QtWindow.h"

#include <QEventLoop>
#include <QPalette>
#include <QScreen>
#include <QThread>
#include <algorithm>

#include "kit/qt/DialogWidget.h"
#include "kit/qt/Fonts.h"
#include "kit/qt/QtPainter.h"
#include "kit/qt/QtWindowHelpers.h"

namespace kit::qt {

QtWindow::QtWindow(const res::DialogTemplate& tpl, WindowHandler& handler, QtWindow* parent,
                   bool child)
    : tpl_(tpl),
      handler_(handler),
      state_(std::make_shared<WindowState>()),
      windowThread_(QThread::currentThread()) {
    state_->window = this;
    QWidget* parentWidget = parent ? parent->Widget() : nullptr;
    child_ = child && parentWidget;

    Qt::WindowFlags flags;
    if (!child_) {
        flags = Qt::Window;
        if (tpl_.frameless) {
            flags |= Qt::FramelessWindowHint;
        } else {
            flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                     Qt::WindowMinimizeButtonHint;
            if (tpl_.sysMenu) flags |= Qt::WindowSystemMenuHint;
        }
        owner_ = parentWidget;
    }
    widget_ = new DialogWidget(state_, parentWidget, flags);
    widget_->setFixedSize(tpl_.WidthPx(), tpl_.HeightPx());
    widget_->setWindowTitle(FromUtf8(tpl_.caption));
    widget_->setAccessibleName(FromUtf8(tpl_.caption));
    QPalette palette = widget_->palette();
    palette.setColor(QPalette::Window, ToQColor(BUTTON_FACE));
    widget_->setPalette(palette);
    const QFont font = DialogFont(tpl_.fontFamily, tpl_.fontPt);
    widget_->setFont(font);
    widget_->SetHasSystemMenu(tpl_.sysMenu);
    CreateControls(font);
    widget_->hide();
    UpdateFocusOrder();
    if (child_) parent->UpdateFocusOrder();
}

QtWindow::~QtWindow() {
    handler_.OnDestroy();
    for (Run& run : runs_) {
        if (!run.ended) run.loop->exit(ID_CANCEL);
        run.ended = true;
    }
    state_->window = nullptr;
    for (auto& [id, timer] : timers_) {
        if (timer) timer->stop();
    }
    {
        std::lock_guard lock(state_->mailboxMutex);
        state_->mailbox = nullptr;
    }
    if (!widget_) return;
    if (DispatchDepth() > 0) {
        // A signal or event of this window may be on the stack: let Qt finish with it first.
        widget_->hide();
        widget_->deleteLater();
    } else {
        delete widget_.data();
    }
}

void QtWindow::Init() { handler_.OnInitDialog(*this); }

QWidget* QtWindow::Widget() const { return widget_.data(); }

QWidget* QtWindow::ControlWidget(int id) const {
    const Control* c = Find(id);
    return c ? c->widget : nullptr;
}

const QtWindow::Control* QtWindow::Find(int id) const {
    if (!widget_) return nullptr;
    for (const Control& c : controls_) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

QtWindow::Control* QtWindow::Find(int id) {
    return const_cast<Control*>(static_cast<const QtWindow*>(this)->Find(id));
}

// ---- the window -----------------------------------------------------------------------------

int QtWindow::Width() const { return widget_ ? widget_->width() : 0; }

int QtWindow::Height() const { return widget_ ? widget_->height() : 0; }

void QtWindow::SetTitle(std::string_view utf8) {
    if (!widget_) return;
    widget_->setWindowTitle(FromUtf8(utf8));
    widget_->setAccessibleName(FromUtf8(utf8));
}

void QtWindow::MoveWindow(int x, int y) {
    if (widget_) widget_->move(x, y);
}

void QtWindow::ShowWindow(bool shown) {
    if (!widget_) return;
    const bool wasShown = widget_->isVisible();
    widget_->setVisible(shown);
    if (shown && widget_->isWindow()) widget_->raise();
    if (shown && !wasShown) Announce();
}

bool QtWindow::IsWindowShown() const {
    if (!widget_) return false;
    return child_ ? widget_->isVisibleTo(widget_->parentWidget()) : widget_->isVisible();
}

void QtWindow::Invalidate() {
    if (widget_) widget_->update();
}

void QtWindow::Minimize() {
    if (widget_ && widget_->isWindow()) widget_->showMinimized();
}

bool QtWindow::IsMinimized() const { return widget_ && widget_->window()->isMinimized(); }

void QtWindow::BeginDrag() {
    if (widget_) widget_->BeginDrag();
}

void QtWindow::SetKeyFilter(bool on) {
    if (widget_) widget_->SetKeyFilter(on);
}

bool QtWindow::KeyFilter() const { return widget_ && widget_->KeyFilter(); }

void QtWindow::PaintSurface(QPainter& painter) {
    QtPainter qtPainter(painter, Width(), Height(), widget_->font());
    handler_.OnPaint(qtPainter);
}

// The wide layout: the dialogs have a fixed size, so the new size is fixed too.
void QtWindow::ResizeClient(int w, int h) {
    if (!widget_ || w <= 0 || h <= 0) return;
    widget_->setFixedSize(w, h);
    // A top-level window that grows keeps its left edge, unless that pushes it off the screen:
    // then it moves back so that as much of it as fits is on the screen.
    if (widget_->isWindow()) {
        if (const QScreen* screen = widget_->screen()) {
            const QRect area = screen->availableGeometry();
            QPoint at = widget_->pos();
            at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - w)));
            at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - h)));
            if (at != widget_->pos()) widget_->move(at);
        }
    }
    widget_->update();
}

}  // namespace kit::qt

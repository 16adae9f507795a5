#pragma once
// The QWidget of one dialog: paints the window's own surface through its handler, reports
// presses on that surface, delivers window messages and carries out mouse drags.

#include <QPoint>
#include <QWidget>
#include <memory>

#include "kit/qt/WindowState.h"

namespace kit::qt {

class DialogWidget final : public QWidget {
public:
    DialogWidget(std::shared_ptr<WindowState> state, QWidget* parent, Qt::WindowFlags flags);
    ~DialogWidget() override;

    void SetKeyFilter(bool on) { keyFilter_ = on; }
    bool KeyFilter() const { return keyFilter_; }
    void SetHasSystemMenu(bool on) { systemMenu_ = on; }
    bool HasSystemMenu() const { return systemMenu_ && isWindow(); }
    const std::shared_ptr<WindowState>& State() const { return state_; }

    // Moves the top-level window with the mouse: the window system's move where it offers one,
    // otherwise following the mouse until the left button is released.
    void BeginDrag();
    bool ManualDragActive() const { return manualDrag_; }

    // Entry points for keyboard shortcuts (Alt+Space, Alt+F4).
    void OpenSystemMenu(const QPoint& globalPos);
    void RequestClose();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::shared_ptr<WindowState> state_;
    bool keyFilter_ = false;
    bool systemMenu_ = false;
    bool pressActive_ = false;
    QPoint pressGlobal_;
    bool manualDrag_ = false;
    QPoint dragOffset_;
};

}  // namespace kit::qt

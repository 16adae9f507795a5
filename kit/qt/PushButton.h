#pragma once
// A dialog push button that can become a flat icon button: one icon while the pointer is over
// it, another otherwise, and one background colour in every state.

#include <QColor>
#include <QPushButton>

#include "kit/Window.h"

namespace kit::qt {

class PushButton final : public QPushButton {
public:
    explicit PushButton(QWidget* parent);

    void SetIcons(kit::Icon normal, kit::Icon hover, const QColor& background);
    bool IsIconButton() const { return normal_ != kit::Icon::None || hover_ != kit::Icon::None; }
    bool Hovered() const { return hovered_; }
    // The icon drawn now.
    kit::Icon CurrentIcon() const { return hovered_ ? hover_ : normal_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    kit::Icon normal_ = kit::Icon::None;
    kit::Icon hover_ = kit::Icon::None;
    QColor background_;
    bool hovered_ = false;
};

}  // namespace kit::qt

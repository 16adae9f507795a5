#pragma once
// kit::Painter on a QPainter (the off-screen image of a window's paint). Fills and lines are
// pixel-exact and blend with their alpha; no pixel is drawn twice by one call, so translucent
// outlines have even corners.

#include <QFont>
#include <QPainter>

#include "kit/Window.h"

namespace kit::qt {

class QtPainter final : public kit::Painter {
public:
    QtPainter(QPainter& painter, int width, int height, const QFont& dialogFont);

    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void Fill(Rect r, Color c) override;
    void Outline(int x0, int y0, int x1, int y1, Color c) override;
    void Line(int x0, int y0, int x1, int y1, Color c) override;
    void TextCentred(Rect r, std::string_view utf8, Color c, const FontSpec& font) override;
    void DrawAppIcon(Rect r) override;

private:
    QPainter& painter_;
    int width_;
    int height_;
    QFont dialogFont_;
};

}  // namespace kit::qt

#pragma once
// A painter that records what is drawn, so tests can check the painting rules.

#include <string>
#include <vector>

#include "kit/Window.h"

namespace kit::virt {

struct PaintOp {
    enum Kind { Fill, Outline, Line, Text, AppIcon } kind;
    Rect rect;  // Fill, Text, AppIcon: the rectangle; Outline/Line: x,y = first point, w,h = second
    Color color;
    std::string text;
    FontSpec font;
};

class RecordingPainter : public Painter {
public:
    RecordingPainter(int w, int h) : w_(w), h_(h) {}
    int Width() const override { return w_; }
    int Height() const override { return h_; }
    void Fill(Rect r, Color c) override { ops.push_back({PaintOp::Fill, r, c, {}, {}}); }
    void Outline(int x0, int y0, int x1, int y1, Color c) override {
        ops.push_back({PaintOp::Outline, {x0, y0, x1, y1}, c, {}, {}});
    }
    void Line(int x0, int y0, int x1, int y1, Color c) override {
        ops.push_back({PaintOp::Line, {x0, y0, x1, y1}, c, {}, {}});
    }
    void TextCentred(Rect r, std::string_view t, Color c, const FontSpec& f) override {
        ops.push_back({PaintOp::Text, r, c, std::string(t), f});
    }
    void DrawAppIcon(Rect r) override { ops.push_back({PaintOp::AppIcon, r, {}, {}, {}}); }

    std::vector<PaintOp> ops;

private:
    int w_, h_;
};

}  // namespace kit::virt

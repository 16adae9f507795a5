#pragma once
// The look that the main window and the painted dialogs share.

#include "kit/Window.h"

namespace hmc {

inline constexpr kit::Color CAPTION_BLUE{30, 144, 225, 255};
inline constexpr kit::Color BAND_EDGE{30, 120, 255, 255};
inline constexpr kit::Color FRAME_BLUE{30, 120, 200, 255};
inline constexpr kit::Color WHITE{255, 255, 255, 255};
inline constexpr kit::Color BLACK{0, 0, 0, 255};

// A caption band over rows 1..bandBottom with its edges: row 0 from column 0 to W - 2 and the
// columns 0 and W - 1 from row 0 to bandBottom.
inline void PaintCaptionBand(kit::Painter& p, int bandBottom) {
    const int w = p.Width();
    p.Fill({1, 1, w - 2, bandBottom}, CAPTION_BLUE);
    p.Line(0, 0, w - 2, 0, BAND_EDGE);
    p.Line(0, 0, 0, bandBottom, BAND_EDGE);
    p.Line(w - 1, 0, w - 1, bandBottom, BAND_EDGE);
}

// The close button of a painted dialog: top right, 25 x 25 pixels, on the caption blue.
inline void PlaceCloseButton(kit::Window& w, int id) {
    w.MoveControl(id, {w.Width() - 26, 1, 25, 25});
}

}  // namespace hmc

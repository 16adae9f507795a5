#pragma once
// The program's icons, drawn with QPainter (no image files are shipped).

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QRect>

#include "kit/Window.h"

namespace kit::qt {

// Draws icon centred in r. Close: a white cross; minimise: a white bar; the hover variants put
// a lighter square behind the glyph. Icon::None draws nothing.
void DrawIcon(QPainter& painter, kit::Icon icon, const QRect& r);

// The application's icon (a small matrix switch), scaled into r.
void DrawAppIcon(QPainter& painter, const QRect& r);

// The same drawing as the windows' icon: it lists the sizes a window's icon is shown at (16 to 64
// pixels) and draws any size asked for (the installed SVG matches).
QIcon AppIcon();

}  // namespace kit::qt

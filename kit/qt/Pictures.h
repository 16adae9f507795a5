#pragma once
// The program's pictures (bitmap ids of the dialog templates), drawn with QPainter.

#include <QPainter>
#include <QRect>

namespace kit::qt {

// Bitmap ids the program uses.
inline constexpr int PICTURE_INFORMATION = 136;  // white "i" on a blue disc, 36 x 36
inline constexpr int PICTURE_DONE = 143;         // white tick on a green disc, 31 x 31
inline constexpr int PICTURE_SWITCH = 163;       // the 4x2 matrix switch, front and back
// The green digits 1 to 4 on black, 80 x 80, stretched to fill their control.
inline constexpr int PICTURE_DIGIT_1 = 146;
inline constexpr int PICTURE_DIGIT_2 = 154;
inline constexpr int PICTURE_DIGIT_3 = 155;
inline constexpr int PICTURE_DIGIT_4 = 156;

// Draws picture bitmapId scaled into r (keeping its proportions, centred; the digits fill r as a
// bitmap stretched by a picture control). Unknown ids draw nothing.
void DrawPicture(QPainter& painter, int bitmapId, const QRect& r);

}  // namespace kit::qt

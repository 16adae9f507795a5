#pragma once
// Font mapping: the program's font names to fonts this machine has.
//
// "微软雅黑" (the dialogs' font) maps to Noto Sans CJK JP, "Arial" to a metric-compatible sans
// serif; every list ends with the CJK fonts so that Japanese text always has glyphs.

#include <QFont>
#include <QStringList>
#include <string_view>

#include "kit/Window.h"

namespace kit::qt {

// Families to try for a font name of the program, best first.
QStringList MapFamily(std::string_view family);

// The dialogs' font from a template's font name and point size.
QFont DialogFont(std::string_view family, int pointSize);

// A painter or control font: an empty family keeps dialogFont's families, a pixel height of 0
// keeps its size. The pixel height is the height of the character cell (ascent + descent), as
// the framework's fonts are sized, so the em size comes out a little smaller. Bold comes from the
// regular face, emboldened, so that no bold face is loaded (see Fonts.cpp).
QFont MapFont(const kit::FontSpec& wanted, const QFont& dialogFont);

// True when the machine has a font with Japanese glyphs.
bool HasCjkFont();

// Reads the machine's font configuration (its files and the font caches), as the first text laid
// out would. Safe on any thread; meant for a helper thread while Qt starts, so that the window's
// first text does not wait for it.
void ReadFontConfiguration();

}  // namespace kit::qt

#pragma once
// File dialog filters: the framework's "Binary file(*.BIN)|*.BIN||" to Qt's
// "Binary file (*.BIN *.bin)". File names on Linux are case-sensitive, so every pattern is
// offered as written, in lower case and in upper case.

#include <QString>
#include <string_view>

namespace kit::qt {

QString ToQtFileFilter(std::string_view frameworkFilter);

}  // namespace kit::qt

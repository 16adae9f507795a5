#pragma once
// File dialog filters: the framework's "Binary file(*.BIN)|*.BIN||" to Qt's
// "Binary file (*.BIN *.bin)". File names on Linux are case-sensitive, so every pattern is
// offered as written, in lower case and in upper case, and the dialog matches them ignoring case.

#include <QString>
#include <string_view>

class QFileDialog;

namespace kit::qt {

QString ToQtFileFilter(std::string_view frameworkFilter);

// The extension of the first pattern ("BIN" for "*.BIN"), which a typed name without one gets;
// empty when the first pattern names no single extension.
QString DefaultSuffix(std::string_view frameworkFilter);

// Sets up an open-file dialog for one existing file: the program's own dialog (the same on every
// desktop, and its name filters match in any letter case, so "*.BIN" shows "a.bin" and "b.Bin"
// too), the filter, the default suffix and the folder it starts in (empty: left as it is).
void SetUpOpenFileDialog(QFileDialog& dialog, std::string_view frameworkFilter,
                         std::string_view startFolder);

// Qt's own file dialog keeps a history: made, it reads the user's QtProject.conf (last folder,
// sidebar, view), and destroyed, it writes them back, even when cancelled. The program keeps no
// settings, so this points Qt's per-user settings at a place where no file can be made: the
// dialog neither reads another program's history nor writes any. Call before the first dialog.
void KeepQtUserSettingsOff();

}  // namespace kit::qt

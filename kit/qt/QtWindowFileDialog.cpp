// QtWindow: the file-open dialog.

#include <QFileDialog>

#include "kit/qt/DialogWidget.h"
#include "kit/qt/FileFilter.h"
#include "kit/qt/QtWindow.h"
#include "kit/qt/QtWindowHelpers.h"

namespace kit::qt {

std::optional<std::string> QtWindow::OpenFileDialog(std::string_view filter,
                                                    std::string_view startFolder) {
    // The dialog is parented to the top-level window, or has no parent when the widget is gone.
    QWidget* parent = widget_ ? widget_->window() : nullptr;
    QFileDialog dialog(parent);
    SetUpOpenFileDialog(dialog, filter, startFolder);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    // A cancel, an empty selection or an empty first path gives nullopt. Otherwise only the first
    // selected file is returned.
    if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
    return ToUtf8(files.first());
}

}  // namespace kit::qt

#pragma once
// Keyboard handling of the kit's dialogs, installed once on the application: the per-dialog
// key filter (key-downs of Return, Enter, Escape and Space are swallowed in a filtered dialog
// and all its controls) and the system shortcuts Alt+Space (system menu) and Alt+F4 (close).

#include <QObject>

class QWidget;

namespace kit::qt {

class DialogWidget;

class KeyRouter final : public QObject {
public:
    // The dialog whose keyboard rules apply to widget: the nearest dialog among its ancestors
    // within one window (pop-up lists and menus and foreign windows such as file dialogs have
    // none).
    static DialogWidget* OwningDialog(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace kit::qt

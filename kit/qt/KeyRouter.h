#pragma once
// Keyboard handling of the kit's dialogs, installed once on the application: the per-dialog
// key filter (key-downs of Return, Enter, Escape and Space are swallowed in a filtered dialog
// and all its controls), the system shortcuts Alt+Space (system menu) and Alt+F4 (close), and
// the page keys Ctrl+Tab / Ctrl+PgDn and Ctrl+Shift+Tab / Ctrl+PgUp in a window with page tabs.

#include <QObject>

class QWidget;

namespace kit::qt {

class DialogWidget;

class KeyRouter final : public QObject {
public:
    // The dialog nearest to widget among its ancestors within one window; nullptr for pop-up
    // lists and menus and for foreign windows such as file dialogs.
    static DialogWidget* OwningDialog(QWidget* widget);
    // Whether widget's key-downs of Return, Enter, Escape and Space are swallowed: true when
    // any dialog it lies in (a page and the window holding it) has the key filter on.
    static bool Filtered(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace kit::qt

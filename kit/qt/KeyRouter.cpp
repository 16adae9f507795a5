/*
 * An application-wide event filter that looks only at key presses and shortcut overrides aimed at
 * widgets. It tries three things in order: Alt+Space and Alt+F4, then the page-stepping keys, then
 * the per-dialog key filter. Whatever it takes is swallowed for both event types, so no shortcut
 * claims the key first. Only the KeyPress does the work, so each key acts once. Window state is
 * read and changed through Dispatch on the top dialog's shared state.
 */
#include "kit/qt/KeyRouter.h"

#include <QKeyEvent>
#include <QWidget>

#include "kit/qt/DialogWidget.h"
#include "kit/qt/QtWindow.h"

namespace kit::qt {

namespace {

// Space is swallowed along with the three keys that end a dialog.
bool IsFilteredKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape ||
           key == Qt::Key_Space;
}

// Ctrl+Tab and Ctrl+PgDn step to the next page tab, Ctrl+Shift+Tab and Ctrl+PgUp to the
// previous one; 0 for any other key.
int PageStep(const QKeyEvent* key) {
    // The keypad modifier is masked off, so PgUp and PgDn from the keypad count the same as the
    // main keys.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::ControlModifier) {
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_PageDown) return 1;
        if (key->key() == Qt::Key_PageUp || key->key() == Qt::Key_Backtab) return -1;
    }
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
        // With Shift held, Tab may arrive as Backtab or as Tab; both step back.
        if (key->key() == Qt::Key_Backtab || key->key() == Qt::Key_Tab) return -1;
    }
    return 0;
}

// Swallows the event; a shortcut override is accepted so that no shortcut takes the key.
bool Swallow(QEvent* event) {
    // Accepting the override stops any shortcut from taking the key. Returning true then stops the
    // event itself.
    if (event->type() == QEvent::ShortcutOverride) event->accept();
    return true;
}

}  // namespace

// Stops at the first window boundary. A pop-up's widgets reach their own top level without meeting
// a DialogWidget, so they give nullptr.
DialogWidget* KeyRouter::OwningDialog(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* dialog = dynamic_cast<DialogWidget*>(w)) return dialog;
        if (w->isWindow()) return nullptr;
    }
    return nullptr;
}

bool KeyRouter::Filtered(QWidget* widget) {
    // Unlike OwningDialog, this walk goes on past dialogs whose filter is off, so a page inside a
    // filtered window is filtered too.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        auto* dialog = dynamic_cast<DialogWidget*>(w);
        if (dialog && dialog->KeyFilter()) return true;
        if (w->isWindow()) return false;
    }
    return false;
}

bool KeyRouter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    const auto* key = static_cast<QKeyEvent*>(event);

    // Alt with any other key passes through untouched; extra modifiers such as Shift do not stop
    // Alt+F4 from matching.
    if (key->modifiers() & Qt::AltModifier) {
        const bool menu = key->key() == Qt::Key_Space;
        const bool close = key->key() == Qt::Key_F4;
        if (!menu && !close) return false;
        auto* top = dynamic_cast<DialogWidget*>(widget->window());
        // The window must be a kit dialog and the focused widget must lie inside one of its
        // dialogs; foreign widgets are left alone.
        if (!top || OwningDialog(widget) == nullptr) return false;
        if (menu && !top->HasSystemMenu()) return false;
        // The override for the same key is only swallowed; the action runs on the press.
        if (type == QEvent::KeyPress) {
            if (menu)
                top->OpenSystemMenu(top->mapToGlobal(QPoint(0, 0)));
            else
                top->RequestClose();
        }
        return Swallow(event);
    }

    if (const int step = PageStep(key)) {
        auto* top = dynamic_cast<DialogWidget*>(widget->window());
        if (!top || OwningDialog(widget) == nullptr) return false;
        bool tabs = false;
        // Asked under Dispatch: without page tabs, Ctrl+Tab goes on to the focused widget.
        Dispatch(top->State(), [&](QtWindow& w) { tabs = w.HasPageTabs(); });
        if (!tabs) return false;
        if (type == QEvent::KeyPress) {
            Dispatch(top->State(), [&](QtWindow& w) { w.StepPageTab(step); });
        }
        return Swallow(event);
    }

    if (!IsFilteredKey(key->key())) return false;
    // Swallow runs only when Filtered is true. Key releases never reach this point.
    return Filtered(widget) && Swallow(event);
}

}  // namespace kit::qt

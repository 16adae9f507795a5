// QtWindow: the system menu (the standard items and the program's own) and closing on request.

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <algorithm>

#include "kit/qt/DialogWidget.h"
#include "kit/qt/QtWindow.h"
#include "kit/qt/QtWindowHelpers.h"

namespace kit::qt {

// Stored as given. SystemMenu appends it after the standard items.
void QtWindow::SetSystemMenu(const std::vector<MenuItem>& extra) { extraMenu_ = extra; }

std::vector<MenuItem> QtWindow::SystemMenu() const {
    // Empty when the template has no system menu. Entries with id 0 are separators.
    if (!tpl_.sysMenu) return {};
    std::vector<MenuItem> items = {
        {SC_RESTORE, "元のサイズに戻す(&R)"},
        {SC_SIZE, "サイズ変更(&S)"},
        {SC_MINIMIZE, "最小化(&N)"},
        {SC_MAXIMIZE, "最大化(&X)"},
        {0, ""},
        {SC_CLOSE, "閉じる(&C)\tAlt+F4"},
    };
    // Adds a separator unless the extra list is empty or already starts with one.
    if (!extraMenu_.empty() && extraMenu_.front().id != 0) items.push_back({0, ""});
    items.insert(items.end(), extraMenu_.begin(), extraMenu_.end());
    return items;
}

bool QtWindow::SystemMenuItemEnabled(int id) const {
    // Restore is on only while minimized and minimize only while not. Size, maximize and move are
    // always off. Every other id, close and extra items included, is on.
    switch (id) {
        case SC_RESTORE:
            return IsMinimized();
        case SC_MINIMIZE:
            return !IsMinimized();
        case SC_SIZE:
        case SC_MAXIMIZE:
        case SC_MOVE:
            return false;
        default:
            return true;
    }
}

void QtWindow::ShowSystemMenu(const QPoint& globalPos) {
    if (!widget_) return;
    // exec runs a nested loop in which the window may be destroyed. The kept state then shows a
    // null window, and the command at the end is skipped.
    auto st = state_;
    QPointer<QMenu> menu = new QMenu(widget_.data());
    for (const MenuItem& item : SystemMenu()) {
        if (item.id == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(FromUtf8(item.text));
        action->setData(item.id);
        action->setEnabled(SystemMenuItemEnabled(item.id));
    }
    QAction* chosen = menu->exec(globalPos);
    const int id = chosen ? chosen->data().toInt() : 0;
    // If the widget died during exec, its child menu died with it and the QPointer is null, so
    // this deletes nothing.
    delete menu.data();
    if (id != 0 && st->window) SystemCommand(id);
}

void QtWindow::SystemCommand(int id) {
    // Commands from any source obey the same enabled rules as the menu. Disabled ids such as size
    // stop here.
    if (!SystemMenuItemEnabled(id)) return;
    switch (id) {
        case SC_CLOSE:
            CloseRequested();
            return;
        case SC_MINIMIZE:
            Minimize();
            return;
        case SC_RESTORE:
            if (widget_) widget_->showNormal();
            return;
        default:
            break;
    }
    // Only ids the program put in its extra items reach the handler. Other ids are dropped.
    const bool extra = std::any_of(extraMenu_.begin(), extraMenu_.end(),
                                   [id](const MenuItem& item) { return item.id == id; });
    if (extra) handler_.OnSysCommand(id);
}

void QtWindow::CloseRequested() {
    auto st = state_;
    // A true result from OnClose keeps the window open. Otherwise the modal run ends with
    // ID_CANCEL, unless OnClose destroyed the window.
    if (handler_.OnClose()) return;
    if (st->window) EndModal(ID_CANCEL);
}

}  // namespace kit::qt

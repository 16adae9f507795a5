/*
 * Builds the controller's main window from the application's parts on the Qt kit and drives it as
 * an operator: finding and selecting ports in the port list, and clicking buttons under a
 * watchdog. Click depends on button->click() returning only after the popups it opened have
 * closed, so the watchdog timer fires inside their event loops and ends them.
 */
#include "ControllerRig.h"

#include <QAbstractButton>
#include <QTimer>
#include <QWidget>

#include "kit/qt/QtWindow.h"
#include "mainwindow/ControlIds.h"
#include "pages/CMessageDlg.h"
#include "pages/CStatusDlg.h"

namespace hmc::e2e {

namespace {

// Popups still open this long after the watchdog fired are ended again.
constexpr int WATCHDOG_REPEAT_MS = 100;

// Null when the window is not a Qt window or the control is not a button.
QAbstractButton* Button(kit::Window* w, int id) {
    auto* qw = dynamic_cast<kit::qt::QtWindow*>(w);
    return qw ? qobject_cast<QAbstractButton*>(qw->ControlWidget(id)) : nullptr;
}

}  // namespace

ControllerRig::ControllerRig(ISerialPort& serial) : app_(kit_, serial, ports_) {}

ControllerRig::~ControllerRig() { dlg_.reset(); }

bool ControllerRig::Create() {
    dlg_ = std::make_unique<CHDMIMatrixDlg>(app_.Parts());
    // Fails when the dialog cannot be made or its window is not a Qt window.
    if (!dlg_->Create() || !Main()) return false;
    Main()->ShowWindow(true);
    return true;
}

kit::qt::QtWindow* ControllerRig::Main() const {
    return dlg_ ? dynamic_cast<kit::qt::QtWindow*>(dlg_->Window()) : nullptr;
}

int ControllerRig::PortIndex(const std::string& name) const {
    kit::Window* w = Main();
    if (!w) return -1;
    for (int i = 0; i < w->ListCount(IDC_PORT_LIST); ++i)
        if (w->ListText(IDC_PORT_LIST, i) == name) return i;
    return -1;
}

bool ControllerRig::SelectPort(const std::string& name, int timeoutMs) {
    // The list follows the machine's ports on the controller's own refresh timer.
    if (!PollUntil([&] { return PortIndex(name) >= 0; }, timeoutMs)) return false;
    // The index is looked up again, as the refresh timer may have changed the list since the wait
    // ended.
    Main()->ListSelect(IDC_PORT_LIST, PortIndex(name));
    return Main()->Text(IDC_PORT_LIST) == name;
}

bool ControllerRig::Click(int id, int timeoutMs) {
    error_.clear();
    QAbstractButton* button = Button(Main(), id);
    if (!button || !button->isEnabled()) {
        error_ = "control " + std::to_string(id) + " is no enabled button";
        return false;
    }
    bool rescued = false;
    QTimer watchdog;
    watchdog.setInterval(timeoutMs);
    // Fires first after timeoutMs, then every 100 ms while popups remain. The first firing sets
    // the error text; later firings append to it.
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        watchdog.setInterval(WATCHDOG_REPEAT_MS);
        if (!rescued) error_ = "a popup was still open after " + std::to_string(timeoutMs) + " ms";
        rescued = true;
        if (kit::Window* msg = app_.message.Window()) {
            error_ += "; message popup: " + app_.state.messageText;
            // The message popup is closed through its OK button as an operator would, or cancelled
            // when it has none.
            if (QAbstractButton* ok = Button(msg, IDC_MSG_OK)) {
                ok->click();
            } else {
                msg->EndModal(kit::ID_CANCEL);
            }
        }
        if (app_.busy.Window()) {
            error_ += "; busy popup: " + app_.busy.Window()->Text(IDC_BUSY_LABEL);
            app_.busy.End(kit::ID_CANCEL);
        }
    });
    watchdog.start();
    button->click();  // returns once every popup the click opened has closed
    watchdog.stop();
    // Any firing of the watchdog makes the click count as failed, even if its action completed.
    return !rescued;
}

}  // namespace hmc::e2e

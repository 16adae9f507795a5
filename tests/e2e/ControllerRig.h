#pragma once
// The real controller on the Qt kit, driven as an operator would: the main window made from the
// application's parts, buttons clicked through their widgets, every wait bounded. Needs a
// QApplication; the serial link is the caller's (the real one, or a wrapper around it).

#include <functional>
#include <memory>
#include <string>

#include "kit/qt/QtKit.h"
#include "links/CPortEnumerator.h"
#include "links/ISerialPort.h"
#include "mainwindow/CHDMIMatrixApp.h"
#include "mainwindow/CHDMIMatrixDlg.h"
#include "tests/support/QtWait.h"

namespace kit::qt {
class QtWindow;
}

namespace hmc::e2e {

using ::hmc::test::PollUntil;

class ControllerRig {
public:
    explicit ControllerRig(ISerialPort& serial);
    ~ControllerRig();
    ControllerRig(const ControllerRig&) = delete;
    ControllerRig& operator=(const ControllerRig&) = delete;

    // Makes the main window (and shows it); false when it could not be made.
    bool Create();
    kit::qt::QtWindow* Main() const;
    CHDMIMatrixApp& App() { return app_; }
    CHDMIMatrixDlg& Dlg() { return *dlg_; }

    // Index of the port list item with this text, -1 when absent.
    int PortIndex(const std::string& name) const;
    // Waits until the port list offers name, then selects it.
    bool SelectPort(const std::string& name, int timeoutMs);

    // Clicks a push button through its widget, as the window system delivers a click. A click
    // that opens a modal popup returns when the popup closes; a watchdog ends every popup that is
    // still open after timeoutMs, and the click then counts as failed. False also when the
    // control is no enabled button.
    bool Click(int id, int timeoutMs);
    // What went wrong in the last failed Click.
    const std::string& LastError() const { return error_; }

private:
    kit::qt::QtKit kit_;
    CPortEnumerator ports_;
    CHDMIMatrixApp app_;
    std::unique_ptr<CHDMIMatrixDlg> dlg_;
    std::string error_;
};

}  // namespace hmc::e2e

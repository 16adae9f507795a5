#pragma once
// The controller of the namespace tests: the main controller on the virtual kit with the real
// socket layer, so that its datagrams and its TCP link cross the namespaces' veth pair. Made
// inside the controller's namespace (NetnsRig::EnterController) and ended before the rig leaves.

#include <gtest/gtest.h>

#include <memory>

#include "kit/virtual/VirtualKit.h"
#include "kit/virtual/VirtualWindow.h"
#include "links/CSocketLayer.h"
#include "mainwindow/CHDMIMatrixApp.h"
#include "mainwindow/ControlIds.h"
#include "tests/support/Session.h"

namespace hmc::test {

struct NamespaceController {
    kit::virt::VirtualKit kit;
    ScriptedSerial serial;
    ScriptedPorts ports;
    std::unique_ptr<CSocketLayer> sockets;
    std::unique_ptr<CHDMIMatrixApp> app;
    std::unique_ptr<CHDMIMatrixDlg> dlg;
    kit::virt::VirtualWindow* main = nullptr;

    // The main window made; a fatal test failure if it cannot be.
    void StartController() {
        sockets = std::make_unique<CSocketLayer>();
        serial.kit = &kit;
        app = std::make_unique<CHDMIMatrixApp>(kit, serial, ports);
        app->SetNetwork(sockets.get());
        dlg = std::make_unique<CHDMIMatrixDlg>(app->Parts());
        ASSERT_TRUE(dlg->Create());
        main = kit.Find(IDD_MAIN);
        // Let the loop wait for the socket layer's messages before it moves the clock on.
        kit.SetExternalGrace(50);
    }
    void StopController() {
        dlg.reset();
        app.reset();
        sockets.reset();
    }
};

}  // namespace hmc::test

#pragma once
// The application: the objects that live for the whole run, and the main window's modal run
// inside which the program's life happens.

#include "kit/Window.h"
#include "links/INetwork.h"
#include "links/IPortEnumerator.h"
#include "links/ISerialPort.h"
#include "mainwindow/CHDMIMatrixDlg.h"
#include "state/SDeviceState.h"
#include "pages/CConfigIPDlg.h"
#include "pages/CEDIDDlg.h"
#include "pages/CFWDlg.h"
#include "pages/CMatrixDlg.h"
#include "pages/CMessageDlg.h"
#include "pages/CStatusDlg.h"

namespace hmc {

class CHDMIMatrixApp {
public:
    CHDMIMatrixApp(kit::Kit& kit, ISerialPort& serial, IPortEnumerator& ports);

    // Makes the main window and runs it until it is closed; returns the exit code (non-zero
    // when the main window could not be made).
    int Run();
    // What the main window is made of (the tests make their own main window from it).
    MainWindowParts Parts();
    // The socket layer for the TCP link, the search and the configuration (none: no network).
    void SetNetwork(INetwork* net, const SNetworkSettings& settings = {}) {
        m_net = net;
        m_netSettings = settings;
    }
    // Opens the main window in its wide layout, with the network controls in view.
    void SetStartWide(bool wide) { m_startWide = wide; }

    SDeviceState state;
    CMessageDlg message;
    CStatusDlg busy;
    CMatrixDlg matrixPage;
    CEDIDDlg edidPage;
    CFWDlg firmwarePage;
    CConfigIPDlg configDlg;

private:
    kit::Kit& m_kit;
    ISerialPort& m_serial;
    IPortEnumerator& m_ports;
    INetwork* m_net = nullptr;
    SNetworkSettings m_netSettings;
    bool m_startWide = false;
};

}  // namespace hmc

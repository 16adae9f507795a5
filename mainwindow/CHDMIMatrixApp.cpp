/*
 * Owns the shared state and the dialogs that live for the whole run, and gathers them into the
 * parts from which Run builds the main window.
 */
#include "mainwindow/CHDMIMatrixApp.h"

#include "mainwindow/CHDMIMatrixDlg.h"

namespace hmc {

// state is declared before message and busy, so it is already constructed when they receive it.
CHDMIMatrixApp::CHDMIMatrixApp(kit::Kit& kit, ISerialPort& serial, IPortEnumerator& ports)
    : message(kit, state),
      busy(kit, state),
      matrixPage(kit),
      edidPage(kit),
      firmwarePage(kit),
      configDlg(kit),
      m_kit(kit),
      m_serial(serial),
      m_ports(ports) {}

MainWindowParts CHDMIMatrixApp::Parts() {
    MainWindowParts parts{m_kit, state, m_serial, m_ports, message, busy};
    parts.edidPage = &edidPage;
    parts.matrixPage = &matrixPage;
    parts.firmwarePage = &firmwarePage;
    // net stays null unless SetNetwork was called; the main window then has no socket link.
    parts.net = m_net;
    parts.netSettings = m_netSettings;
    parts.configDlg = &configDlg;
    return parts;
}

int CHDMIMatrixApp::Run() {
    CHDMIMatrixDlg dlg(Parts());
    if (!dlg.Create()) return 1;
    // The wide layout can only be applied once the window exists.
    if (m_startWide) dlg.SetWideLayout(true);
    dlg.DoModal();
    return 0;
}

}  // namespace hmc

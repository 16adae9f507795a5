/*
 * Shows the About box modally. The window pointer is held only during the run, so that OnCommand
 * can end it when Ok is clicked.
 */
#include "mainwindow/CAboutDlg.h"

#include <memory>

#include "mainwindow/ControlIds.h"

namespace hmc {

int CAboutDlg::DoModal(kit::Window* owner) {
    std::unique_ptr<kit::Window> w = m_kit.CreateDialog(IDD_ABOUT, *this, owner, false);
    if (!w) return kit::ID_CANCEL;
    // Cleared after the run, so a late click finds no window and does nothing.
    m_wnd = w.get();
    int result = w->RunModal();
    m_wnd = nullptr;
    return result;
}

void CAboutDlg::OnCommand(int id, kit::Notify code) {
    if (id == kit::ID_OK && code == kit::Notify::Clicked && m_wnd) m_wnd->EndModal(kit::ID_OK);
}

}  // namespace hmc

/*
 * Runs the busy popup modally and animates dots after the busy text with three timers, 1001 to
 * 1003, only one running at a time, each showing its dot count and starting the next. The window
 * pointer exists only during DoModal, so End, ShowDone and OnTimer do nothing outside it.
 */
#include "pages/CStatusDlg.h"

#include "state/SDeviceState.h"
#include "pages/DrawingStyle.h"

namespace hmc {

int CStatusDlg::DoModal(kit::Window* owner) {
    m_wnd = m_kit.CreateDialog(IDD_BUSY, *this, owner, false);
    if (!m_wnd) return kit::ID_CANCEL;
    int result = m_wnd->RunModal();
    // Cleared so that later calls return early.
    m_wnd.reset();
    return result;
}

void CStatusDlg::End(int result) {
    if (m_wnd) m_wnd->EndModal(result);
}

void CStatusDlg::OnInitDialog(kit::Window& w) {
    w.Show(IDC_BUSY_DONE, false);
    w.SetControlColors(IDC_BUSY_LABEL, BLACK, WHITE);
    w.SetText(IDC_BUSY_LABEL, m_state.busyText + " . . .");
    // Three dots are already shown, so the first tick, timer 1001, starts the cycle at one dot.
    w.SetTimer(1001, BUSY_DOT_PERIOD_MS);
    // What assistive tools announce: the task without the moving dots.
    w.SetAnnouncement(m_state.busyText);
}

void CStatusDlg::OnTimer(int id) {
    if (!m_wnd) return;
    const char* dots = nullptr;
    int next = 0;
    switch (id) {
        case 1001:
            dots = " .";
            next = 1002;
            break;
        case 1002:
            dots = " . .";
            next = 1003;
            break;
        case 1003:
            dots = " . . .";
            next = 1001;
            break;
        default:
            return;
    }
    m_wnd->KillTimer(id);
    m_wnd->SetText(IDC_BUSY_LABEL, m_state.busyText + dots);
    m_wnd->SetTimer(next, BUSY_DOT_PERIOD_MS);
}

void CStatusDlg::ShowDone() {
    if (!m_wnd) return;
    // Any one of the three may be running, so all are killed.
    for (int id : {1001, 1002, 1003}) m_wnd->KillTimer(id);
    m_wnd->Show(IDC_BUSY_DONE, true);
    m_wnd->SetText(IDC_BUSY_LABEL, m_state.busyText);
    m_wnd->SetAnnouncement(m_state.busyText);  // "設定完了!" is announced as well
}

void CStatusDlg::OnPaint(kit::Painter& p) {
    p.Fill({0, 0, p.Width(), p.Height()}, WHITE);
    p.Outline(0, 0, p.Width() - 1, p.Height() - 1, {30, 144, 225, 150});
}

}  // namespace hmc

// The general page's buttons: status, clear, reset, factory reset, beep and clearing the logs.

#include "mainwindow/CHDMIMatrixDlg.h"
#include "mainwindow/ControlIds.h"
#include "pages/CMessageDlg.h"
#include "protocol/CommandCatalogue.h"

namespace hmc {

void CHDMIMatrixDlg::OnClearStatus() {
    for (int id = IDC_LINE_FIRST; id <= IDC_LINE_LAST; ++id) m_win->SetText(id, "");
}

void CHDMIMatrixDlg::OnStatus() {
    if (!CheckLinkReady()) return;
    OnClearStatus();
    BuildInputStatus(m_state.cmdFrame, INPUT_1);
    SendFrame(FRAME_SIZE, m_state.cmdFrame.data());
    m_win->SetTimer(2000, STEP_TIMEOUT_MS);
    m_state.busyText = "ステータス取得";
    ShowBusyPopup();
}

void CHDMIMatrixDlg::OnReset() {
    if (!CheckLinkReady()) return;
    BuildRouteSet(m_state.cmdFrame, INPUT_1, OUTPUT_A);
    SendFrame(FRAME_SIZE, m_state.cmdFrame.data());
    m_win->SetTimer(5002, STEP_TIMEOUT_MS);
    m_state.busyText = "設定";
    ShowBusyPopup();
}

void CHDMIMatrixDlg::OnFactoryReset() {
    if (!CheckLinkReady()) return;
    if (!m_state.skipResetQuestion) {
        m_state.messageText = TEXT_RESET_QUESTION;
        m_state.confirmMode = 1;
        m_state.messageOpen = 1;
        const int answer = m_parts.message.DoModal(m_win);
        m_state.confirmMode = 0;
        if (answer != kit::ID_OK) {
            m_state.requestIdle = 1;
            return;
        }
    }
    BuildRouteSet(m_state.cmdFrame, INPUT_3, OUTPUT_A);
    SendFrame(FRAME_SIZE, m_state.cmdFrame.data());
    m_win->SetTimer(2500, STEP_TIMEOUT_MS);
    m_state.busyText = "設定";
    ShowBusyPopup();
}

void CHDMIMatrixDlg::OnBeep() {
    // The click has already flipped the box: that is what the operator asks for. The box goes
    // back at once and follows only the switch's answer.
    const bool wanted = m_win->Checked(IDC_BEEP);
    m_win->SetCheck(IDC_BEEP, !wanted);
    if (!CheckLinkReady()) return;
    BuildBeepSet(m_state.cmdFrame, wanted);
    m_state.requestIdle = 1;  // no answer is awaited
    SendFrame(FRAME_SIZE, m_state.cmdFrame.data());
}

void CHDMIMatrixDlg::OnClearLog() {
    m_win->SetText(IDC_RX_VIEW, "");
    m_win->SetText(IDC_TX_VIEW, "");
    m_state.requestIdle = 1;
}

}  // namespace hmc

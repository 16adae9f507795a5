// The main window's timers: the port list refresh, the retry-then-time-out pairs that guard each
// step of the general page's sequences, the page-open time-out and the completion timers.

#include "mainwindow/CHDMIMatrixDlg.h"
#include "mainwindow/ControlIds.h"
#include "state/ReplyGate.h"

namespace hmc {

namespace {

bool IsRetryTimer(int id) {
    switch (id) {
        case 2000:
        case 2002:
        case 2004:
        case 2006:
        case 2100:
        case 2102:
        case 2104:
        case 2106:
        case 2500:
        case 5002:
        case 5006:
        case 5004:
        case 5008:
        case 5000:
            return true;
        default:
            return false;
    }
}

const char* TimeoutText(int partner) {
    return partner == 5001 || partner == 5003 ? "タイムアウト" : "タイムアウト!";
}

}  // namespace

void CHDMIMatrixDlg::Retry(int timer) {
    m_win->KillTimer(timer);
    // cmdFrame still holds the command this timer guards: the token kept other senders out.
    SendFrame(FRAME_SIZE, m_state.cmdFrame.data());
    m_win->SetTimer(timer + 1, STEP_TIMEOUT_MS);
}

void CHDMIMatrixDlg::StepTimeout(int timer) {
    m_win->KillTimer(timer);
    StopAwaiting(m_state);
    CloseBusyPopup();
    m_state.messageText = TimeoutText(timer);
    ShowMessagePopup();
    m_state.requestIdle = 1;
}

void CHDMIMatrixDlg::OnTimer(int id) {
    if (!m_win) return;
    if (IsRetryTimer(id)) return Retry(id);
    if (IsRetryTimer(id - 1) || id == 1007) return StepTimeout(id);
    switch (id) {
        case TIMER_PORT_REFRESH:
            RefreshPortList();
            break;
        case 1000:  // the page-open query got no answer; no retry, no busy popup
            m_win->KillTimer(1000);
            StopAwaiting(m_state);
            m_state.messageText = "タイムアウト!";
            ShowMessagePopup();
            m_state.requestIdle = 1;
            break;
        case 1004:  // a search answered: complete a configuration that waits for it
            m_win->KillTimer(1004);
            // After a plain search nothing waits; a busy popup shown now belongs to another
            // request, which must not be reported done or closed by the search.
            if (!m_win->TimerRunning(1007)) break;
            m_win->KillTimer(1007);
            m_state.busyText = "設定完了!";
            if (m_state.busyOpen == 1) ShowBusyDone();
            m_win->SetTimer(1005, 900);
            break;
        case 1005:
        case 1006:
            m_win->KillTimer(id);
            CloseBusyPopup();
            break;
        default:
            break;
    }
}

}  // namespace hmc

#include "pages/CMatrixDlg.h"

#include <string>

#include "links/LinkMessages.h"
#include "pages/IMainWindow.h"
#include "protocol/CommandCatalogue.h"
#include "state/ReplyGate.h"
#include "state/SDeviceState.h"

namespace hmc {

namespace {

// Place (1..4) of a box in its output's group and the output (1, 2); {0, 0} for other ids.
struct InputBox {
    int input = 0;
    int output = 0;
};

InputBox FindInputBox(int id) {
    for (int i = 0; i < 4; ++i) {
        if (IDC_INPUTS_A[i] == id) return {i + 1, OUTPUT_A};
        if (IDC_INPUTS_B[i] == id) return {i + 1, OUTPUT_B};
    }
    return {};
}

bool IsArcBox(int id) {
    return id == IDC_ARC_ON_A || id == IDC_ARC_OFF_A || id == IDC_ARC_ON_B || id == IDC_ARC_OFF_B;
}

}  // namespace

SDeviceState& CMatrixDlg::State() { return m_main->State(); }

void CMatrixDlg::OnInitDialog(kit::Window& w) {
    CPageDlg::OnInitDialog(w);
    // Both outputs start at the picture of input 1, no box checked.
    w.SetPicture(IDC_PICTURE_A, BITMAP_DIGITS[0], "1");
    w.SetPicture(IDC_PICTURE_B, BITMAP_DIGITS[0], "1");
}

void CMatrixDlg::OnCommand(int id, kit::Notify code) {
    if (code != kit::Notify::Clicked || !m_main) return;
    if (FindInputBox(id).output != 0)
        OnSelectInput(id);
    else if (IsArcBox(id))
        OnArcSwitch(id);
    else if (id == IDC_ENABLE_A || id == IDC_ENABLE_B)
        OnOutputEnable(id);
}

// --- operator commands ---

void CMatrixDlg::Transmit(bool guarded) {
    if (guarded) m_wnd->SetTimer(TIMER_MATRIX, MATRIX_TIMEOUT_MS);
    State().cmdQueued = 1;
    m_main->MainWindow()->PostMessage(WM_SEND_REQUEST, SEND_CODE_MATRIX, 0);
}

void CMatrixDlg::OnSelectInput(int id) {
    kit::Window& w = *m_wnd;
    // The box keeps its state until the switch confirms.
    w.SetCheck(id, !w.Checked(id));
    if (!m_main->CheckLinkReady()) return;
    const InputBox box = FindInputBox(id);
    m_routeInput = static_cast<std::uint8_t>(box.input);
    m_routeOutput = static_cast<std::uint8_t>(box.output);
    BuildRouteSet(State().cmdFrame, m_routeInput, m_routeOutput);
    Transmit(true);
}

void CMatrixDlg::OnArcSwitch(int id) {
    kit::Window& w = *m_wnd;
    w.SetCheck(id, !w.Checked(id));
    if (!m_main->CheckLinkReady()) return;
    const bool on = id == IDC_ARC_ON_A || id == IDC_ARC_ON_B;
    const bool a = id == IDC_ARC_ON_A || id == IDC_ARC_OFF_A;
    BuildArcSet(State().cmdFrame, on, a ? OUTPUT_A : OUTPUT_B);
    Transmit(true);
}

void CMatrixDlg::OnOutputEnable(int id) {
    // The box shows the requested state at once.
    if (!m_main->CheckLinkReady()) return;
    const std::uint8_t output = id == IDC_ENABLE_A ? OUTPUT_A : OUTPUT_B;
    if (m_wnd->Checked(id))
        BuildOutputEnable(State().cmdFrame, output);
    else
        BuildOutputDisable(State().cmdFrame, output);
    Transmit(true);
}

// --- the page-entry chain ---

void CMatrixDlg::SendOutputEnableQuery() {
    BuildOutputEnableStatus(State().cmdFrame);
    Transmit(true);
}

void CMatrixDlg::SendInputStatusQuery(int n) {
    BuildInputStatus(State().cmdFrame, static_cast<std::uint8_t>(n));
    Transmit(true);
}

// --- showing the switch's state ---

void CMatrixDlg::SetRouteChecks(int n, int o) {
    if (o != OUTPUT_A && o != OUTPUT_B) return;
    const int* boxes = o == OUTPUT_A ? IDC_INPUTS_A : IDC_INPUTS_B;
    for (int i = 0; i < 4; ++i) m_wnd->SetCheck(boxes[i], i + 1 == n);
}

void CMatrixDlg::ShowRoute(int n, int o) {
    if (n < 1 || n > 4 || (o != OUTPUT_A && o != OUTPUT_B)) return;
    m_wnd->SetPicture(o == OUTPUT_A ? IDC_PICTURE_A : IDC_PICTURE_B, BITMAP_DIGITS[n - 1],
                      std::to_string(n));
    SetRouteChecks(n, o);
}

void CMatrixDlg::ShowArc(int o, bool on) {
    const bool a = o == OUTPUT_A;
    m_wnd->SetCheck(a ? IDC_ARC_ON_A : IDC_ARC_ON_B, on);
    m_wnd->SetCheck(a ? IDC_ARC_OFF_A : IDC_ARC_OFF_B, !on);
}

// --- replies ---

bool CMatrixDlg::AnswersQuery(const SCmdFrame& f) const { return AnswersHeld(m_main->State(), f); }

void CMatrixDlg::EndRequest() {
    m_wnd->KillTimer(TIMER_MATRIX);
    State().requestIdle = 1;
}

void CMatrixDlg::HandleReply(const SCmdFrame& f) {
    if (!m_main || !m_wnd) return;
    const std::uint8_t c1 = f.Code1();
    const bool arcOutput = f.P(2) == OUTPUT_A || f.P(2) == OUTPUT_B;
    if (c1 == CMD_ARC_SET.code1 && f.P(0) == ACK_OK && f.P(6) == STATE_ON && arcOutput)
        return OnArcSet(f);
    if (HasCode(f, CMD_ARC_STATUS) && f.P(2) == OUTPUT_A) return OnArcState(f);
    if (c1 == CMD_ARC_SET.code1 && f.P(0) == ACK_OK && f.P(6) == STATE_OFF && arcOutput)
        return OnArcSet(f);
    if (HasCode(f, CMD_ARC_STATUS) && f.P(2) == OUTPUT_B) return OnArcState(f);
    if (HasCode(f, CMD_OUTPUT_ENABLE_STATUS)) return OnEnableStates(f);
    if (HasCode(f, CMD_INPUT_STATUS)) return OnInputStatus(f);
    if (c1 == CMD_OUTPUT_ENABLE.code1) return OnEnableAck(f);
    if (HasCode(f, CMD_ROUTE_SET) && f.P(0) == ACK_OK) return OnRouteAck(f);
    if (HasCode(f, CMD_ROUTE_STATUS)) return OnRouteState(f);
    // Anything else changes nothing; a running guard then reports the time-out.
}

void CMatrixDlg::OnArcSet(const SCmdFrame& f) {
    // The switch has set the ARC: show it whenever it says so; end the request it answers.
    const bool answered = AnswersQuery(f);
    ShowArc(f.P(2), f.P(6) == STATE_ON);
    if (answered) EndRequest();
}

void CMatrixDlg::OnArcState(const SCmdFrame& f) {
    const bool answered = AnswersQuery(f);
    const std::uint8_t o = f.P(2);
    if (answered) m_wnd->KillTimer(TIMER_MATRIX);
    if (f.P(0) == STATE_ON || f.P(0) == STATE_OFF) ShowArc(o, f.P(0) == STATE_ON);
    if (!answered) return;
    if (o == OUTPUT_A) {
        BuildArcStatus(State().cmdFrame, OUTPUT_B);
        Transmit(true);
    } else {
        SendOutputEnableQuery();
    }
}

void CMatrixDlg::OnEnableStates(const SCmdFrame& f) {
    const bool answered = AnswersQuery(f);
    // 00: enabled, 01: disabled; other values leave the box.
    if (f.P(1) == 0x00 || f.P(1) == 0x01) m_wnd->SetCheck(IDC_ENABLE_A, f.P(1) == 0x00);
    if (f.P(3) == 0x00 || f.P(3) == 0x01) m_wnd->SetCheck(IDC_ENABLE_B, f.P(3) == 0x00);
    if (answered) SendInputStatusQuery(INPUT_1);
}

void CMatrixDlg::OnInputStatus(const SCmdFrame& f) {
    const bool answered = AnswersQuery(f);
    const int n = f.P(0);
    if (n >= 1 && n <= 4 && (f.P(2) == CONNECTED || f.P(2) == NOT_CONNECTED)) {
        const bool source = f.P(2) == CONNECTED;
        m_wnd->Enable(IDC_INPUTS_A[n - 1], source);
        m_wnd->Enable(IDC_INPUTS_B[n - 1], source);
    }
    if (!answered) return;
    if (n >= 1 && n <= 3)
        SendInputStatusQuery(n + 1);
    else
        EndRequest();  // the last step of the chain
}

void CMatrixDlg::OnEnableAck(const SCmdFrame& f) {
    if (!AnswersQuery(f)) return;
    const bool known =
        f.Code2() == CMD_OUTPUT_ENABLE.code2 || f.Code2() == CMD_OUTPUT_DISABLE.code2;
    if (known && f.P(0) == ACK_OK) return EndRequest();
    // Refused: the box goes back to what the switch still has; the guard keeps the request
    // until it reports the time-out, so the token is never given back under another request.
    const SCmdFrame& cmd = State().cmdFrame;
    const bool wasEnabled = cmd.Code2() != CMD_OUTPUT_ENABLE.code2;
    if (cmd.P(1) == 0x01) m_wnd->SetCheck(IDC_ENABLE_A, wasEnabled);
    if (cmd.P(3) == 0x01) m_wnd->SetCheck(IDC_ENABLE_B, wasEnabled);
}

void CMatrixDlg::OnRouteAck(const SCmdFrame& f) {
    // Matched against the routing command this page sent, which cmdFrame may no longer hold.
    if (m_routeOutput != 0) ShowRoute(m_routeInput, m_routeOutput);
    m_routeInput = m_routeOutput = 0;
    if (AnswersQuery(f)) EndRequest();
}

void CMatrixDlg::OnRouteState(const SCmdFrame& f) {
    const bool answered = AnswersQuery(f);
    const std::uint8_t o = f.P(0);  // the output asked for (the query's P0 when answered)
    if (answered) m_wnd->KillTimer(TIMER_MATRIX);
    ShowRoute(f.P(2), o);
    if (!answered) return;
    if (o == OUTPUT_A) {
        BuildRouteStatus(State().cmdFrame, OUTPUT_B);
        Transmit(false);  // still guarded by the main window's page-open timer
    } else if (o == OUTPUT_B) {
        m_main->MainWindow()->PostMessage(WM_SEND_REQUEST, SEND_CODE_STOP_PAGE_TIMER, 0);
        BuildArcStatus(State().cmdFrame, OUTPUT_A);
        Transmit(true);
    }
}

// --- the guard ---

void CMatrixDlg::OnTimer(int id) {
    if (id != TIMER_MATRIX || !m_main || !m_wnd) return;
    m_wnd->KillTimer(TIMER_MATRIX);
    StopAwaiting(State());
    State().messageText = "タイムアウト";
    m_main->ShowMessagePopup();
    State().requestIdle = 1;
}

}  // namespace hmc

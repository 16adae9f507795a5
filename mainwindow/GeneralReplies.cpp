// The general page's reply rules: the status sequence, the beep state, the reset sequence and the
// automatic EDID sequence. Each step is triggered by the reply to the previous one; a sequence
// lives only in the running timers and in what cmdFrame holds. A reply moves a sequence on only
// when it answers the command held while the request is outstanding (state/ReplyGate.h); a late or
// second answer may still write a status line or the beep box.

#include "mainwindow/CHDMIMatrixDlg.h"
#include "mainwindow/ControlIds.h"
#include "protocol/CommandCatalogue.h"
#include "state/ReplyGate.h"

namespace hmc {

namespace {

std::string Connection(const char* port, std::uint8_t p2) {
    return std::string(port) + (p2 == CONNECTED ? ": 接続" : ": 未接続");
}

// One port step of the status sequence: the reply that answers it (code and port in P0), the
// guard pair it stops, the line it writes, and the query that follows with its guard.
struct StatusStep {
    SCmdCode code;
    std::uint8_t port;
    int guard;
    int line;
    const char* label;
    SCmdCode nextCode;
    std::uint8_t nextPort;
    int nextGuard;
};

constexpr StatusStep STATUS_STEPS[] = {
    {CMD_INPUT_STATUS, 1, 2000, IDC_LINE_IN1, "HDMI IN1", CMD_OUTPUT_STATUS, OUTPUT_A, 2100},
    {CMD_OUTPUT_STATUS, 1, 2100, IDC_LINE_OUTA, "HDMI OUTA", CMD_INPUT_STATUS, INPUT_2, 2002},
    {CMD_INPUT_STATUS, 2, 2002, IDC_LINE_IN2, "HDMI IN2", CMD_OUTPUT_STATUS, OUTPUT_B, 2102},
    {CMD_OUTPUT_STATUS, 2, 2102, IDC_LINE_OUTB, "HDMI OUTB", CMD_INPUT_STATUS, INPUT_3, 2004},
    {CMD_INPUT_STATUS, 3, 2004, IDC_LINE_IN3, "HDMI IN3", CMD_INPUT_STATUS, INPUT_4, 2006},
    {CMD_INPUT_STATUS, 4, 2006, IDC_LINE_IN4, "HDMI IN4", CMD_ARC_STATUS, OUTPUT_A, 2104},
};

void BuildStatusQuery(SCmdFrame& cmd, SCmdCode code, std::uint8_t port) {
    if (code == CMD_INPUT_STATUS)
        BuildInputStatus(cmd, port);
    else if (code == CMD_OUTPUT_STATUS)
        BuildOutputStatus(cmd, port);
    else
        BuildArcStatus(cmd, port);
}

}  // namespace

void CHDMIMatrixDlg::FinishSetting() {
    m_win->KillTimer(5000);
    m_win->KillTimer(5001);
    m_state.busyText = "設定完了!";
    m_state.requestIdle = 1;
    ShowBusyDone();
    m_win->SetTimer(1006, 900);
}

void CHDMIMatrixDlg::HandleReply(const SCmdFrame& f) {
    if (!m_win) return;
    kit::Window& w = *m_win;
    SCmdFrame& cmd = m_state.cmdFrame;
    auto stop = [&w](int pair) {
        w.KillTimer(pair);
        w.KillTimer(pair + 1);
    };
    const std::uint8_t p0 = f.P(0), p2 = f.P(2), p6 = f.P(6);
    const bool answered = AnswersHeld(m_state, f);

    // Status sequence: IN1, OUTA, IN2, OUTB, IN3, IN4, ARC A, ARC B. Output replies count here
    // only without a marker; with 88 they belong to the automatic EDID choice below.
    for (const StatusStep& step : STATUS_STEPS) {
        if (!HasCode(f, step.code) || p0 != step.port) continue;
        if (step.code == CMD_OUTPUT_STATUS && p6 != 0) continue;
        w.SetText(step.line, Connection(step.label, p2));
        if (!answered) return;
        stop(step.guard);
        BuildStatusQuery(cmd, step.nextCode, step.nextPort);
        return SendGuarded(step.nextGuard);
    }
    if (HasCode(f, CMD_ARC_STATUS)) {
        if (p2 != 1 && p2 != 2) return;
        const bool a = p2 == 1;
        if (p0 == STATE_ON)
            w.SetText(a ? IDC_LINE_ARC_A : IDC_LINE_ARC_B, a ? "OUTA ARC: ON" : "OUTB ARC: ON");
        if (p0 == STATE_OFF)
            w.SetText(a ? IDC_LINE_ARC_A : IDC_LINE_ARC_B, a ? "OUTA ARC: OFF" : "OUTB ARC: OFF");
        if (!answered) return;
        stop(a ? 2104 : 2106);
        if (a) {
            BuildArcStatus(cmd, OUTPUT_B);
            return SendGuarded(2106);
        }
        m_state.requestIdle = 1;
        return CloseBusyPopup();
    }

    // Beep state: the box follows the switch; no request is moved on.
    if (HasCode(f, CMD_BEEP_STATUS)) {
        if (p0 == 0) w.SetCheck(IDC_BEEP, p2 == 0);
        return;
    }
    if (HasCode(f, CMD_BEEP_SET)) {
        if (p0 == 0) w.SetCheck(IDC_BEEP, p2 == BEEP_ON_TAG);
        return;
    }

    // Automatic EDID sequence: copy from output A if connected, else from B, else fall back.
    // The switch starts it by itself with output A's state; that announcement is no answer, so
    // it starts the run only while no request is outstanding, and the run then holds the token
    // like any request until it finishes or times out.
    if (HasCode(f, CMD_OUTPUT_STATUS) && p6 == MARKER_AUTO_EDID) {
        const bool known = p2 == CONNECTED || p2 == NOT_CONNECTED;
        const bool announced = m_state.requestIdle == 1 && p0 == OUTPUT_A && known;
        if (!answered && !announced) return;
        stop(5000);
        if (p0 == OUTPUT_A && p2 == CONNECTED) {
            BuildAutoCopyEdidAll(cmd, OUTPUT_A);
        } else if (p0 == OUTPUT_A && p2 == NOT_CONNECTED) {
            BuildOutputStatusMarked(cmd);
        } else if (p0 == OUTPUT_B && p2 == CONNECTED) {
            BuildAutoCopyEdidAll(cmd, OUTPUT_B);
        } else if (p0 == OUTPUT_B && p2 == NOT_CONNECTED) {
            BuildEdidFallback(cmd);
        } else {
            return;
        }
        m_state.requestIdle = 0;
        return SendGuarded(5000);
    }

    // Everything below moves a setting on; nothing else does.
    if (!answered) return;

    // Reset sequence: IN1 to A, IN1 to B, ARC A off, ARC B off, EDID_AUTO on all inputs.
    if (HasCode(f, CMD_ROUTE_SET) && p0 == 0) {
        if (p2 == 1) {
            stop(5002);
            // The acknowledgement also ends the Factory Reset's own wait: its command is the
            // first step of this sequence, and the steps after it have their own guards.
            stop(2500);
            BuildRouteSet(cmd, INPUT_1, OUTPUT_B);
            return SendGuarded(5006);
        }
        if (p2 == 2) {
            stop(5006);
            BuildArcSet(cmd, false, OUTPUT_A);
            return SendGuarded(5004);
        }
        return;
    }
    if (HasCode(f, CMD_ARC_SET) && p0 == 0 && p6 == STATE_OFF) {
        if (p2 == 1) {
            stop(5004);
            BuildArcSet(cmd, false, OUTPUT_B);
            return SendGuarded(5008);
        }
        if (p2 == 2) {
            stop(5008);
            BuildResetFixedEdidAll(cmd);
            return SendGuarded(5000);
        }
        return;
    }
    if (HasCode(f, CMD_FIXED_EDID_ALL) && p0 == 0) return FinishSetting();
    if (HasCode(f, CMD_COPY_EDID_ALL) && p0 == 0 && f.P(1) == 0 && p2 == EDID_RUN_ALL)
        return FinishSetting();
    if (HasCode(f, CMD_EDID_FALLBACK)) return FinishSetting();
}

}  // namespace hmc

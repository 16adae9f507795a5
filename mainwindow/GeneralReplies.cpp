// The general page's reply rules: the status sequence, the beep state, the reset sequence and the
// automatic EDID sequence. Each step is triggered by the reply to the previous one; a sequence
// lives only in the running timers and in what cmdFrame holds.

#include "mainwindow/CHDMIMatrixDlg.h"
#include "mainwindow/ControlIds.h"
#include "protocol/CommandCatalogue.h"

namespace hmc {

namespace {

std::string Connection(const char* port, std::uint8_t p2) {
    return std::string(port) + (p2 == CONNECTED ? ": 接続" : ": 未接続");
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
    const std::uint8_t p0 = f.P(0), p1 = f.P(1), p2 = f.P(2), p6 = f.P(6);

    // Status sequence: IN1, OUTA, IN2, OUTB, IN3, IN4, ARC A, ARC B.
    if (HasCode(f, CMD_INPUT_STATUS)) {
        switch (p0) {
            case 1:
                stop(2000);
                w.SetText(IDC_LINE_IN1, Connection("HDMI IN1", p2));
                BuildOutputStatus(cmd, OUTPUT_A);
                return SendGuarded(2100);
            case 2:
                stop(2002);
                w.SetText(IDC_LINE_IN2, Connection("HDMI IN2", p2));
                BuildOutputStatus(cmd, OUTPUT_B);
                return SendGuarded(2102);
            case 3:
                stop(2004);
                w.SetText(IDC_LINE_IN3, Connection("HDMI IN3", p2));
                BuildInputStatus(cmd, INPUT_4);
                return SendGuarded(2006);
            case 4:
                stop(2006);
                w.SetText(IDC_LINE_IN4, Connection("HDMI IN4", p2));
                BuildArcStatus(cmd, OUTPUT_A);
                return SendGuarded(2104);
            default:
                return;
        }
    }
    if (HasCode(f, CMD_OUTPUT_STATUS) && p6 == 0) {
        if (p0 == 1) {
            stop(2100);
            w.SetText(IDC_LINE_OUTA, Connection("HDMI OUTA", p2));
            BuildInputStatus(cmd, INPUT_2);
            return SendGuarded(2002);
        }
        if (p0 == 2) {
            stop(2102);
            w.SetText(IDC_LINE_OUTB, Connection("HDMI OUTB", p2));
            BuildInputStatus(cmd, INPUT_3);
            return SendGuarded(2004);
        }
        return;
    }
    if (HasCode(f, CMD_ARC_STATUS)) {
        const char* on = p2 == 1 ? "OUTA ARC: ON" : "OUTB ARC: ON";
        const char* off = p2 == 1 ? "OUTA ARC: OFF" : "OUTB ARC: OFF";
        const int line = p2 == 1 ? IDC_LINE_ARC_A : IDC_LINE_ARC_B;
        if (p2 != 1 && p2 != 2) return;
        stop(p2 == 1 ? 2104 : 2106);
        if (p0 == STATE_ON) w.SetText(line, on);
        if (p0 == STATE_OFF) w.SetText(line, off);
        if (p2 == 1) {
            BuildArcStatus(cmd, OUTPUT_B);
            return SendGuarded(2106);
        }
        m_state.requestIdle = 1;
        return CloseBusyPopup();
    }

    // Beep state.
    if (HasCode(f, CMD_BEEP_STATUS)) {
        if (p0 == 0) w.SetCheck(IDC_BEEP, p2 == 0);
        return;
    }
    if (HasCode(f, CMD_BEEP_SET)) {
        if (p0 == 0) w.SetCheck(IDC_BEEP, p2 == BEEP_ON_TAG);
        return;
    }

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

    // Automatic EDID sequence: copy from output A if connected, else from B, else fall back.
    if (HasCode(f, CMD_OUTPUT_STATUS) && p6 == MARKER_AUTO_EDID) {
        stop(5000);
        if (p0 == 1 && p2 == CONNECTED) {
            BuildAutoCopyEdidAll(cmd, OUTPUT_A);
        } else if (p0 == 1 && p2 == NOT_CONNECTED) {
            BuildOutputStatusMarked(cmd);
        } else if (p0 == 2 && p2 == CONNECTED) {
            BuildAutoCopyEdidAll(cmd, OUTPUT_B);
        } else if (p0 == 2 && p2 == NOT_CONNECTED) {
            BuildEdidFallback(cmd);
        } else {
            return;
        }
        return SendGuarded(5000);
    }
    if (HasCode(f, CMD_COPY_EDID_ALL) && p0 == 0 && p1 == 0 && p2 == EDID_RUN_ALL)
        return FinishSetting();
    if (HasCode(f, CMD_EDID_FALLBACK)) return FinishSetting();
}

}  // namespace hmc

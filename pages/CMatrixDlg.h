#pragma once
// The matrix page: routing of the four inputs to outputs A and B, ARC and output enable.
//
// Every box mirrors the switch: a click sends one command and the box changes when the switch
// confirms (the output-enable boxes show the requested state at once). Entering the page starts
// a chain of queries (routing of A and B, ARC of A and B, enable states, the four inputs' sources)
// that the replies drive; the chain holds the request token from its first query to its last
// answer, each step guarded, so no operator command can slip in between and be taken for one of
// its answers.

#include <cstdint>

#include "pages/CPageDlg.h"

namespace hmc {

struct SDeviceState;

// Controls of the page.
inline constexpr int IDD_MATRIX = 134;
inline constexpr int IDC_PICTURE_A = 1114;
inline constexpr int IDC_PICTURE_B = 1120;
inline constexpr int IDC_INPUTS_A[4] = {1101, 1102, 1103, 1104};
inline constexpr int IDC_INPUTS_B[4] = {1121, 1122, 1109, 1110};
inline constexpr int IDC_ARC_ON_A = 1107;
inline constexpr int IDC_ARC_OFF_A = 1108;
inline constexpr int IDC_ARC_ON_B = 1111;
inline constexpr int IDC_ARC_OFF_B = 1112;
inline constexpr int IDC_ENABLE_A = 1128;
inline constexpr int IDC_ENABLE_B = 1129;

// The digit pictures of inputs 1 to 4.
inline constexpr int BITMAP_DIGITS[4] = {146, 154, 155, 156};

// The page's guard timer and its period.
inline constexpr int TIMER_MATRIX = 1000;
inline constexpr int MATRIX_TIMEOUT_MS = 7000;

class CMatrixDlg : public CPageDlg {
public:
    explicit CMatrixDlg(kit::Kit& kit) : CPageDlg(kit, IDD_MATRIX) {}

    void OnInitDialog(kit::Window& w) override;
    void OnCommand(int id, kit::Notify code) override;
    void OnTimer(int id) override;
    void HandleReply(const SCmdFrame& frame) override;

    // Clicks, after the window system has toggled the box.
    void OnSelectInput(int id);
    void OnArcSwitch(int id);
    void OnOutputEnable(int id);

    // Shows input n (1..4) as routed to output o (1, 2); any other output changes nothing.
    void SetRouteChecks(int n, int o);
    // Steps of the page-entry chain: 38 01, and 01 04 for input n; each guarded by the page's
    // timer like every other step of the chain.
    void SendOutputEnableQuery();
    void SendInputStatusQuery(int n);

private:
    SDeviceState& State();
    // Posts cmdFrame to the main window for transmission, and starts the guard if asked.
    void Transmit(bool guarded);
    // Picture and boxes of output o for input n (1..4; other inputs change nothing).
    void ShowRoute(int n, int o);
    void ShowArc(int o, bool on);
    // Whether frame answers the query held in cmdFrame (code and the output or input asked for).
    bool AnswersQuery(const SCmdFrame& frame) const;
    // Stops the guard and gives the token back.
    void EndRequest();

    // Rows of the reply table.
    void OnArcSet(const SCmdFrame& f);
    void OnArcState(const SCmdFrame& f);
    void OnEnableStates(const SCmdFrame& f);
    void OnInputStatus(const SCmdFrame& f);
    void OnEnableAck(const SCmdFrame& f);
    void OnRouteAck(const SCmdFrame& f);
    void OnRouteState(const SCmdFrame& f);

    // The last routing command sent from this page (0: none waits for its acknowledgement).
    // Kept apart from cmdFrame, which the next sender overwrites.
    std::uint8_t m_routeInput = 0;
    std::uint8_t m_routeOutput = 0;
};

}  // namespace hmc

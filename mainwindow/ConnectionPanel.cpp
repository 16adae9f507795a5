// The connection panel: the COM port list kept in step with the machine's serial ports while no
// port is open, the serial connect button, link loss, and the choice between COM and TCP.

#include <algorithm>

#include "mainwindow/CHDMIMatrixDlg.h"
#include "mainwindow/ControlIds.h"

namespace hmc {

namespace {

// The found and shown port arrays hold 256 entries, so the enumeration is cut to this many to keep
// every index in range.
constexpr int MAX_PORTS = 256;

std::string PortText(std::uint8_t n) { return "COM" + std::to_string(n); }

// The port number in a display name such as "USB Serial (COM12)".
std::string PortDigits(const std::string& display) {
    // Takes the text after "(COM" up to the next ')'. For "USB Serial (COM12)" that is "12".
    // Without "(COM" it skips three characters, so "COM7)" gives "7". With no ')' the result is
    // empty, which parses to port 0.
    std::string rest;
    if (auto at = display.find("(COM"); at != std::string::npos) {
        rest = display.substr(at + 4);
    } else {
        rest = display.size() > 3 ? display.substr(3) : std::string();
    }
    auto close = rest.find(')');
    return close == std::string::npos ? std::string() : rest.substr(0, close);
}

// "COM12" gives "12"; a text of three characters or fewer gives an empty string.
std::string DropCom(const std::string& text) { return text.size() > 3 ? text.substr(3) : ""; }

}  // namespace

std::uint8_t CHDMIMatrixDlg::ParsePortNumber(const std::string& text) {
    // An empty text or one of more than three characters gives 0.
    if (text.empty() || text.size() > 3) return 0;
    unsigned value = 0;
    // A character that is not a digit counts as the digit 0, so "1a" gives 10.
    for (char c : text) value = value * 10 + (c >= '0' && c <= '9' ? unsigned(c - '0') : 0u);
    // The value wraps into a byte: "300" gives 44.
    return static_cast<std::uint8_t>(value % 256);
}

void CHDMIMatrixDlg::RefreshPortList() {
    std::vector<SSerInfo> ports;
    std::string error;
    // A failing enumeration leaves the list as it is; the next refresh tries again.
    if (!m_parts.ports.Enumerate(ports, error)) return;
    const int n = static_cast<int>(std::min<std::size_t>(ports.size(), MAX_PORTS));
    for (int i = 0; i < n; ++i)
        m_foundPorts[static_cast<std::size_t>(i)] =
            ParsePortNumber(PortDigits(ports[static_cast<std::size_t>(i)].friendlyName));
    // This runs before m_shownPortCount is updated, so it compares against the previous refresh.
    // It also sorts m_foundPorts in place, so the copy below stores the sorted numbers.
    UpdatePortChoice(n);
    m_shownPortCount = n;
    std::copy_n(m_foundPorts.begin(), n, m_shownPorts.begin());

    // Each "COM<n>" item tells which device it is.
    kit::Window& w = *m_win;
    // Each item's tooltip comes from the last enumerated port with the same number. Items with no
    // match get an empty tip. A tip is written only when it changes.
    for (int i = 0; i < w.ListCount(IDC_PORT_LIST); ++i) {
        const std::uint8_t number = ParsePortNumber(DropCom(w.ListText(IDC_PORT_LIST, i)));
        std::string tip;
        for (int k = 0; k < n; ++k)
            if (ParsePortNumber(PortDigits(ports[static_cast<std::size_t>(k)].friendlyName)) ==
                number)
                tip = PortTooltip(ports[static_cast<std::size_t>(k)]);
        if (w.ListItemTip(IDC_PORT_LIST, i) != tip) w.SetListItemTip(IDC_PORT_LIST, i, tip);
    }
}

void CHDMIMatrixDlg::UpdatePortChoice(int n) {
    kit::Window& w = *m_win;
    if (n == 0) {
        w.ListClear(IDC_PORT_LIST);
        m_shownPorts.fill(0);
        return;
    }
    auto found = m_foundPorts.begin();
    std::stable_sort(found, found + n);
    // An unchanged sorted list leaves the control alone, so a refresh every PORT_REFRESH_MS does
    // not disturb the operator's selection.
    if (n == m_shownPortCount && std::equal(found, found + n, m_shownPorts.begin())) return;

    auto rebuild = [&] {
        w.ListClear(IDC_PORT_LIST);
        for (int i = 0; i < n; ++i) w.ListInsert(IDC_PORT_LIST, -1, PortText(found[i]));
        w.ListSelect(IDC_PORT_LIST, 0);
    };
    const std::string text = w.Text(IDC_PORT_LIST);
    // With no current text, or with a selected port that has vanished, the list is rebuilt and its
    // first item is selected.
    if (text.empty()) return rebuild();
    const std::uint8_t s = ParsePortNumber(DropCom(text));
    if (std::find(found, found + n, s) == found + n) return rebuild();

    // Keep the selected item and rebuild the list around it, so the selection never moves.
    int sel = w.ListSelection(IDC_PORT_LIST);
    // All items except the selected one are removed, first those after it and then those before
    // it. The selected item ends up at index 0.
    for (int i = w.ListCount(IDC_PORT_LIST) - 1; i > sel; --i) w.ListDelete(IDC_PORT_LIST, i);
    for (int i = 0; i < sel; ++i) w.ListDelete(IDC_PORT_LIST, 0);
    int before = 0;
    // Example: found {3,5,9} with COM5 selected. COM3 is inserted at index 0, so before becomes 1,
    // and COM9 is appended. Selecting index 1 keeps COM5. Numbers equal to the selected one are
    // never added again.
    for (int i = 0; i < n; ++i) {
        if (found[i] < s)
            w.ListInsert(IDC_PORT_LIST, before++, PortText(found[i]));
        else if (found[i] > s)
            w.ListInsert(IDC_PORT_LIST, -1, PortText(found[i]));
    }
    w.ListSelect(IDC_PORT_LIST, before);
}

void CHDMIMatrixDlg::OnConnectSerial() {
    if (m_state.serialConnected == 1) return CloseSerialLink();
    m_portNumber = ParsePortNumber(DropCom(m_win->Text(IDC_PORT_LIST)));
    if (m_parts.serial.Open(m_win, m_portNumber, m_baud, static_cast<char16_t>(m_parity),
                            m_dataBits, m_stopBits, static_cast<std::uint32_t>(m_commEvents))) {
        m_win->SetText(IDC_COM_CONNECT, "未接続");
        m_parts.serial.StartMonitorThread();
        m_state.serialConnected = 1;
        // The list stays frozen while a port is open; CloseSerialLink restarts the refresh timer.
        m_win->KillTimer(TIMER_PORT_REFRESH);
        m_win->Enable(IDC_PORT_LIST, false);
        return;
    }
    m_state.messageText = "COMポート未接続です";
    ShowMessagePopup();
    m_state.serialConnected = 0;
}

void CHDMIMatrixDlg::CloseSerialLink() {
    m_parts.serial.RequestStop();
    m_state.serialConnected = 0;
    m_win->SetText(IDC_COM_CONNECT, "接続");
    m_win->SetTimer(TIMER_PORT_REFRESH, PORT_REFRESH_MS);
    m_win->Enable(IDC_PORT_LIST, true);
}

kit::LResult CHDMIMatrixDlg::OnSerialClosed(kit::WParam w, kit::LParam) {
    // Only a wParam of 1 closes the link, and only once the window exists; the message always
    // returns 1.
    if (w == 1 && m_win) CloseSerialLink();
    return 1;
}

void CHDMIMatrixDlg::OnComMode() {
    m_state.controlMode = CONTROL_MODE_COM;
    ApplyControlMode();
}

void CHDMIMatrixDlg::OnTcpMode() {
    m_state.controlMode = CONTROL_MODE_TCP;
    ApplyControlMode();
}

void CHDMIMatrixDlg::ApplyControlMode() {
    kit::Window& w = *m_win;
    const bool com = m_state.controlMode == CONTROL_MODE_COM;
    if (com) {
        m_state.tcpConnected = 0;
        CloseTcpSocket();
        // CloseTcpSocket keeps the handle, so it is zeroed here; OnTcpEvent then ignores late
        // events of the closed socket.
        m_tcpSocket = 0;
        w.SetText(IDC_TCP_CONNECT, "接続");
    } else {
        m_parts.serial.RequestStop();
        m_state.serialConnected = 0;
        w.SetText(IDC_COM_CONNECT, "接続");
    }
    // The controls of the mode not in use are disabled, so only the chosen link can be operated.
    for (int id : {IDC_TCP_CONNECT, IDC_TCP_GROUP, IDC_SWITCHER_LABEL, IDC_SEARCH, IDC_CONFIG,
                   IDC_SWITCHER_LIST})
        w.Enable(id, !com);
    for (int id : {IDC_COM_GROUP, IDC_PORT_LABEL, IDC_COM_CONNECT, IDC_PORT_LIST})
        w.Enable(id, com);
}

}  // namespace hmc

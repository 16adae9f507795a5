// The network side of the main window: the TCP command connection, the switcher search with its
// list, and the network configuration request with its reply.

#include <algorithm>
#include <array>

#include "links/LinkMessages.h"
#include "mainwindow/CHDMIMatrixDlg.h"
#include "mainwindow/ControlIds.h"
#include "pages/CConfigIPDlg.h"
#include "protocol/CommandCatalogue.h"
#include "protocol/SwitchDatagrams.h"

namespace hmc {

namespace {

constexpr std::size_t ADDRESS_TEXT_MAX = 49;  // the connect buffer holds 50 bytes with its end

constexpr const char* TEXT_STATIC_UNSUPPORTED = "静的IPはここから設定できません";
constexpr const char* TEXT_BAD_MAC = "MACアドレスが正しくありません";

std::string HexByte(std::uint8_t b) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    return {DIGITS[b >> 4], DIGITS[b & 0x0F]};
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// --- TCP link ---

void CHDMIMatrixDlg::CloseTcpSocket() {
    if (m_parts.net && m_tcpSocket != 0) m_parts.net->Close(m_tcpSocket);
    // The handle is kept: a late event of the closed socket still names it and is ignored.
}

void CHDMIMatrixDlg::CloseDatagramSocket() {
    if (m_parts.net && m_datagramSocket != 0) m_parts.net->Close(m_datagramSocket);
    m_datagramSocket = 0;
}

void CHDMIMatrixDlg::OnConnectTcp() {
    if (m_state.tcpConnected == 1) {
        m_state.tcpConnected = 0;
        CloseTcpSocket();
        m_tcpSocket = 0;
        m_win->SetText(IDC_TCP_CONNECT, "接続");
        return;
    }
    CloseTcpSocket();
    m_tcpSocket = 0;
    m_state.tcpConnected = 0;
    if (!m_parts.net) return;
    m_tcpSocket = m_parts.net->OpenStream(*m_win, WM_TCP_EVENT);
    if (m_tcpSocket == 0) return;
    m_tcpAddressText = m_win->Text(IDC_SWITCHER_LIST);
    // The list holds dotted addresses; anything longer cannot be one and is cut like the
    // fixed buffer it goes through.
    const std::string address = m_tcpAddressText.substr(0, ADDRESS_TEXT_MAX);
    m_parts.net->Connect(m_tcpSocket, address, m_parts.netSettings.tcpPort);
}

kit::LResult CHDMIMatrixDlg::OnTcpEvent(kit::WParam w, kit::LParam l) {
    // Events of a socket that has been closed or replaced since they were queued change nothing.
    if (!m_win || !m_parts.net || w == 0 || w != m_tcpSocket) return 0;
    switch (NetEventCode(l)) {
        case NET_READ: {
            std::array<std::uint8_t, DATAGRAM_MAX> buf;
            const int n = m_parts.net->Receive(m_tcpSocket, buf.data(), buf.size());
            m_rx.AssembleTcpBytes(buf.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
            break;
        }
        case NET_CONNECT:
            if (NetErrorCode(l) != 0) break;
            m_state.tcpConnected = 1;
            m_win->SetText(IDC_TCP_CONNECT, "未接続");
            // Ask for the beep state; this query does not take the request token.
            BuildBeepStatus(m_state.cmdFrame);
            SendFrame(FRAME_SIZE, m_state.cmdFrame.data());
            break;
        case NET_CLOSE:
            m_state.tcpConnected = 0;
            m_win->SetText(IDC_TCP_CONNECT, "接続");
            break;
        default:
            break;
    }
    return 0;
}

// --- switcher search ---

void CHDMIMatrixDlg::OnSearch() {
    m_win->ListClear(IDC_SWITCHER_LIST);
    m_switchers.clear();
    m_win->SetText(IDC_TCP_CONNECT, "接続");
    m_state.tcpConnected = 0;
    CloseTcpSocket();
    m_tcpSocket = 0;
    CloseDatagramSocket();
    if (!m_parts.net) return;
    const SNetworkSettings& net = m_parts.netSettings;
    m_datagramSocket = m_parts.net->OpenDatagram(*m_win, WM_SEARCH_REPLY, net.searchBindPort);
    if (m_datagramSocket == 0) return;
    const std::uint8_t request = udp::SEARCH_REQUEST;
    m_parts.net->SendTo(m_datagramSocket, net.broadcast, net.searchPort, &request, 1);
}

kit::LResult CHDMIMatrixDlg::OnSearchReply(kit::WParam w, kit::LParam l) {
    if (!m_win || !m_parts.net || w == 0 || w != m_datagramSocket) return 0;
    std::array<std::uint8_t, DATAGRAM_MAX> buf;
    std::string from;
    const int got = m_parts.net->ReceiveFrom(m_datagramSocket, buf.data(), buf.size(), &from);
    if (NetEventCode(l) != NET_READ) return 0;
    const std::size_t n = got > 0 ? static_cast<std::size_t>(got) : 0;

    // Only this datagram's text is added, and the view keeps its last lines: a flood of
    // datagrams costs the same for each one and never grows the window's memory.
    std::string log;
    log.reserve(n * 3 + n / 13 * 2);
    for (std::size_t i = 0; i < n; ++i) {
        log += HexByte(buf[i]);
        log += ' ';
        if ((i + 1) % 13 == 0) log += "\r\n";
    }
    if (!log.empty()) m_win->AppendLog(IDC_RX_VIEW, log, RX_VIEW_MAX_LINES);

    // Only a switch's marked answer, naming the address it came from, selects a switcher or
    // joins the list; anything else is logged and left there.
    udp::SSearchAnswer answer;
    udp::Ipv4 source{};
    if (!udp::DecodeSearchReply(buf.data(), n, answer) || !answer.marked ||
        !udp::ParseIpv4(from, source) || !udp::AnswerFromItsOwnAddress(answer, source))
        return 0;

    std::string macText, address;
    for (std::size_t k = 0; k < 6; ++k) macText += HexByte(answer.mac[k]);
    for (std::size_t k = 0; k < 4; ++k) address += (k ? "." : "") + std::to_string(answer.ip[k]);
    const bool listed = std::any_of(m_switchers.begin(), m_switchers.end(), [&](const auto& e) {
        return e.address == address && e.macText == macText;
    });
    if (!listed) {
        const auto sameAddress = std::count_if(m_switchers.begin(), m_switchers.end(),
                                               [&](const auto& e) { return e.address == address; });
        if (m_switchers.size() >= udp::SWITCHER_LIST_MAX ||
            static_cast<std::size_t>(sameAddress) >= udp::SWITCHERS_PER_ADDRESS_MAX)
            return 0;
    }

    m_switcher.selMacText = macText;
    for (std::size_t k = 0; k < 6; ++k) m_switcher.selMac[k] = macText.substr(2 * k, 2);
    for (std::size_t k = 0; k < 4; ++k) m_switcher.selIp[k] = std::to_string(answer.ip[k]);
    if (!listed) {
        const int at = m_win->ListInsert(IDC_SWITCHER_LIST, -1, address);
        const auto pos = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(at, 0)), 0,
                                                 m_switchers.size());
        m_switchers.insert(m_switchers.begin() + static_cast<std::ptrdiff_t>(pos),
                           {address, macText});
    }
    m_win->ListSelect(IDC_SWITCHER_LIST, 0);
    m_win->SetTimer(1004, SEARCH_DONE_MS);
    return 0;
}

void CHDMIMatrixDlg::OnSwitcherSelected() {
    const std::string text = m_win->Text(IDC_SWITCHER_LIST);
    std::size_t from = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t dot = k < 3 ? text.find('.', from) : std::string::npos;
        m_switcher.selIp[k] = from <= text.size() ? text.substr(from, dot - from) : std::string();
        from = dot == std::string::npos ? text.size() + 1 : dot + 1;
    }
    const int sel = m_win->ListSelection(IDC_SWITCHER_LIST);
    if (sel < 0 || sel >= static_cast<int>(m_switchers.size())) return;
    const std::string& mac = m_switchers[static_cast<std::size_t>(sel)].macText;
    for (std::size_t k = 0; k < 6; ++k)
        m_switcher.selMac[k] = 2 * k < mac.size() ? mac.substr(2 * k, 2) : std::string();
}

// --- network configuration ---

void CHDMIMatrixDlg::HexPairToByte(const std::string& text, std::uint8_t& target) {
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = HexDigit(text[i]);
        if (hi < 0) return;
        const int lo = HexDigit(text[i + 1]);
        if (lo < 0) return;
        target = static_cast<std::uint8_t>(hi * 16 + lo);
    }
}

void CHDMIMatrixDlg::BuildConfigRequest(const SSwitcherTexts& texts, std::uint8_t* request) {
    udp::Mac current{}, next{};
    for (std::size_t k = 0; k < current.size(); ++k) {
        HexPairToByte(texts.selMac[k], current[k]);
        HexPairToByte(texts.newMac[k], next[k]);
    }
    static_assert(udp::CONFIG_SIZE == CONFIG_REQUEST_SIZE);
    const auto built = udp::BuildAutoConfigRequest(current, next);
    std::copy(built.begin(), built.end(), request);
}

void CHDMIMatrixDlg::OnConfig() {
    if (!m_parts.configDlg) return;
    if (m_parts.configDlg->DoModal(m_win, m_switcher) != kit::ID_OK) return;
    if (m_parts.configDlg->StaticChosen()) {
        // The switch's static-address request is not known well enough to send: say so rather
        // than send guessed bytes or pretend that it was set.
        m_state.messageText = TEXT_STATIC_UNSUPPORTED;
        ShowMessagePopup();
        return;
    }
    // A mistyped octet would be sent as 00 or as an older value and become the switch's MAC
    // address: ask for two hex digits in every field instead.
    for (const std::string& octet : m_switcher.newMac) {
        if (octet.size() != 2 || HexDigit(octet[0]) < 0 || HexDigit(octet[1]) < 0) {
            m_state.messageText = TEXT_BAD_MAC;
            ShowMessagePopup();
            return;
        }
    }
    std::array<std::uint8_t, CONFIG_REQUEST_SIZE> request;
    BuildConfigRequest(m_switcher, request.data());
    SendConfigRequest(request.data());
    m_win->SetTimer(1007, CONFIG_TIMEOUT_MS);
    m_state.busyText = "設定状況";
    ShowBusyPopup();
}

void CHDMIMatrixDlg::SendConfigRequest(const std::uint8_t* request) {
    CloseDatagramSocket();
    // The answer that counts comes from the switch this request is for: the selected one.
    m_configTarget.clear();
    for (std::size_t k = 0; k < 4; ++k) m_configTarget += (k ? "." : "") + m_switcher.selIp[k];
    if (!m_parts.net) return;
    const SNetworkSettings& net = m_parts.netSettings;
    m_datagramSocket = m_parts.net->OpenDatagram(*m_win, WM_CONFIG_REPLY, net.configBindPort);
    if (m_datagramSocket == 0) return;
    m_parts.net->SendTo(m_datagramSocket, net.broadcast, net.configPort, request,
                        CONFIG_REQUEST_SIZE);
}

kit::LResult CHDMIMatrixDlg::OnConfigReply(kit::WParam w, kit::LParam l) {
    if (!m_win || !m_parts.net || w == 0 || w != m_datagramSocket) return 1;
    std::array<std::uint8_t, DATAGRAM_MAX> buf;
    std::string from;
    const int n = m_parts.net->ReceiveFrom(m_datagramSocket, buf.data(), buf.size(), &from);
    // Any host can send to this port: only the addressed switch's answer ends the request.
    udp::Ipv4 source{}, target{};
    const bool fromTarget =
        udp::ParseIpv4(from, source) && udp::ParseIpv4(m_configTarget, target) && source == target;
    if (NetEventCode(l) == NET_READ && n > 0 && fromTarget &&
        udp::ConfigReplyOk(buf.data(), static_cast<std::size_t>(n)))
        OnSearch();
    return 1;
}

// --- the wide layout ---

void CHDMIMatrixDlg::ApplySystemMenu() {
    // The About item stays last, after its separator, as in the standard window.
    m_win->SetSystemMenu({{0, ""},
                          {IDM_WIDE, m_wide ? "標準の幅に戻す(&W)" : "ネットワーク操作を表示(&W)"},
                          {0, ""},
                          {IDM_ABOUTBOX, "关于 HDMI Matrix(&A)..."}});
}

void CHDMIMatrixDlg::SetWideLayout(bool wide) {
    if (!m_win) return;
    m_wide = wide;
    const kit::Rect full = WideClientRect();
    if (wide)
        m_win->ResizeClient(full.w, full.h);
    else
        m_win->ResizeClient(m_standardWidth, m_standardHeight);
    ApplySystemMenu();
    m_win->Invalidate();
}

}  // namespace hmc

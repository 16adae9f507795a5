#pragma once
// The main window: owns the serial link, hosts the general page, routes every window message,
// relays the pages' transmit requests to the active link, and offers the request gate and the
// popup operations that every request goes through.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/Window.h"
#include "links/INetwork.h"
#include "links/IPortEnumerator.h"
#include "links/ISerialPort.h"
#include "links/LinkMessages.h"
#include "pages/IMainWindow.h"
#include "pages/SSwitcherTexts.h"
#include "protocol/CReplyDispatcher.h"
#include "protocol/SRxAssembler.h"
#include "state/SDeviceState.h"

namespace hmc {

class CConfigIPDlg;
class CMessageDlg;
class CStatusDlg;
class CPageDlg;

inline constexpr int TIMER_PORT_REFRESH = 1;
inline constexpr int PORT_REFRESH_MS = 600;
inline constexpr int STEP_TIMEOUT_MS = 3000;
inline constexpr int SEARCH_DONE_MS = 900;
inline constexpr int CONFIG_TIMEOUT_MS = 15000;

// The datagrams of the switcher search and the network configuration.
inline constexpr std::size_t SEARCH_REPLY_MIN = 50;
inline constexpr std::size_t CONFIG_REQUEST_SIZE = 76;  // udp::CONFIG_SIZE
inline constexpr std::size_t DATAGRAM_MAX = 1024;
// The receive view keeps this many of its last lines.
inline constexpr int RX_VIEW_MAX_LINES = 500;

// One entry of the switcher list: the address as listed and the MAC of the same reply.
struct SwitcherEntry {
    std::string address;
    std::string macText;  // twelve upper-case hex digits
};

// The title painted in the caption band: the name, then twelve spaces.
inline constexpr const char* MAIN_TITLE =
    "4x2　HDMIマトリックスコントローラー　Ver1.16            ";

// Everything the main window works with that outlives it.
struct MainWindowParts {
    kit::Kit& kit;
    SDeviceState& state;
    ISerialPort& serial;
    IPortEnumerator& ports;
    CMessageDlg& message;
    CStatusDlg& busy;
    CPageDlg* edidPage = nullptr;
    CPageDlg* matrixPage = nullptr;
    CPageDlg* firmwarePage = nullptr;
    ILink* tcp = nullptr;     // the TCP command connection, when the program has one
    INetwork* net = nullptr;  // the socket layer, when the program has one
    SNetworkSettings netSettings = {};
    CConfigIPDlg* configDlg = nullptr;
};

class CHDMIMatrixDlg : public kit::WindowHandler, public IMainWindow, public IReplyHandler {
public:
    explicit CHDMIMatrixDlg(const MainWindowParts& parts);
    ~CHDMIMatrixDlg() override;

    // Creates the window from its template (runs the initialisation); false if that failed.
    bool Create();
    // Runs the window modally; returns when the window is closed.
    int DoModal();
    kit::Window* Window() const { return m_win; }

    // --- the request gate and the popups ---
    SDeviceState& State() override { return m_state; }
    bool CheckLinkReady() override;
    void ShowMessagePopup() override;
    void ShowBusyPopup() override;
    void CloseBusyPopup() override;
    void ShowBusyDone() override;
    kit::Window* MainWindow() override { return m_win; }

    // Completes the checksum of a frame (length 13) or block (length 256, data = the block's
    // first byte) in place and hands it to the active link.
    void SendFrame(int length, std::uint8_t* data);

    // --- general page commands ---
    void OnStatus();
    void OnClearStatus();
    void OnReset();
    void OnFactoryReset();
    void OnBeep();
    void OnClearLog();

    // --- connection panel ---
    void RefreshPortList();
    void UpdatePortChoice(int n);
    static std::uint8_t ParsePortNumber(const std::string& text);
    void OnConnectSerial();
    void CloseSerialLink();
    kit::LResult OnSerialClosed(kit::WParam w, kit::LParam l);
    void OnComMode();
    void OnTcpMode();
    void ApplyControlMode();
    int ShownPortCount() const { return m_shownPortCount; }

    // --- TCP link, switcher search, network configuration ---
    void OnConnectTcp();
    kit::LResult OnTcpEvent(kit::WParam w, kit::LParam l);
    void OnSearch();
    kit::LResult OnSearchReply(kit::WParam w, kit::LParam l);
    void OnSwitcherSelected();
    void OnConfig();
    void SendConfigRequest(const std::uint8_t* request);
    kit::LResult OnConfigReply(kit::WParam w, kit::LParam l);
    // Parses hex pairs into target: each complete pair overwrites it, the first non-hex
    // character ends the walk; an empty text leaves target as it is.
    static void HexPairToByte(const std::string& text, std::uint8_t& target);
    // The 76-byte automatic-address request for the selected switcher.
    static void BuildConfigRequest(const SSwitcherTexts& texts, std::uint8_t* request);
    SSwitcherTexts& Switcher() { return m_switcher; }
    const std::vector<SwitcherEntry>& Switchers() const { return m_switchers; }
    SocketHandle TcpSocket() const { return m_tcpSocket; }
    SocketHandle DatagramSocket() const { return m_datagramSocket; }
    const std::string& TcpAddressText() const { return m_tcpAddressText; }

    // --- the wide layout that shows the controls beyond the standard width ---
    void SetWideLayout(bool wide);
    bool WideLayout() const { return m_wide; }
    // The client size that shows every control of the template, with the template's margin.
    kit::Rect WideClientRect() const;

    // --- pages and chrome ---
    void SwitchPage(std::uint8_t page);
    void ApplyPageVisibility();
    std::uint8_t CurrentPage() const { return m_curPage; }
    // Colours of the four tab labels for the current page.
    void ApplyTabColors();

    // --- replies ---
    // The general page's reply rules.
    void HandleReply(const SCmdFrame& frame) override;
    SRxAssembler& Assembler() { return m_rx; }

    // --- kit::WindowHandler ---
    void OnInitDialog(kit::Window& w) override;
    void OnCommand(int id, kit::Notify code) override;
    void OnTimer(int id) override;
    kit::LResult OnMessage(unsigned msg, kit::WParam w, kit::LParam l) override;
    void OnPaint(kit::Painter& p) override;
    void OnLButtonDown(int x, int y) override;
    void OnSysCommand(int id) override;
    bool OnClose() override;
    void OnDestroy() override;

private:
    // Sends the command built in cmdFrame and starts the guard timer of the step.
    void SendGuarded(int timer);
    void FinishSetting();
    void StepTimeout(int timer);
    void Retry(int timer);
    void ShowAbout();
    void OnSendRequest(kit::WParam code);
    CPageDlg* Page(std::uint8_t page) const;
    void LayoutChrome(int w);
    void CloseTcpSocket();
    void CloseDatagramSocket();
    void ApplySystemMenu();

    kit::Kit& m_kit;
    SDeviceState& m_state;
    MainWindowParts m_parts;
    std::unique_ptr<kit::Window> m_wnd;
    kit::Window* m_win = nullptr;  // the window, from its initialisation on

    std::string m_strTitle = MAIN_TITLE;
    kit::FontSpec m_fontTab{"Arial", 16, true};
    std::uint8_t m_curPage = 1;
    int m_baud = 19200;
    int m_portNumber = 0;
    int m_parity = 'N';
    int m_dataBits = 8;
    int m_stopBits = 2;
    int m_commEvents = 3;

    // Connection panel.
    std::array<std::uint8_t, 256> m_foundPorts{};
    std::array<std::uint8_t, 256> m_shownPorts{};
    int m_shownPortCount = 0;

    // TCP link and switcher search.
    SocketHandle m_tcpSocket = 0;
    SocketHandle m_datagramSocket = 0;
    std::string m_tcpAddressText;
    SSwitcherTexts m_switcher;
    std::vector<SwitcherEntry> m_switchers;  // in the order of list 1060
    std::string m_configTarget;              // address of the switch a configuration is for
    bool m_wide = false;
    int m_standardWidth = 0;  // the template's size, taken at initialisation
    int m_standardHeight = 0;

    SRxAssembler m_rx;
    CReplyDispatcher m_dispatch;
};

}  // namespace hmc

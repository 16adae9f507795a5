/*
 * Runs the main window. It wires the three page handlers into the receive dispatcher, routes
 * window messages and clicks to their handlers, and sends frames over the chosen link. Serial
 * bytes arrive one per WM_SERIAL_RXCHAR message, and m_rx builds them up and passes the results to
 * m_dispatch. A request must pass CheckLinkReady, which claims the single request slot in the
 * shared state, before its frame goes out through SendFrame. The destructor stops the serial
 * monitor before the window is released.
 */
#include "mainwindow/CHDMIMatrixDlg.h"

#include "links/LinkMessages.h"
#include "mainwindow/CAboutDlg.h"
#include "mainwindow/ControlIds.h"
#include "pages/CMessageDlg.h"
#include "pages/CPageDlg.h"
#include "pages/CStatusDlg.h"
#include "pages/DrawingStyle.h"
#include "protocol/PageIds.h"

namespace hmc {

namespace {
// Posted by the close button; ends the main window's modal run.
constexpr unsigned WM_APP_QUIT = 0x8001;
}  // namespace

CHDMIMatrixDlg::CHDMIMatrixDlg(const MainWindowParts& parts)
    : m_kit(parts.kit), m_state(parts.state), m_parts(parts), m_rx(&m_dispatch) {
    m_dispatch.SetCurrentPageSource(&m_curPage);
    m_dispatch.SetGeneralHandler(this);
    m_dispatch.SetPageHandler(PAGE_EDID, parts.edidPage);
    m_dispatch.SetPageHandler(PAGE_MATRIX, parts.matrixPage);
    m_dispatch.SetPageHandler(PAGE_FIRMWARE, parts.firmwarePage);
    // Pages not supplied in the parts are null and are skipped.
    for (CPageDlg* page : {parts.edidPage, parts.matrixPage, parts.firmwarePage})
        if (page) page->Attach(this);
}

CHDMIMatrixDlg::~CHDMIMatrixDlg() {
    // The serial monitor reaches this window by messages: it must have ended before the
    // window goes.
    m_parts.serial.StopAndWait();
    m_wnd.reset();
}

bool CHDMIMatrixDlg::Create() {
    m_wnd = m_kit.CreateDialog(IDD_MAIN, *this, nullptr, false);
    return m_wnd != nullptr;
}

int CHDMIMatrixDlg::DoModal() {
    if (!m_wnd && !Create()) return -1;
    return m_wnd->RunModal();
}

void CHDMIMatrixDlg::OnInitDialog(kit::Window& w) {
    m_win = &w;
    m_standardWidth = w.Width();
    m_standardHeight = w.Height();
    // The system menu: the standard items without Move, the wide layout and the About item.
    ApplySystemMenu();
    w.SetTitle("4x2　HDMIマトリックスコントローラー　Ver1.16");
    w.SetKeyFilter(true);
    w.SetIconButton(IDC_CLOSE, kit::Icon::CloseNormal, kit::Icon::CloseHover, "クローズ",
                    CAPTION_BLUE);
    w.SetIconButton(IDC_MINIMIZE, kit::Icon::MinimizeNormal, kit::Icon::MinimizeHover, "最小化",
                    CAPTION_BLUE);
    for (int tab : {IDC_TAB_GENERAL, IDC_TAB_EDID, IDC_TAB_MATRIX, IDC_TAB_FIRMWARE})
        w.SetControlFont(tab, m_fontTab);
    LayoutChrome(w.Width());
    ApplyTabColors();

    // The radio and controlMode are set together, because SendFrame goes by the radio while
    // CheckLinkReady goes by controlMode.
    w.SetCheck(IDC_COM_MODE, true);
    m_state.controlMode = CONTROL_MODE_COM;
    ApplyControlMode();
    OnClearStatus();
    RefreshPortList();
    w.SetTimer(TIMER_PORT_REFRESH, PORT_REFRESH_MS);
}

void CHDMIMatrixDlg::OnDestroy() {
    // No socket event may reach the window once it is gone.
    CloseTcpSocket();
    // A zero handle makes SendFrame stop choosing the socket path.
    m_tcpSocket = 0;
    CloseDatagramSocket();
    m_win = nullptr;
}

// --- the request gate and the popups ---

bool CHDMIMatrixDlg::CheckLinkReady() {
    // Each refusal shows the message popup and leaves requestIdle unchanged.
    if (m_state.controlMode == CONTROL_MODE_COM && m_state.serialConnected == 0) {
        m_state.messageText = "COMポート未接続です";
        ShowMessagePopup();
        return false;
    }
    if (m_state.controlMode != CONTROL_MODE_COM && m_state.tcpConnected == 0) {
        m_state.messageText = "COMポート未接続です!";
        ShowMessagePopup();
        return false;
    }
    // While a request is in flight, this refuses silently; a success sets requestIdle to 0, so a
    // second request is refused until it is set back.
    if (m_state.requestIdle == 0) return false;
    m_state.requestIdle = 0;
    return true;
}

void CHDMIMatrixDlg::ShowMessagePopup() {
    // While a popup is open, further messages are not stacked as more modal runs.
    if (m_state.messageOpen != 0) return;
    m_state.messageOpen = 1;
    m_parts.message.DoModal(m_win);
}

void CHDMIMatrixDlg::ShowBusyPopup() {
    if (m_state.busyOpen != 0) return;
    m_state.busyOpen = 1;
    m_parts.busy.DoModal(m_win);
}

void CHDMIMatrixDlg::CloseBusyPopup() {
    m_state.busyOpen = 0;
    m_parts.busy.End(kit::ID_OK);
}

void CHDMIMatrixDlg::ShowBusyDone() { m_parts.busy.ShowDone(); }

// --- the send path ---

void CHDMIMatrixDlg::SendFrame(int length, std::uint8_t* data) {
    std::size_t n = 0;
    // The length picks the format. FRAME_SIZE gets its checksum at FRAME_CHECKSUM. BLOCK_DATA_SIZE
    // gets the checksum of the data after byte 0 stored in byte 0, and BLOCK_SIZE bytes are sent.
    // Any other length sends nothing. data is changed in place.
    if (length == static_cast<int>(FRAME_SIZE)) {
        data[FRAME_CHECKSUM] = FrameChecksum(data);
        n = FRAME_SIZE;
    } else if (length == static_cast<int>(BLOCK_DATA_SIZE)) {
        data[0] = BlockChecksum(data + 1);
        n = BLOCK_SIZE;
    } else {
        return;
    }
    // The radio button and controlMode always agree; the radio decides.
    if (m_win && m_win->Checked(IDC_COM_MODE)) {
        m_parts.serial.QueueWrite(data, n);
    } else if (m_parts.net && m_tcpSocket != 0) {
        m_parts.net->Send(m_tcpSocket, data, n);
    } else if (m_parts.tcp) {
        m_parts.tcp->Transmit(data, n);
    }
}

void CHDMIMatrixDlg::SendGuarded(int timer) {
    SendFrame(FRAME_SIZE, m_state.cmdFrame.data());
    // Arms the step timer after the send; m_win must be set.
    m_win->SetTimer(timer, STEP_TIMEOUT_MS);
}

void CHDMIMatrixDlg::OnSendRequest(kit::WParam code) {
    switch (code) {
        case SEND_CODE_EDID:
        case SEND_CODE_MATRIX:
        case SEND_CODE_FIRMWARE:
            // Only the page commands clear cmdQueued; block sends leave it.
            m_state.cmdQueued = 0;
            SendFrame(FRAME_SIZE, m_state.cmdFrame.data());
            break;
        case SEND_CODE_EDID_BLOCK:
            SendFrame(BLOCK_DATA_SIZE, m_state.edidBlock.data());
            break;
        case SEND_CODE_FW_BLOCK:
            SendFrame(BLOCK_DATA_SIZE, m_state.fwBlock.data());
            break;
        case SEND_CODE_STOP_PAGE_TIMER:
            if (m_win) m_win->KillTimer(1000);
            break;
        default:
            break;
    }
}

// --- message routing ---

kit::LResult CHDMIMatrixDlg::OnMessage(unsigned msg, kit::WParam w, kit::LParam l) {
    switch (msg) {
        case WM_SERIAL_RXCHAR:
            // Only the low byte of wParam is the received byte.
            m_rx.AssembleSerialByte(static_cast<std::uint8_t>(w & 0xFF));
            return 1;
        case WM_SERIAL_CLOSED:
            return OnSerialClosed(w, l);
        case WM_SEND_REQUEST:
            OnSendRequest(w);
            return 1;
        case WM_TCP_EVENT:
            return OnTcpEvent(w, l);
        case WM_SEARCH_REPLY:
            return OnSearchReply(w, l);
        case WM_CONFIG_REPLY:
            return OnConfigReply(w, l);
        case WM_APP_QUIT:
            if (m_win) m_win->EndModal(0);
            return 0;
        default:
            return 0;
    }
}

void CHDMIMatrixDlg::OnCommand(int id, kit::Notify code) {
    // The selection is handled before the Clicked filter below, because it arrives with SelEndOk.
    if (id == IDC_SWITCHER_LIST && code == kit::Notify::SelEndOk) return OnSwitcherSelected();
    if (code != kit::Notify::Clicked) return;
    switch (id) {
        case IDC_CLOSE:
            // Posting rather than ending here lets the click's own handling return before the
            // modal run ends.
            if (m_win) m_win->PostMessage(WM_APP_QUIT, 0, 0);
            break;
        case IDC_MINIMIZE:
            if (m_win) m_win->Minimize();
            break;
        case IDC_COM_MODE:
            OnComMode();
            break;
        case IDC_TCP_MODE:
            OnTcpMode();
            break;
        case IDC_COM_CONNECT:
            OnConnectSerial();
            break;
        case IDC_TCP_CONNECT:
            OnConnectTcp();
            break;
        case IDC_SEARCH:
            OnSearch();
            break;
        case IDC_CONFIG:
            OnConfig();
            break;
        case IDC_STATUS:
            OnStatus();
            break;
        case IDC_CLEAR_STATUS:
            OnClearStatus();
            break;
        case IDC_RESET:
            OnReset();
            break;
        case IDC_FACTORY_RESET:
            OnFactoryReset();
            break;
        case IDC_BEEP:
            OnBeep();
            break;
        case IDC_CLEAR_LOG:
            OnClearLog();
            break;
        default:
            break;
    }
}

void CHDMIMatrixDlg::OnSysCommand(int id) {
    // The low four bits of a system-command id are masked off before comparing.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) ShowAbout();
    if ((id & 0xFFF0) == IDM_WIDE) SetWideLayout(!m_wide);
}

// Returning false lets the default close go ahead.
bool CHDMIMatrixDlg::OnClose() { return false; }  // the default: the modal run ends

void CHDMIMatrixDlg::ShowAbout() {
    // A fresh About box is made on each request and runs modally over the main window.
    CAboutDlg about(m_kit);
    about.DoModal(m_win);
}

}  // namespace hmc

#include "pages/CFWDlg.h"

#include <algorithm>
#include <vector>

#include "formats/FirmwareFile.h"
#include "links/LinkMessages.h"
#include "pages/IMainWindow.h"
#include "protocol/CommandCatalogue.h"
#include "protocol/FirmwareTransfer.h"
#include "state/ReplyGate.h"
#include "state/SDeviceState.h"

namespace hmc {

namespace {

constexpr kit::Color LOG_RED{255, 0, 0, 255};
constexpr kit::Color LOG_BLACK{0, 0, 0, 255};

const char* DeviceKind(std::uint8_t type) {
    switch (type) {
        case 0x01:
            return "HDMIマトリックス";
        case 0x02:
            return "HDBTマトリックス";
        default:
            return "HDMI+HDBTマトリックス";
    }
}

}  // namespace

void CFWDlg::OnInitDialog(kit::Window& w) { CPageDlg::OnInitDialog(w); }

void CFWDlg::OnCommand(int id, kit::Notify code) {
    if (code != kit::Notify::Clicked) return;
    if (id == IDC_FW_OPEN) OnOpenFile();
    if (id == IDC_FW_START) OnStartUpgrade();
}

// --- the firmware file ---

void CFWDlg::OnOpenFile() {
    if (!m_main || !m_wnd) return;
    SDeviceState& state = m_main->State();
    if (state.requestIdle == 0) return;  // a request is outstanding
    const std::optional<std::string> path = m_wnd->OpenFileDialog(FW_FILE_FILTER);
    if (!path) return;
    LoadFile(*path);
}

bool CFWDlg::LoadFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    const FirmwareFileResult result = LoadFirmwareFile(path, bytes, m_scrambleKey);
    // A file that cannot be read (a folder, a pipe, a device, an I/O error): nothing changes,
    // nothing is said.
    if (result == FirmwareFileResult::CannotRead) return false;

    // A cut image or an empty one would upload broken firmware: refuse both, keep the old one.
    SDeviceState& state = m_main->State();
    if (result != FirmwareFileResult::Loaded) {
        state.messageText = result == FirmwareFileResult::Empty ? TEXT_FW_EMPTY : TEXT_FW_TOO_LARGE;
        m_main->ShowMessagePopup();
        return false;
    }

    const std::size_t n = bytes.size();
    std::fill(m_fwImage.begin(), m_fwImage.end(), 0);
    std::copy_n(bytes.begin(), n, m_fwImage.begin());
    m_fwImageLength = static_cast<std::int32_t>(n);
    m_wnd->SetRange(IDC_FW_PROGRESS, 0, m_fwImageLength);
    m_wnd->SetPos(IDC_FW_PROGRESS, 0);
    m_wnd->SetText(IDC_FW_PATH, path);
    return true;
}

// --- starting ---

void CFWDlg::OnStartUpgrade() {
    if (!m_main || !m_wnd) return;
    if (!m_main->CheckLinkReady()) return;
    SDeviceState& state = m_main->State();
    if (m_wnd->Text(IDC_FW_PATH).empty()) {
        state.messageText = TEXT_FW_NO_FILE;
        m_main->ShowMessagePopup();
        state.requestIdle = 1;
        return;
    }
    m_fwFailed = false;
    ApplyLogColor();
    m_wnd->SetText(IDC_FW_LOG, "");
    m_wnd->Invalidate();
    AppendLog("->MCUアップグレード中...\r\n");
    // Whatever an earlier upgrade or a stray frame left behind, this one starts at block 0.
    StopUpgradeTimers();
    m_fwOffset = 0;
    m_fwBlockSeq = 0;
    m_blockSent = false;
    m_phase = FwPhase::StartSent;
    BuildFirmwareStart(state.cmdFrame);
    SendCommand();
    StartTimer(TIMER_FW_START, FW_STEP_MS);
}

// --- replies ---

void CFWDlg::HandleReply(const SCmdFrame& reply) {
    if (!m_main || !m_wnd) return;
    if (m_phase == FwPhase::Idle) {
        HandleIdentification(reply);
        return;
    }
    // An upgrade runs: only the answer to the command held, while the token is out, counts.
    if (!AnswersHeld(m_main->State(), reply)) return;
    HandleUpgrade(reply);
}

void CFWDlg::HandleIdentification(const SCmdFrame& reply) {
    SDeviceState& state = m_main->State();
    // The chain runs without the token and unguarded, but only while nothing else is
    // outstanding and only on the answer to the query it sent last.
    if (state.requestIdle == 0 || state.cmdQueued || !ReplyAnswers(state.cmdFrame, reply)) return;
    if (reply.P(6) != MARKER_IDENT) return;
    if (HasCode(reply, CMD_DEVICE_TYPE)) {
        // The chain starts the line afresh: a chain cut short before must not leave its type.
        m_fwDeviceText = DeviceKind(reply.P(0));
        BuildDeviceSize(state.cmdFrame);
        SendCommand();
    } else if (HasCode(reply, CMD_DEVICE_SIZE)) {
        m_fwDeviceText = "デバイス: " + m_fwDeviceText + " " + std::to_string(reply.P(0)) + "x" +
                         std::to_string(reply.P(2));
        BuildDeviceVersion(state.cmdFrame);
        SendCommand();
    } else if (HasCode(reply, CMD_DEVICE_VERSION)) {
        m_fwDeviceText +=
            "     バージョン:" + std::to_string(reply.P(0)) + "." + std::to_string(reply.P(2));
        m_wnd->SetText(IDC_FW_DEVICE, m_fwDeviceText);
        m_fwDeviceText.clear();
    }
}

void CFWDlg::HandleUpgrade(const SCmdFrame& reply) {
    SDeviceState& state = m_main->State();
    switch (m_phase) {
        case FwPhase::StartSent:
            StopTimers(TIMER_FW_START, TIMER_FW_START_FAIL);
            m_phase = FwPhase::ModeSent;
            BuildFirmwareUpgradeMode(state.cmdFrame);
            // The upgrade-mode command leaves now and, through the timer, once more 500 ms later.
            StartTimer(TIMER_FW_MODE_AGAIN, FW_BLOCK_PAUSE_MS);
            SendCommand();
            break;
        case FwPhase::ModeSent:
            // The switch is in upgrade mode: the second upgrade-mode command is a retry for a
            // lost first one only. Sent now it would carry whatever cmdFrame holds by then.
            m_wnd->KillTimer(TIMER_FW_MODE_AGAIN);
            SendPrepare();
            break;
        case FwPhase::PrepareSent:
            StopTimers(TIMER_FW_PREPARE, TIMER_FW_PREPARE_FAIL);
            m_phase = FwPhase::Block;
            m_fwOffset = 0;
            m_fwBlockSeq = 0;
            state.fwBlock.bytes.fill(0);
            BuildFirmwareBlockHeader(state.cmdFrame, false, FW_POSITION_SEQUENCE, 0);
            SendCommand();
            FillBlock(0);
            m_blockSent = false;
            StartTimer(TIMER_FW_BLOCK, FW_BLOCK_PAUSE_MS);
            break;
        case FwPhase::Block:
            // An acknowledgement before the block has gone out after its header is a late or
            // second one of the block before: taking it would move on a block too far.
            if (m_blockSent) OnBlockAcknowledged(reply);
            break;
        case FwPhase::RestartWait:
            // The switch answers again: it has restarted with the new firmware.
            StopTimers(TIMER_FW_RESTART, TIMER_FW_RESTART_FAIL);
            m_phase = FwPhase::Idle;
            AppendLog("->システム再起動完了 \r\n");
            AppendLog("->MCUアップグレード完了 \r\n");
            AppendLog("->ファームウェアアップグレード完了 \r\n");
            state.requestIdle = 1;
            m_fwOffset = 0;
            m_fwBlockSeq = 0;
            break;
        case FwPhase::Idle:
            break;
    }
}

void CFWDlg::SendPrepare() {
    m_phase = FwPhase::PrepareSent;
    BuildFirmwarePrepare(m_main->State().cmdFrame);
    SendCommand();
    StartTimer(TIMER_FW_PREPARE, FW_STEP_MS);
}

void CFWDlg::OnBlockAcknowledged(const SCmdFrame& reply) {
    SDeviceState& state = m_main->State();
    // Every guard of the block ends here, the block's resend included: it would carry the next
    // block's data under this block's header.
    m_wnd->KillTimer(TIMER_FW_BLOCK);
    m_wnd->KillTimer(TIMER_FW_HEADER_AGAIN);
    m_wnd->KillTimer(TIMER_FW_BLOCK_AGAIN);
    m_wnd->KillTimer(TIMER_FW_TRANSFER_FAIL);
    state.cmdFrame.ClearCommand();
    state.fwBlock.bytes.fill(0);
    m_blockSent = false;

    if (!NextFirmwareBlock(m_fwOffset, m_fwBlockSeq, m_fwImageLength, reply.P(6), state.cmdFrame)) {
        // All blocks are through: wait for the switch to come back.
        m_phase = FwPhase::RestartWait;
        BuildRestartQuery(state.cmdFrame);
        m_wnd->SetPos(IDC_FW_PROGRESS, m_fwOffset);
        AppendLog("->システム再起動中、少々お待ちください...\r\n");
        SendCommand();
        StartTimer(TIMER_FW_RESTART, FW_STEP_MS);
        return;
    }

    SendCommand();
    FillBlock(m_fwOffset);
    StartTimer(TIMER_FW_BLOCK, FW_BLOCK_PAUSE_MS);
}

void CFWDlg::FillBlock(std::int32_t offset) {
    FillFirmwareBlock(m_fwImage.data(), m_fwImageLength, offset, m_main->State().fwBlock);
}

// --- timers ---

void CFWDlg::OnTimer(int id) {
    if (!m_main || !m_wnd) return;
    m_wnd->KillTimer(id);
    // No upgrade, no token: a timer left over has nothing to guard and sends nothing.
    if (m_phase == FwPhase::Idle || m_main->State().requestIdle != 0) return;
    switch (id) {
        case TIMER_FW_START:
            SendCommand();
            StartTimer(TIMER_FW_START_FAIL, FW_STEP_MS);
            break;
        case TIMER_FW_MODE_AGAIN:
            SendCommand();
            StartTimer(TIMER_FW_TRANSFER_FAIL, FW_STEP_MS);
            break;
        case TIMER_FW_PREPARE:
            SendCommand();
            StartTimer(TIMER_FW_PREPARE_FAIL, FW_STEP_MS);
            break;
        case TIMER_FW_BLOCK:
            SendBlock();
            m_blockSent = true;
            m_wnd->SetPos(IDC_FW_PROGRESS, m_fwOffset);
            StartTimer(TIMER_FW_HEADER_AGAIN, FW_STEP_MS);
            break;
        case TIMER_FW_HEADER_AGAIN:
            SendCommand();
            m_blockSent = false;  // the header again: its block must follow before an answer
            StartTimer(TIMER_FW_BLOCK_AGAIN, FW_BLOCK_PAUSE_MS);
            break;
        case TIMER_FW_BLOCK_AGAIN:
            SendBlock();
            m_blockSent = true;
            StartTimer(TIMER_FW_TRANSFER_FAIL, FW_STEP_MS);
            break;
        case TIMER_FW_RESTART:
        case TIMER_FW_RESTART + 1:
        case TIMER_FW_RESTART + 2:
        case TIMER_FW_RESTART + 3:
        case TIMER_FW_RESTART + 4:
            SendCommand();
            StartTimer(id + 1, FW_STEP_MS);
            break;
        case TIMER_FW_START_FAIL:
        case TIMER_FW_PREPARE_FAIL:
        case TIMER_FW_TRANSFER_FAIL:
        case TIMER_FW_RESTART_FAIL:
            TimeoutFailure();
            break;
        default:
            break;
    }
}

void CFWDlg::StopUpgradeTimers() {
    StopTimers(TIMER_FW_BLOCK, TIMER_FW_RESTART_FAIL);
    StopTimers(TIMER_FW_START, TIMER_FW_BLOCK_AGAIN);
}

void CFWDlg::TimeoutFailure() {
    SDeviceState& state = m_main->State();
    // The upgrade is over before the message shows: no answer that comes while it is up, and
    // no guard still running, may send anything.
    m_phase = FwPhase::Idle;
    StopUpgradeTimers();
    StopAwaiting(state);
    state.messageText = TEXT_FW_TIMEOUT;
    m_main->ShowMessagePopup();  // modal: the rest runs once the operator has closed it
    if (!m_wnd) return;
    state.requestIdle = 1;
    m_fwOffset = 0;
    m_fwBlockSeq = 0;
    m_fwFailed = true;
    ApplyLogColor();
    m_wnd->Invalidate();
    AppendLog("->MCUアップグレード失敗\r\n");
}

// --- helpers ---

void CFWDlg::SendCommand() {
    if (kit::Window* main = m_main->MainWindow()) {
        m_main->State().cmdQueued = 1;
        main->PostMessage(WM_SEND_REQUEST, SEND_CODE_FIRMWARE, 0);
    }
}

void CFWDlg::SendBlock() {
    if (kit::Window* main = m_main->MainWindow())
        main->PostMessage(WM_SEND_REQUEST, SEND_CODE_FW_BLOCK, 0);
}

void CFWDlg::StartTimer(int id, int ms) { m_wnd->SetTimer(id, ms); }

void CFWDlg::StopTimers(int first, int last) {
    for (int id = first; id <= last; ++id) m_wnd->KillTimer(id);
}

void CFWDlg::AppendLog(std::string_view line) { m_wnd->InsertAtCaret(IDC_FW_LOG, line); }

void CFWDlg::ApplyLogColor() {
    m_wnd->SetControlTextColor(IDC_FW_LOG, m_fwFailed ? LOG_RED : LOG_BLACK);
}

}  // namespace hmc

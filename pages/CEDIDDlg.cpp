/*
 * Drives the EDID page. Each action builds its command into the shared cmdFrame and posts a send
 * request to the main window. Settings (fixed EDID, copy, file) go through SendSetting, which
 * guards them with EDID_TIMER_SETTING and waits in the busy popup. A file upload runs as a chain:
 * the acknowledged begin triggers step 1, "ready" triggers step 2, the data block follows after a
 * 100 ms timer, and a final acknowledgement shows the done state. The status query walks inputs 1
 * to 4, one reply at a time. Each step is guarded by a timer pair: the guard resends once, and the
 * retry partner ends everything with the timeout message.
 */
#include "pages/CEDIDDlg.h"

#include <algorithm>

#include "links/LinkMessages.h"
#include "pages/IMainWindow.h"
#include "protocol/CommandCatalogue.h"
#include "protocol/FixedEdid.h"
#include "state/ReplyGate.h"
#include "state/SDeviceState.h"

namespace hmc {

namespace {

// The fifth item sits at index 4, which is the value of EDID_ALL_INPUTS_ITEM.
constexpr const char* TARGET_ITEMS[] = {"IN1", "IN2", "IN3", "IN4", "All Input"};
constexpr const char* SOURCE_ITEMS[] = {"HDMI OUTA", "HDMI OUTB"};

// True only for 2511, 2513, 2515 and 2517: the even offsets below 2518.
bool IsStatusGuard(int id) {
    return id >= EDID_TIMER_STATUS_1 && id < EDID_TIMER_STATUS_LAST &&
           (id - EDID_TIMER_STATUS_1) % 2 == 0;
}
// Each retry timer is its guard plus one, so this matches 2512, 2514, 2516 and 2518.
bool IsStatusRetry(int id) { return IsStatusGuard(id - 1); }
// The guard timer of the status step for input 1..4.
int StatusGuard(int input) { return EDID_TIMER_STATUS_1 + 2 * (input - 1); }

}  // namespace

std::string_view CEDIDDlg::FixedEdidName(int index) {
    const SFixedEdid* e = FixedEdidAt(index);
    // FixedEdidAt gives null outside the table, which yields an empty name.
    return e ? e->text : std::string_view{};
}

std::string_view CEDIDDlg::StatusText(std::uint8_t status) { return ReportedEdidText(status); }

SDeviceState* CEDIDDlg::State() const { return m_main ? &m_main->State() : nullptr; }

void CEDIDDlg::Post(kit::WParam code) {
    if (!m_main || !m_main->MainWindow()) return;
    // Only EDID sends mark a command as queued; other codes such as the page-timer stop leave the
    // flag alone.
    if (code == SEND_CODE_EDID) m_main->State().cmdQueued = 1;
    m_main->MainWindow()->PostMessage(WM_SEND_REQUEST, code, 0);
}

void CEDIDDlg::OnInitDialog(kit::Window& w) {
    CPageDlg::OnInitDialog(w);
    w.ListClear(IDC_EDID_FIXED_LIST);
    // Inserted at their own index, so a list selection maps straight back through FixedEdidAt.
    for (int i = 0; i < FIXED_EDID_COUNT; ++i)
        w.ListInsert(IDC_EDID_FIXED_LIST, i, FixedEdidName(i));
    for (int id : {IDC_EDID_FIXED_TARGET, IDC_EDID_COPY_TARGET, IDC_EDID_FILE_TARGET}) {
        w.ListClear(id);
        for (const char* item : TARGET_ITEMS) w.ListInsert(id, -1, item);
    }
    w.ListClear(IDC_EDID_COPY_SOURCE);
    for (const char* item : SOURCE_ITEMS) w.ListInsert(IDC_EDID_COPY_SOURCE, -1, item);
    // Preselects the first item everywhere, so pressing a button untouched sends the first entry
    // to IN1.
    for (int id : {IDC_EDID_FIXED_LIST, IDC_EDID_FIXED_TARGET, IDC_EDID_COPY_SOURCE,
                   IDC_EDID_COPY_TARGET, IDC_EDID_FILE_TARGET})
        w.ListSelect(id, 0);
}

void CEDIDDlg::OnCommand(int id, kit::Notify code) {
    if (code != kit::Notify::Clicked) return;
    switch (id) {
        case IDC_EDID_FIXED_SET:
            OnSetFixedEdid();
            break;
        case IDC_EDID_COPY_SET:
            OnCopyEdid();
            break;
        case IDC_EDID_FILE_OPEN:
            OnOpenEdidFile();
            break;
        case IDC_EDID_FILE_SET:
            OnSendEdidFile();
            break;
        case IDC_EDID_STATUS:
            OnEdidStatus();
            break;
        default:
            break;
    }
}

bool CEDIDDlg::AllInputsTarget(int listId) const {
    return m_wnd && m_wnd->ListSelection(listId) == EDID_ALL_INPUTS_ITEM;
}

void CEDIDDlg::SendSetting() {
    // Armed before the popup, which blocks until closed, so the time-out can still end the wait.
    m_wnd->SetTimer(EDID_TIMER_SETTING, EDID_SETTING_TIMEOUT_MS);
    Post(SEND_CODE_EDID);
    State()->busyText = "設定";
    m_main->ShowBusyPopup();  // returns when the reply handling or the time-out closes it
}

void CEDIDDlg::OnSetFixedEdid() {
    if (!m_wnd || !m_main || !m_main->CheckLinkReady()) return;
    SCmdFrame& cmd = State()->cmdFrame;
    // A list with nothing selected counts as its first item.
    const int entry = std::max(0, m_wnd->ListSelection(IDC_EDID_FIXED_LIST));
    const int target = std::max(0, m_wnd->ListSelection(IDC_EDID_FIXED_TARGET));
    const SFixedEdid* e = FixedEdidAt(entry);
    // A selection past the table's end falls back to the first fixed EDID.
    const std::uint8_t number = e ? e->number : FixedEdidAt(0)->number;
    if (target == EDID_ALL_INPUTS_ITEM)
        BuildFixedEdidAll(cmd, number);
    else
        BuildFixedEdid(cmd, number, static_cast<std::uint8_t>(target + 1));
    SendSetting();
}

void CEDIDDlg::OnCopyEdid() {
    if (!m_wnd || !m_main || !m_main->CheckLinkReady()) return;
    SCmdFrame& cmd = State()->cmdFrame;
    const int source = std::max(0, m_wnd->ListSelection(IDC_EDID_COPY_SOURCE));
    const int target = std::max(0, m_wnd->ListSelection(IDC_EDID_COPY_TARGET));
    // "HDMI OUTA" at index 0 gives output 1, "HDMI OUTB" gives 2.
    const auto output = static_cast<std::uint8_t>(source + 1);
    if (target == EDID_ALL_INPUTS_ITEM)
        BuildCopyEdidAll(cmd, output);
    else
        BuildCopyEdid(cmd, output, static_cast<std::uint8_t>(target + 1));
    SendSetting();
}

void CEDIDDlg::OnOpenEdidFile() {
    // Opening a file sends nothing, but it still waits until no request is outstanding.
    if (!m_wnd || !m_main || State()->requestIdle == 0) return;
    const auto path = m_wnd->OpenFileDialog(EDID_FILE_FILTER, m_lastFolder);
    if (!path || path->empty()) return;
    switch (m_scratch.Load(*path)) {
        case CEdidFile::Result::CannotOpen:
            return;
        case CEdidFile::Result::Rejected:
            // The data and the path of the file accepted before stay as they were.
            State()->messageText = TEXT_BAD_EDID_FILE;
            m_main->ShowMessagePopup();
            return;
        case CEdidFile::Result::Accepted:
            break;
    }
    m_scratch.CopyTo(State()->edidBlock);
    m_wnd->SetText(IDC_EDID_FILE_PATH, *path);
    // For "/a/b.BIN" this gives "/a"; for "/x.BIN" the slash at 0 keeps "/"; a bare name gives an
    // empty folder.
    const auto slash = path->find_last_of('/');
    m_lastFolder =
        slash == std::string::npos ? std::string() : path->substr(0, slash == 0 ? 1 : slash);
}

void CEDIDDlg::OnSendEdidFile() {
    if (!m_wnd || !m_main || !m_main->CheckLinkReady()) return;
    if (m_wnd->Text(IDC_EDID_FILE_PATH).empty()) {
        State()->requestIdle = 1;  // no file accepted yet: nothing to do
        return;
    }
    BuildUploadEdidBegin(State()->cmdFrame);
    SendSetting();
}

void CEDIDDlg::OnEdidStatus() {
    if (!m_wnd || !m_main || !m_main->CheckLinkReady()) return;
    BuildEdidStatus(State()->cmdFrame, INPUT_1);
    // Only input 1 starts here; each answered reply moves the query on to the next input.
    m_wnd->SetTimer(StatusGuard(1), EDID_STATUS_TIMEOUT_MS);
    Post(SEND_CODE_EDID);
}

void CEDIDDlg::UpdateInputText(int input, std::uint8_t status) {
    const std::string_view text = StatusText(status);
    // Input 1 writes IDC_EDID_IN1 (1109) and input 4 writes 1112.
    if (!text.empty()) m_wnd->SetText(IDC_EDID_IN1 + input - 1, text);
}

void CEDIDDlg::NextStatusStep(int input) {
    BuildEdidStatus(State()->cmdFrame, static_cast<std::uint8_t>(input));
    m_wnd->SetTimer(StatusGuard(input), EDID_STATUS_TIMEOUT_MS);
    Post(SEND_CODE_EDID);
}

void CEDIDDlg::HandleReply(const SCmdFrame& r) {
    if (!m_wnd || !m_main) return;
    SDeviceState& s = *State();
    SCmdFrame& cmd = s.cmdFrame;
    // Only the answer to the command held moves a request on; a late or second answer may still
    // show what an input presents.
    const bool answered = AnswersHeld(s, r);

    if (HasCode(r, CMD_EDID_STATUS) && r.P(0) >= INPUT_1 && r.P(0) <= INPUT_4) {
        const int input = r.P(0);
        UpdateInputText(input, r.P(2));
        if (!answered) return;
        // Input 1 is also what SwitchPage queries on opening the page, so its answer ends the
        // page-open timer.
        if (input == 1) Post(SEND_CODE_STOP_PAGE_TIMER);
        // Both the guard and its retry partner must stop, or a late timer would resend or report a
        // timeout.
        m_wnd->KillTimer(StatusGuard(input));
        m_wnd->KillTimer(StatusGuard(input) + 1);
        // For example, an answer for input 2 queries input 3; the answer for input 4 ends the
        // walk.
        if (input < INPUT_COUNT) {
            NextStatusStep(input + 1);
        } else {
            m_main->CloseBusyPopup();
            s.requestIdle = 1;
        }
        return;
    }
    if (!answered) return;
    // P(6) confirms that the held frame is the upload begin, so an acknowledgement of another
    // setting does not start an upload.
    if (HasCode(r, CMD_UPLOAD_EDID_BEGIN) && r.P(0) == ACK_OK && cmd.P(6) == MARKER_EDID_UPLOAD) {
        const int target = std::max(0, m_wnd->ListSelection(IDC_EDID_FILE_TARGET));
        if (target == EDID_ALL_INPUTS_ITEM)
            BuildUploadEdidAllStep1(cmd);
        else
            BuildUploadEdidStep1(cmd, static_cast<std::uint8_t>(target + 1));
        Post(SEND_CODE_EDID);  // the setting's guard keeps running
        return;
    }
    if (r.Code1() != 0x03) return;
    // "Ready" gets step 2 now, and the data block follows once EDID_TIMER_BLOCK fires.
    if (r.P(0) == EDID_UPLOAD_READY && r.P(1) == 0x00) {
        if (AllInputsTarget(IDC_EDID_FILE_TARGET))
            BuildUploadEdidAllStep2(cmd);
        else
            BuildUploadEdidStep2(cmd);
        Post(SEND_CODE_EDID);
        m_wnd->SetTimer(EDID_TIMER_BLOCK, EDID_BLOCK_DELAY_MS);
        return;
    }
    // The block has not gone out yet: an acknowledgement now is a late one of an earlier upload.
    if (m_wnd->TimerRunning(EDID_TIMER_BLOCK)) return;
    // Only this final acknowledgement ends the setting's guard, then shows the done text for 900
    // ms.
    if (r.P(0) == ACK_OK && r.P(1) == 0x00) {
        m_wnd->KillTimer(EDID_TIMER_SETTING);
        s.busyText = "設定完了!";
        m_main->ShowBusyDone();
        m_wnd->SetTimer(EDID_TIMER_DONE, EDID_DONE_SHOWN_MS);
        s.requestIdle = 1;
    }
}

void CEDIDDlg::EndWithTimeout() {
    // Ends the wait for the held command before the modal message, so an answer arriving meanwhile
    // is not taken.
    StopAwaiting(*State());
    m_main->CloseBusyPopup();
    State()->messageText = TEXT_EDID_TIMEOUT;
    m_main->ShowMessagePopup();  // the token comes back once the operator has closed it
    State()->requestIdle = 1;
}

void CEDIDDlg::OnTimer(int id) {
    if (!m_wnd || !m_main) return;
    if (IsStatusGuard(id)) {
        m_wnd->KillTimer(id);
        // First expiry: resend the same query once under the partner timer, for example 2513 arms
        // 2514.
        m_wnd->SetTimer(id + 1, EDID_STATUS_TIMEOUT_MS);
        Post(SEND_CODE_EDID);  // cmdFrame still holds the step's query
        return;
    }
    // The retry partner also expired: the input has not answered twice.
    if (IsStatusRetry(id)) {
        m_wnd->KillTimer(id);
        EndWithTimeout();
        return;
    }
    switch (id) {
        case EDID_TIMER_BLOCK:
            m_wnd->KillTimer(EDID_TIMER_BLOCK);
            Post(SEND_CODE_EDID_BLOCK);
            break;
        case EDID_TIMER_DONE:
            m_wnd->KillTimer(EDID_TIMER_DONE);
            m_main->CloseBusyPopup();
            break;
        case EDID_TIMER_SETTING:
            m_wnd->KillTimer(EDID_TIMER_SETTING);
            // The pending data block must not go out after the setting has failed.
            m_wnd->KillTimer(EDID_TIMER_BLOCK);
            EndWithTimeout();
            break;
        default:
            break;
    }
}

}  // namespace hmc

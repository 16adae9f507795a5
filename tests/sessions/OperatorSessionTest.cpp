// Randomized operator sessions on the virtual kit against the simulated switch, in virtual time:
// a seeded sequence of clicks, tab visits, popup closings, line trouble and switch misbehaviour,
// with the controller's promises checked all along and once the switch behaves again at the end.
//
// HMC_SESSIONS=n runs n seeds (default 500 of 40 steps), HMC_SESSION_STEPS=k steps each,
// HMC_SESSION_SEED=s runs that one seed only, HMC_SESSION_FIRST=s starts the seeds at s. A failure
// prints its seed and the shortest sequence of steps that still fails.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "pages/CEDIDDlg.h"
#include "pages/CFWDlg.h"
#include "pages/CMatrixDlg.h"
#include "pages/CMessageDlg.h"
#include "pages/CStatusDlg.h"
#include "protocol/CommandCatalogue.h"
#include "protocol/FirmwareScramble.h"
#include "protocol/PageIds.h"
#include "tests/support/SimSession.h"

namespace hmc::test {
namespace {

enum class Act {
    Status,
    ClearStatus,
    Reset,
    FactoryReset,
    Beep,
    Tab,
    Route,
    Arc,
    Enable,
    FixedEdid,
    UploadEdid,
    Firmware,
    ConnectButton,
    Unplug,
    PopupOk,
    PopupCancel,
    PopupSystemClose,
    Fault,
    ClearFaults,
    FrontPanel,
    Wait,
    Count
};

const char* const ACT_NAMES[] = {"status",  "clear",  "reset",  "factory", "beep",   "tab",
                                 "route",   "arc",    "enable", "fixed",   "upload", "firmware",
                                 "connect", "unplug", "ok",     "cancel",  "close",  "fault",
                                 "nofault", "panel",  "wait"};
static_assert(std::size(ACT_NAMES) == static_cast<std::size_t>(Act::Count));

// Misbehaviour the switch takes on at a random step.
const char* const FAULTS[] = {
    "all=silent,times=2", "all=silent", "all=late:4000,times=3", "all=late:1500",
    "all=badsum,times=2", "all=wrong,times=2", "all=stray", "all=double:010B,times=2",
    "all=hangup,times=1", "20 01=ackf0,times=1", "20 01=ackb0,times=2", "01 04=silent",
    "03 08=silent", "02 01=wrong,times=1", "all=double:0105,times=1",
    "20 01=silent,after=3,times=1", "20 01=late:7000,times=1", "all=hangup,after=5,times=1",
    "02 03=silent,times=1", "10 01=wrong,times=1", "36 0F=badsum,times=1",
    "01 0C=late:3000,times=2", "03 02=silent,times=1",
    // Late and doubled answers aimed at the dangerous windows: a block
    // acknowledgement between the header's and the block's re-send
    // (6.0 to 6.5 s), right after the block's re-send, twice at once,
    // the mode echoed twice or within 500 ms; a status or reset step
    // answered after its re-send was answered.
    "20 01=late:6200,times=1", "20 01=late:6600,times=1",
    "20 01=double:20010000000101400000,times=2", "20 01=double:200100000000000000EE,times=1",
    "20 01=late:400,times=1", "01 04=late:3300,times=1", "01 0C=late:3300,times=1",
    "02 03=late:3300,times=1", "10 01=double:1001000001000000F0,times=1",
    "01 04=double:010401,times=1"};

struct Step {
    Act act = Act::Wait;
    int a = 0, b = 0;
    std::int64_t gapMs = 0;  // virtual time before the next step
};

std::string Describe(const Step& s) {
    std::ostringstream o;
    o << ACT_NAMES[static_cast<int>(s.act)] << "(" << s.a << "," << s.b << ")+" << s.gapMs;
    if (s.act == Act::Fault) o << " [" << FAULTS[s.a] << "]";
    return o.str();
}

std::vector<Step> Generate(std::uint32_t seed, int n) {
    std::mt19937 rng(seed);
    auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<std::uint32_t>(k)); };
    // Weights: the operator mostly works, closes popups often, and trouble comes now and then.
    static const int weights[] = {6, 2, 3, 1, 3, 8, 8, 4, 4, 4, 2, 1, 2, 1, 8, 3, 3, 3, 2, 3, 6};
    static_assert(std::size(weights) == static_cast<std::size_t>(Act::Count));
    int total = 0;
    for (int w : weights) total += w;
    std::vector<Step> v;
    for (int i = 0; i < n; ++i) {
        int r = pick(total), k = 0;
        while (r >= weights[k]) r -= weights[k++];
        Step s;
        s.act = static_cast<Act>(k);
        s.a = pick(16);
        s.b = pick(16);
        if (s.act == Act::Fault) s.a = pick(static_cast<int>(std::size(FAULTS)));
        // Short gaps click into outstanding requests; long ones let time-outs run out.
        const int g = pick(10);
        // And some land right on a time-out (3 s steps, 6 s firmware steps, 7 s guards).
        static const int edges[] = {3000, 6000, 7000};
        s.gapMs = g < 4   ? pick(50)
                  : g < 7 ? 100 + pick(1500)
                  : g < 9 ? 3000 + pick(8000)
                          : edges[pick(3)] - 20 + pick(40);
        v.push_back(s);
    }
    return v;
}

// The longest the token may stay out with no popup up and nothing sent: the longest single wait
// is a 7 s guard (page entry, EDID and matrix settings), the rest is slack for the line.
constexpr std::int64_t QUIET_LIMIT_MS = 10000;
// The longest a request may hold the token with no popup up, however busy: a firmware upgrade
// of a short image with every step answered late, then the restart query, sent again every 6 s
// five times and failed 6 s later (36 s).
constexpr std::int64_t TOKEN_LIMIT_MS = 120000;
// With the token back, a late answer may still run a few steps of its sequence, each under its
// own 3 s guard and retry; no timer but the port list's runs on longer than this.
constexpr std::int64_t REST_TIMER_LIMIT_MS = 45000;
constexpr std::size_t TIMER_LIMIT = 16;
constexpr std::size_t WINDOW_LIMIT = 10;  // main window, four pages, popups

// One world: the controller on its own virtual kit against its own simulated switch.
class World {
public:
    kit::virt::VirtualKit kit;
    ScriptedSerial serial;
    ScriptedPorts ports;
    sim::DeviceModel model;
    SimLine simLine{kit, model};
    std::unique_ptr<CHDMIMatrixApp> app;
    std::unique_ptr<CHDMIMatrixDlg> dlg;
    kit::virt::VirtualWindow* main = nullptr;
    std::string dir;
    std::string edidFile;
    std::string firmwareFile;
    std::string failure;
    std::int64_t lastFreeMs = 0;  // the last time the token was back or a popup was up
    bool settling = false;
    std::uint64_t popupSeen = 0;
    std::int64_t restSinceMs = -1;  // since when the token is back with no popup up
    int compared = 0;               // 1 when the run got to compare the screen with the switch
    int faultsApplied = 0;
    Bytes plainImage;  // the firmware file's image, de-scrambled
    int upgradesChecked = 0;
    int retriesChecked = 0;
    int blocksChecked = 0;

    explicit World(const std::string& edid) : edidFile(edid) {
        char tmpl[] = "/tmp/hmc-sessions-XXXXXX";
        if (::mkdtemp(tmpl)) dir = tmpl;
        Bytes image(BLOCK_DATA_SIZE * 2 + 100);
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<std::uint8_t>(i * 7 + 3);
        plainImage = image;
        ScrambleFirmware(image.data(), image.size());
        firmwareFile = dir + "/short.bin";
        if (std::FILE* f = std::fopen(firmwareFile.c_str(), "wb")) {
            std::fwrite(image.data(), 1, image.size(), f);
            std::fclose(f);
        }
        serial.kit = &kit;
        ports.names = {"Virtual serial port (COM3)"};
        simLine.Connect(&main, &serial.openedCom);
        serial.far = [this](const std::uint8_t* b, std::size_t n) {
            CheckWire(b, n);
            simLine.FromController(b, n);
        };
        kit.timerWatch = [this](int tpl, int id, bool fired) { WatchGuard(tpl, id, fired); };
        app = std::make_unique<CHDMIMatrixApp>(kit, serial, ports);
        dlg = std::make_unique<CHDMIMatrixDlg>(app->Parts());
        if (!dlg->Create()) failure = "the main window was not created";
        main = kit.Find(IDD_MAIN);
    }
    ~World() {
        kit.timerWatch = nullptr;
        dlg.reset();
        app.reset();
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }

    SDeviceState& state() { return app->state; }

    void Fail(const std::string& what) {
        if (!failure.empty()) return;
        failure = "at " + std::to_string(kit.NowMs()) + " ms: " + what;
        if (std::getenv("HMC_SESSION_TRACE")) {
            failure += "\nlast frames sent:";
            const std::size_t n = serial.writes.size();
            for (std::size_t i = n > 24 ? n - 24 : 0; i < n; ++i)
                failure += "\n  " + std::to_string(serial.writes[i].atMs) + ": " +
                           Hex(serial.writes[i].bytes.data(),
                               std::min<std::size_t>(serial.writes[i].bytes.size(), 13));
            failure += "\nmodals:";
            for (const auto& r : kit.ModalHistory())
                failure += " " + std::to_string(r.atMs) + ":" + std::to_string(r.templateId);
            failure += "\ntimers:";
            for (auto [tpl, id] : kit.RunningTimers())
                failure += " " + std::to_string(tpl) + "/" + std::to_string(id);
        }
    }

    // --- the wire ---------------------------------------------------------------------------
    // A retry sends exactly the frame (or block) its guard was started for; every data block
    // follows its own announcing frame (a firmware block header, an EDID upload step 2) and
    // every such frame is followed by its block; a finished upgrade leaves the file's image in
    // the switch.
    enum class Sends { Frame, FwBlock, EdidBlock };
    static std::optional<Sends> RetrySends(int tpl, int id) {
        if (tpl == IDD_MAIN) {
            switch (id) {
                case 2000:
                case 2002:
                case 2004:
                case 2006:
                case 2100:
                case 2102:
                case 2104:
                case 2106:
                case 2500:
                case 5000:
                case 5002:
                case 5004:
                case 5006:
                case 5008:
                    return Sends::Frame;
                default:
                    return std::nullopt;
            }
        }
        if (tpl == IDD_EDID) {
            if (id == EDID_TIMER_BLOCK) return Sends::EdidBlock;
            if (id >= EDID_TIMER_STATUS_1 && id < EDID_TIMER_STATUS_LAST &&
                (id - EDID_TIMER_STATUS_1) % 2 == 0)
                return Sends::Frame;
            return std::nullopt;
        }
        if (tpl == IDD_FIRMWARE) {
            if (id == TIMER_FW_BLOCK || id == TIMER_FW_BLOCK_AGAIN) return Sends::FwBlock;
            if (id == TIMER_FW_START || id == TIMER_FW_MODE_AGAIN || id == TIMER_FW_PREPARE ||
                id == TIMER_FW_HEADER_AGAIN ||
                (id >= TIMER_FW_RESTART && id < TIMER_FW_RESTART_FAIL))
                return Sends::Frame;
        }
        return std::nullopt;
    }
    Bytes Held(Sends what) {
        const SDeviceState& st = state();
        switch (what) {
            case Sends::Frame:
                return Bytes(st.cmdFrame.bytes.begin() + 2, st.cmdFrame.bytes.begin() + 12);
            case Sends::FwBlock:
                return Bytes(st.fwBlock.bytes.begin() + 1, st.fwBlock.bytes.end());
            case Sends::EdidBlock:
                return Bytes(st.edidBlock.bytes.begin() + 1, st.edidBlock.bytes.end());
        }
        return {};
    }
    std::map<std::pair<int, int>, Bytes> guarded;
    void WatchGuard(int tpl, int id, bool fired) {
        const auto what = RetrySends(tpl, id);
        if (!what || !app) return;
        if (!fired) {
            guarded[{tpl, id}] = Held(*what);
            return;
        }
        // A timer that has nothing left to guard sends nothing; one that sends must send its own.
        const auto it = guarded.find({tpl, id});
        if (it == guarded.end()) return;
        const Bytes now = Held(*what);
        const bool sends = tpl != IDD_FIRMWARE || app->firmwarePage.Phase() != FwPhase::Idle;
        if (sends && state().requestIdle == 0 && now != it->second)
            Fail("timer " + std::to_string(id) + " of window " + std::to_string(tpl) +
                 " re-sends " + Hex(now.data(), std::min<std::size_t>(now.size(), 10)) +
                 " but guards " +
                 Hex(it->second.data(), std::min<std::size_t>(it->second.size(), 10)));
        ++retriesChecked;
        guarded.erase(it);
    }

    Bytes announced;  // the frame that announced a block still to come
    Bytes lastFrame;
    bool restartSeen = false;
    static bool Announces(const Bytes& f) {
        const bool fwHeader = f[2] == 0x20 && f[3] == 0x01 &&
                              (f[4] == FW_BLOCK || f[4] == FW_LAST_BLOCK) && f[7] == 0x01 &&
                              f[8] == 0x01;
        const bool edidStep2 = f[2] == 0x03 && (f[3] == 0x07 || f[3] == 0x06) &&
                               f[4] == EDID_UPLOAD_BLOCK && f[7] == 0x01;
        return fwHeader || edidStep2;
    }
    void CheckWire(const std::uint8_t* b, std::size_t n) {
        if (!failure.empty()) return;
        if (n == BLOCK_SIZE) {
            ++blocksChecked;
            if (announced.empty())
                Fail("a data block after " + Hex(lastFrame) + ", not after its header");
            announced.clear();
        } else if (n == FRAME_SIZE) {
            Bytes f(b, b + n);
            // A reconnect or a new request after a time-out may start afresh; a frame of the
            // same transfer may not come between an announcement and its block.
            if (!announced.empty() && state().serialConnected && Announces(f))
                Fail("header " + Hex(f) + " after header " + Hex(announced) +
                     " with no data block between");
            announced = Announces(f) ? f : Bytes{};
            lastFrame = f;
        }
        // A finished upgrade: the switch holds the file's payload (image bytes 2 on).
        const bool restarting = model.State().firmwarePhase == sim::FirmwarePhase::Restarting;
        if (restarting && !restartSeen) {
            ++upgradesChecked;
            const auto& img = model.State().firmwareImage;
            const std::size_t payload = plainImage.size() - 2;
            // After a skip the switch holds blocks where it asked for them: only the first block
            // is sure to sit where the file has it.
            const std::size_t k =
                std::min({img.size(), payload, skipAsked ? BLOCK_DATA_SIZE : payload});
            if (!std::equal(img.begin(), img.begin() + static_cast<long>(k),
                            plainImage.begin() + 2))
                Fail("the switch's image (" + std::to_string(img.size()) +
                     " bytes) differs from the file's payload after the upgrade, from byte " +
                     std::to_string(std::mismatch(img.begin(), img.begin() + static_cast<long>(k),
                                                  plainImage.begin() + 2)
                                        .first -
                                    img.begin()));
            if (img.size() < payload && !skipAsked)
                Fail("the switch holds " + std::to_string(img.size()) + " bytes of the " +
                     std::to_string(payload) + " the file carries");
        }
        restartSeen = restarting;
    }
    bool skipAsked = false;  // a fault rule had the switch ask to skip (B0)

    kit::virt::VirtualWindow* ShownPopup() {
        auto* p = kit.Find(IDD_MESSAGE);
        return p && p->IsWindowShown() ? p : nullptr;
    }
    kit::virt::VirtualWindow* CurrentPage() {
        switch (dlg->CurrentPage()) {
            case PAGE_EDID:
                return kit.Find(IDD_EDID);
            case PAGE_MATRIX:
                return kit.Find(IDD_MATRIX);
            case PAGE_FIRMWARE:
                return kit.Find(IDD_FIRMWARE);
            default:
                return nullptr;
        }
    }
    bool Usable(kit::virt::VirtualWindow* w, int id) {
        return w && kit.AcceptsInput(w) && w->HasControl(id) && w->Enabled(id) && w->Visible(id);
    }
    void Tab(int id) {
        const kit::Rect r = main->ControlRect(id);
        main->PressMouse(r.x + r.w / 2, r.y + r.h / 2);
    }
    void Connect() {
        if (state().serialConnected) return;
        model.ResetLink(0);
        main->Click(IDC_COM_CONNECT);
    }

    // The watchdog: runs every 50 ms of virtual time while the session lasts.
    void Watch() {
        const std::int64_t now = kit.NowMs();
        auto* popup = ShownPopup();
        if (state().requestIdle == 1 || popup) lastFreeMs = now;
        if (now - lastFreeMs > TOKEN_LIMIT_MS)
            Fail("the request token has been out for " + std::to_string(now - lastFreeMs) +
                 " ms with no popup up");
        const std::int64_t lastWrite = serial.writes.empty() ? 0 : serial.writes.back().atMs;
        if (now - std::max(lastFreeMs, lastWrite) > QUIET_LIMIT_MS)
            Fail("the request token has been out for " + std::to_string(now - lastFreeMs) +
                 " ms, the last " + std::to_string(now - std::max(lastFreeMs, lastWrite)) +
                 " ms with nothing sent and no popup up");
        const auto timers = kit.RunningTimers();
        // Token back and nothing up: see REST_TIMER_LIMIT_MS.
        const bool rest = state().requestIdle == 1 && !popup && !kit.Find(IDD_BUSY);
        if (!rest) restSinceMs = -1;
        if (rest && restSinceMs < 0) restSinceMs = now;
        if (rest && now - restSinceMs >= REST_TIMER_LIMIT_MS)
            for (auto [tpl, id] : timers)
                if (tpl != IDD_MAIN || id != TIMER_PORT_REFRESH)
                    Fail("timer " + std::to_string(id) + " of window " + std::to_string(tpl) +
                         " runs " + std::to_string(now - restSinceMs) +
                         " ms after the token came back");
        if (timers.size() > TIMER_LIMIT)
            Fail(std::to_string(timers.size()) + " timers running at once");
        if (kit.Stuck()) Fail("a modal run had nothing left to end it");
        if (kit.LiveWindows() > WINDOW_LIMIT)
            Fail(std::to_string(kit.LiveWindows()) + " windows alive at once");
        // While settling, the operator closes every message 300 ms after it appears.
        if (settling && popup && popup->Serial() != popupSeen) {
            popupSeen = popup->Serial();
            kit.After(300, [this, s = popup->Serial()] {
                auto* p = ShownPopup();
                if (p && p->Serial() == s) p->Click(IDC_MSG_OK);
            });
        }
        kit.After(50, [this] { Watch(); });
    }

    void Perform(const Step& s) {
        auto* page = CurrentPage();
        switch (s.act) {
            case Act::Status:
                main->Click(IDC_STATUS);
                break;
            case Act::ClearStatus:
                main->Click(IDC_CLEAR_STATUS);
                break;
            case Act::Reset:
                main->Click(IDC_RESET);
                break;
            case Act::FactoryReset:
                main->Click(IDC_FACTORY_RESET);
                break;
            case Act::Beep:
                main->Click(IDC_BEEP);
                break;
            case Act::Tab: {
                static const int tabs[] = {IDC_TAB_GENERAL, IDC_TAB_EDID, IDC_TAB_MATRIX,
                                           IDC_TAB_FIRMWARE};
                Tab(tabs[s.a % 4]);
                break;
            }
            case Act::Route:
                if (page && dlg->CurrentPage() == PAGE_MATRIX)
                    page->Click((s.b % 2 ? IDC_INPUTS_B : IDC_INPUTS_A)[s.a % 4]);
                break;
            case Act::Arc:
                if (page && dlg->CurrentPage() == PAGE_MATRIX) {
                    static const int ids[] = {IDC_ARC_ON_A, IDC_ARC_OFF_A, IDC_ARC_ON_B,
                                              IDC_ARC_OFF_B};
                    page->Click(ids[s.a % 4]);
                }
                break;
            case Act::Enable:
                if (page && dlg->CurrentPage() == PAGE_MATRIX)
                    page->Click(s.a % 2 ? IDC_ENABLE_B : IDC_ENABLE_A);
                break;
            case Act::FixedEdid:
                if (page && dlg->CurrentPage() == PAGE_EDID) {
                    if (page->ListCount(IDC_EDID_FIXED_LIST) > 0)
                        page->ChooseListItem(IDC_EDID_FIXED_LIST,
                                             s.a % page->ListCount(IDC_EDID_FIXED_LIST));
                    if (page->ListCount(IDC_EDID_FIXED_TARGET) > 0)
                        page->ChooseListItem(IDC_EDID_FIXED_TARGET,
                                             s.b % page->ListCount(IDC_EDID_FIXED_TARGET));
                    // Mostly a fixed EDID; now and then a copy or the status button.
                    if (s.b % 5 == 3) {
                        if (page->ListCount(IDC_EDID_COPY_SOURCE) > 0)
                            page->ChooseListItem(IDC_EDID_COPY_SOURCE,
                                                 s.a % page->ListCount(IDC_EDID_COPY_SOURCE));
                        if (page->ListCount(IDC_EDID_COPY_TARGET) > 0)
                            page->ChooseListItem(IDC_EDID_COPY_TARGET,
                                                 s.b % page->ListCount(IDC_EDID_COPY_TARGET));
                        page->Click(IDC_EDID_COPY_SET);
                    } else if (s.b % 5 == 4) {
                        page->Click(IDC_EDID_STATUS);
                    } else {
                        page->Click(IDC_EDID_FIXED_SET);
                    }
                }
                break;
            case Act::UploadEdid:
                if (page && dlg->CurrentPage() == PAGE_EDID) {
                    if (Usable(page, IDC_EDID_FILE_OPEN)) {
                        kit.QueueFileChoice(edidFile);
                        page->Click(IDC_EDID_FILE_OPEN);
                    }
                    if (page->ListCount(IDC_EDID_FILE_TARGET) > 0)
                        page->ChooseListItem(IDC_EDID_FILE_TARGET,
                                             s.b % page->ListCount(IDC_EDID_FILE_TARGET));
                    page->Click(IDC_EDID_FILE_SET);
                }
                break;
            case Act::Firmware:
                if (page && dlg->CurrentPage() == PAGE_FIRMWARE) {
                    if (Usable(page, IDC_FW_OPEN)) {
                        kit.QueueFileChoice(firmwareFile);
                        page->Click(IDC_FW_OPEN);
                    }
                    page->Click(IDC_FW_START);
                }
                break;
            case Act::ConnectButton:
                if (!state().serialConnected) model.ResetLink(0);
                main->Click(IDC_COM_CONNECT);
                break;
            case Act::Unplug:
                if (state().serialConnected) main->PostMessage(WM_SERIAL_CLOSED, 1, 0);
                break;
            case Act::PopupOk:
                if (auto* p = ShownPopup()) p->Click(IDC_MSG_OK);
                break;
            case Act::PopupCancel:
                if (auto* p = ShownPopup()) p->Click(IDC_MSG_CANCEL);
                break;
            case Act::PopupSystemClose:
                if (auto* p = ShownPopup()) p->SystemClose();
                break;
            case Act::Fault: {
                std::string error;
                if (auto r = sim::FaultPlan::Parse(FAULTS[s.a], &error)) {
                    if (r->kind == sim::FaultKind::AckB0) skipAsked = true;
                    model.Faults().Add(*r);
                } else
                    Fail(std::string("fault rule ") + FAULTS[s.a] + ": " + error);
                break;
            }
            case Act::ClearFaults:
                ClearFaults();
                break;
            case Act::FrontPanel:
                switch (s.a % 4) {
                    case 0:
                        model.ConnectSource(1 + s.b % 4, s.b / 4 % 2);
                        break;
                    case 1:
                        model.ConnectDisplay(1 + s.b % 2, s.b / 2 % 2);
                        break;
                    case 2:
                        model.SetRoute(1 + s.b % 2, 1 + s.b / 2 % 4);
                        break;
                    default:
                        model.SetArc(1 + s.b % 2, s.b / 2 % 2);
                        break;
                }
                break;
            case Act::Wait:
            case Act::Count:
                break;
        }
    }

    void ClearFaults() {
        for (const auto& r : model.Faults().Rules()) faultsApplied += r.applied;
        model.Faults().Clear();
    }

    // What the status lines and the matrix page must show for the switch's state.
    std::string ExpectedStatus() const {
        const auto& m = model.State();
        std::string s;
        for (int i = 0; i < 4; ++i)
            s += "HDMI IN" + std::to_string(i + 1) + ": " +
                 (m.sourceConnected[static_cast<std::size_t>(i)] ? "接続" : "未接続") + "\n";
        s += std::string("HDMI OUTA: ") + (m.displayConnected[0] ? "接続" : "未接続") + "\n";
        s += std::string("HDMI OUTB: ") + (m.displayConnected[1] ? "接続" : "未接続") + "\n";
        s += std::string("OUTA ARC: ") + (m.arcOn[0] ? "ON" : "OFF") + "\n";
        s += std::string("OUTB ARC: ") + (m.arcOn[1] ? "ON" : "OFF") + "\n";
        return s;
    }
    std::string ShownStatus() const {
        std::string s;
        for (int id : {IDC_LINE_IN1, IDC_LINE_IN2, IDC_LINE_IN3, IDC_LINE_IN4, IDC_LINE_OUTA,
                       IDC_LINE_OUTB, IDC_LINE_ARC_A, IDC_LINE_ARC_B})
            s += main->Text(id) + "\n";
        return s;
    }
    std::string ExpectedMatrix() const {
        const auto& m = model.State();
        std::string s;
        for (int o = 0; o < 2; ++o) {
            s += "IN" + std::to_string(m.route[static_cast<std::size_t>(o)]) + " ";
            s += m.arcOn[static_cast<std::size_t>(o)] ? "arc-on " : "arc-off ";
            s += m.outputEnabled[static_cast<std::size_t>(o)] ? "enabled " : "disabled ";
        }
        s += "| sources";
        for (int i = 0; i < 4; ++i)
            s += m.sourceConnected[static_cast<std::size_t>(i)] ? " 1" : " 0";
        return s;
    }
    std::string ShownMatrix(kit::virt::VirtualWindow* page) const {
        std::string s;
        for (int o = 0; o < 2; ++o) {
            const int* boxes = o == 0 ? IDC_INPUTS_A : IDC_INPUTS_B;
            for (int n = 1; n <= 4; ++n)
                if (page->Checked(boxes[n - 1])) s += "IN" + std::to_string(n);
            s += " ";
            const int on = o == 0 ? IDC_ARC_ON_A : IDC_ARC_ON_B;
            const int off = o == 0 ? IDC_ARC_OFF_A : IDC_ARC_OFF_B;
            s += page->Checked(on) && !page->Checked(off)   ? "arc-on "
                 : !page->Checked(on) && page->Checked(off) ? "arc-off "
                                                            : "arc-? ";
            s += page->Checked(o == 0 ? IDC_ENABLE_A : IDC_ENABLE_B) ? "enabled " : "disabled ";
        }
        s += "| sources";
        for (int i = 0; i < 4; ++i) s += page->Enabled(IDC_INPUTS_A[i]) ? " 1" : " 0";
        return s;
    }

    static std::string edidPage(kit::virt::VirtualWindow* page, int i) {
        return page->Text(IDC_EDID_IN1 + i);
    }

    // Runs the steps, then lets the switch behave and checks that the controller has come back
    // to rest and shows what the switch holds. Returns the first failure, empty when none.
    std::string Run(const std::vector<Step>& steps) {
        if (!failure.empty()) return failure;
        Connect();
        kit.After(0, [this] { Watch(); });
        std::int64_t t = kit.NowMs() + 10;
        for (const Step& s : steps) {
            kit.At(t, [this, s] {
                if (failure.empty()) Perform(s);
            });
            t += s.gapMs;
        }
        kit.At(t, [this] {
            settling = true;
            ClearFaults();
        });
        kit.RunFor(t - kit.NowMs());
        settling = true;
        ClearFaults();
        // The operator closes what is open and waits for everything to run out.
        kit.RunFor(TOKEN_LIMIT_MS + 5000);
        if (!failure.empty()) return failure;
        if (ShownPopup() || kit.Find(IDD_BUSY)) Fail("a popup is still up after the settle");
        if (state().requestIdle != 1) Fail("the request token did not come back");
        for (auto [tpl, id] : kit.RunningTimers())
            if (tpl != IDD_MAIN || id != TIMER_PORT_REFRESH)  // the port list's periodic look
                Fail("timer " + std::to_string(id) + " of window " + std::to_string(tpl) +
                     " runs with nothing outstanding");
        if (!failure.empty()) return failure;
        if (model.State().firmwarePhase != sim::FirmwarePhase::Idle) return {};  // mid-upgrade

        // The switch answers again: the screen must come to show what it holds.
        Tab(IDC_TAB_GENERAL);
        kit.RunFor(2000);
        Connect();
        kit.RunFor(500);
        if (!state().serialConnected) return failure.empty() ? "could not connect again" : failure;
        compared = 1;
        main->Click(IDC_STATUS);
        kit.RunFor(2000);
        if (ShownStatus() != ExpectedStatus())
            Fail("status lines\n" + ShownStatus() + "instead of\n" + ExpectedStatus());
        Tab(IDC_TAB_MATRIX);
        kit.RunFor(2000);
        auto* page = kit.Find(IDD_MATRIX);
        if (!page || dlg->CurrentPage() != PAGE_MATRIX)
            Fail("the matrix page did not open");
        else if (ShownMatrix(page) != ExpectedMatrix())
            Fail("matrix page shows\n" + ShownMatrix(page) + "\ninstead of\n" + ExpectedMatrix());
        // The EDID each input presents; an uploaded file's status leaves the text as it was.
        Tab(IDC_TAB_EDID);
        kit.RunFor(2000);
        auto* edid = kit.Find(IDD_EDID);
        if (!edid || dlg->CurrentPage() != PAGE_EDID) {
            Fail("the EDID page did not open");
        } else {
            for (int i = 0; i < 4; ++i) {
                const auto want =
                    CEDIDDlg::StatusText(model.State().edidStatus[static_cast<std::size_t>(i)]);
                if (!want.empty() && edidPage(edid, i) != want)
                    Fail("EDID page shows \"" + edidPage(edid, i) + "\" for input " +
                         std::to_string(i + 1) + " instead of \"" + std::string(want) + "\"");
            }
        }
        kit.RunFor(TOKEN_LIMIT_MS);
        if (state().requestIdle != 1) Fail("the request token did not come back at the end");
        return failure;
    }
};

int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

std::string EdidFile() {
    for (const auto& e : std::filesystem::directory_iterator(HMC_EDID_TESTDATA))
        if (e.path().filename().string().rfind("accept_", 0) == 0) return e.path().string();
    return {};
}

std::string RunOnce(const std::vector<Step>& steps) {
    World w(EdidFile());
    return w.Run(steps);
}

// Removes chunks of steps, halving the chunk size, while the sequence still fails.
std::vector<Step> Shrink(std::vector<Step> steps, int budget) {
    for (std::size_t chunk = steps.size() / 2; chunk >= 1 && budget > 0; chunk /= 2) {
        for (std::size_t at = 0; at + chunk <= steps.size() && budget > 0;) {
            std::vector<Step> tried(steps.begin(), steps.begin() + static_cast<long>(at));
            tried.insert(tried.end(), steps.begin() + static_cast<long>(at + chunk), steps.end());
            --budget;
            if (!RunOnce(tried).empty())
                steps = std::move(tried);
            else
                at += chunk;
        }
        if (chunk == 1) break;
    }
    return steps;
}

std::string Report(std::uint32_t seed, const std::vector<Step>& steps, const std::string& why) {
    std::ostringstream o;
    o << "seed " << seed << " fails (HMC_SESSION_SEED=" << seed << " reproduces it): " << why
      << "\nshortest failing sequence (" << steps.size() << " steps):\n";
    for (const auto& s : steps) o << "  " << Describe(s) << "\n";
    return o.str();
}

TEST(OperatorSessions, FixedSeedsKeepTheControllerWorking) {
    ASSERT_FALSE(EdidFile().empty()) << "EDID test data missing: " << HMC_EDID_TESTDATA;
    const int sessions = EnvInt("HMC_SESSIONS", 500);
    const int steps = EnvInt("HMC_SESSION_STEPS", 40);
    const int only = EnvInt("HMC_SESSION_SEED", -1);
    const int first = EnvInt("HMC_SESSION_FIRST", 1000);
    std::int64_t virtualMs = 0;
    long totalSteps = 0, frames = 0, popups = 0, faultsApplied = 0, compared = 0;
    long retries = 0, blocks = 0, upgrades = 0;
    for (int i = 0; i < sessions; ++i) {
        const auto seed = static_cast<std::uint32_t>(only >= 0 ? only : first + i);
        const auto seq = Generate(seed, steps);
        World w(EdidFile());
        const std::string why = w.Run(seq);
        virtualMs += w.kit.NowMs();
        totalSteps += static_cast<long>(seq.size());
        frames += static_cast<long>(w.serial.writes.size());
        popups += static_cast<long>(w.kit.ModalHistory().size());
        compared += w.compared;
        faultsApplied += w.faultsApplied;
        retries += w.retriesChecked;
        blocks += w.blocksChecked;
        upgrades += w.upgradesChecked;
        if (!why.empty()) {
            const auto shrunk = Shrink(seq, EnvInt("HMC_SHRINK_RUNS", 400));
            const std::string again = RunOnce(shrunk);
            ADD_FAILURE() << Report(seed, shrunk, again.empty() ? why : again);
            break;
        }
        if (only >= 0) break;
    }
    std::printf(
        "operator sessions: %ld steps over %.2f virtual hours; %ld writes, %ld popups, %ld faults "
        "applied, %ld sessions compared with the switch at the end; %ld retries, %ld data "
        "blocks and %ld finished upgrades checked on the wire\n",
        totalSteps, static_cast<double>(virtualMs) / 3600000.0, frames, popups, faultsApplied,
        compared, retries, blocks, upgrades);
}

}  // namespace
}  // namespace hmc::test

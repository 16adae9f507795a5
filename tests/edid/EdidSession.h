#pragma once
// The EDID page in a session against the simulated switch: connected, the page entered and its
// first status sequence done. Message popups are recorded and closed with "Ok" after a pause.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pages/CEDIDDlg.h"
#include "pages/CMessageDlg.h"
#include "pages/CStatusDlg.h"
#include "tests/support/SimSession.h"

namespace hmc::test {

// The folder of real EDID files; the tests fail with this message when it is missing.
inline std::filesystem::path EdidTestData() { return HMC_EDID_TESTDATA; }

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class EdidSession : public SimSession {
protected:
    kit::virt::VirtualWindow* page = nullptr;
    // "time text" for every message popup shown.
    std::vector<std::string> messages;
    std::int64_t okAfterMs = 1000;

    void SetUp() override {
        SimSession::SetUp();
        ASSERT_TRUE(std::filesystem::is_directory(EdidTestData()))
            << "EDID test data missing: " << EdidTestData();
        WatchMessages();
        Connect();
        EnterPage();
    }

    void EnterPage() {
        const kit::Rect r = main->ControlRect(IDC_TAB_EDID);
        ASSERT_TRUE(main->PressMouse(r.x + r.w / 2, r.y + r.h / 2));
        page = kit.Find(IDD_EDID);
        ASSERT_NE(page, nullptr);
        kit.RunFor(1000);  // four queries and answers at the line rate
        ASSERT_EQ(state().requestIdle, 1);
    }

    void WatchMessages() {
        poll = [this] {
            auto* p = kit.Find(IDD_MESSAGE);
            if (p && p->IsWindowShown() && seen != p->Serial()) {
                seen = p->Serial();
                messages.push_back(std::to_string(kit.NowMs()) + " " + state().messageText);
                kit.After(okAfterMs, [serialNo = p->Serial(), this] {
                    auto* now = kit.Find(IDD_MESSAGE);
                    if (now && now->Serial() == serialNo) now->Click(IDC_MSG_OK);
                });
            }
            kit.After(1, poll);
        };
        kit.After(0, poll);
    }

    // Picks path in the file dialog of "..." (nullopt: cancels).
    void OpenFile(std::optional<std::string> path) {
        kit.QueueFileChoice(std::move(path));
        page->Click(IDC_EDID_FILE_OPEN);
    }

    // Writes sent since index `from`.
    std::vector<std::string> SentSince(std::size_t from) const {
        std::vector<std::string> v;
        for (std::size_t i = from; i < serial.writes.size(); ++i)
            v.push_back(Hex(serial.writes[i].bytes));
        return v;
    }

    // The frame hex of a command, checksum included.
    static std::string Cmd(std::uint8_t c1, std::uint8_t c2, std::array<std::uint8_t, 8> p = {}) {
        return Hex(Frame(c1, c2, p));
    }

    std::function<void()> poll;
    std::uint64_t seen = 0;  // serial of the last message popup seen
};

}  // namespace hmc::test

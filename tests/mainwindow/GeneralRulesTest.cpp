// The general page's reply rules driven by single frames: which lines change, what is sent next
// and which timers run, including the automatic EDID choice that the switch itself starts.

#include "pages/CStatusDlg.h"
#include "protocol/CommandCatalogue.h"
#include "protocol/PageIds.h"
#include "tests/support/Session.h"

namespace hmc::test {
namespace {

class Rules : public Session {
protected:
    void SetUp() override {
        Session::SetUp();
        Connect();
    }
    // Feeds one reply and returns the frames it made the controller send (code and P0..P2).
    std::vector<std::string> After(const std::vector<std::uint8_t>& reply) {
        serial.writes.clear();
        Receive(reply);
        kit.RunPending();
        std::vector<std::string> v;
        for (const auto& w : serial.writes) v.push_back(Hex(w.bytes.data() + 2, 5));
        return v;
    }
    // A request is outstanding and cmdFrame holds the status query this reply answers.
    void Await(const std::vector<std::uint8_t>& reply) {
        SCmdFrame& c = state().cmdFrame;
        c.ClearCommand();
        c.bytes[2] = reply[2];
        c.bytes[3] = reply[3];
        if (reply[2] == 0x10)
            c.SetP(2, reply[6]);
        else
            c.SetP(0, reply[4]);
        state().requestIdle = 0;
    }
};

TEST_F(Rules, StatusLinesAndTheirNextQuery) {
    struct Case {
        std::vector<std::uint8_t> reply;
        int line;
        const char* text;
        const char* next;
        int timer;
    };
    const Case cases[] = {
        {Frame(0x01, 0x04, {1, 0, 5}), 1026, "HDMI IN1: 未接続", "01 05 01 00 00", 2100},
        {Frame(0x01, 0x04, {1, 0, 0}), 1026, "HDMI IN1: 接続", "01 05 01 00 00", 2100},
        {Frame(0x01, 0x05, {1, 0, 0}), 1034, "HDMI OUTA: 接続", "01 04 02 00 00", 2002},
        {Frame(0x01, 0x04, {2, 0, 0xFF}), 1027, "HDMI IN2: 未接続", "01 05 02 00 00", 2102},
        {Frame(0x01, 0x05, {2, 0, 0xFF}), 1035, "HDMI OUTB: 未接続", "01 04 03 00 00", 2004},
        {Frame(0x01, 0x04, {3, 0, 0}), 1028, "HDMI IN3: 接続", "01 04 04 00 00", 2006},
        {Frame(0x01, 0x04, {4, 0, 0}), 1029, "HDMI IN4: 接続", "10 02 00 00 01", 2104},
        {Frame(0x10, 0x02, {0x0F, 0, 1}), 1036, "OUTA ARC: ON", "10 02 00 00 02", 2106},
        {Frame(0x10, 0x02, {0xF0, 0, 1}), 1036, "OUTA ARC: OFF", "10 02 00 00 02", 2106},
    };
    for (const Case& c : cases) {
        Await(c.reply);
        EXPECT_EQ(After(c.reply), std::vector<std::string>{c.next}) << Hex(c.reply);
        EXPECT_EQ(main->Text(c.line), c.text) << Hex(c.reply);
        EXPECT_TRUE(main->TimerRunning(c.timer)) << Hex(c.reply);
    }
    // An ARC state that is neither on nor off leaves the line but still moves on.
    main->SetText(1036, "OUTA ARC: ON");
    Await(Frame(0x10, 0x02, {0x33, 0, 1}));
    EXPECT_EQ(After(Frame(0x10, 0x02, {0x33, 0, 1})), std::vector<std::string>{"10 02 00 00 02"});
    EXPECT_EQ(main->Text(1036), "OUTA ARC: ON");
    // The last step gives the token back and sends nothing.
    Await(Frame(0x10, 0x02, {0xF0, 0, 2}));
    EXPECT_TRUE(After(Frame(0x10, 0x02, {0xF0, 0, 2})).empty());
    EXPECT_EQ(main->Text(1037), "OUTB ARC: OFF");
    EXPECT_EQ(state().requestIdle, 1);
    // Output replies carrying any other marker, a bad checksum or an unknown code do nothing.
    auto bad = Frame(0x01, 0x04, {1});
    bad[12] ^= 1;
    for (const auto& r : {Frame(0x01, 0x05, {1, 0, 0, 0, 0, 0, 0x11}), bad, Frame(0x7E, 0x7E)})
        EXPECT_TRUE(After(r).empty()) << Hex(r);
}

TEST_F(Rules, AutomaticEdidChoiceCopiesFromAConnectedOutputOrFallsBack) {
    struct Case {
        std::vector<std::vector<std::uint8_t>> replies;
        std::vector<std::string> sent;
    };
    const auto marked = [](std::uint8_t out, std::uint8_t p2) {
        return Frame(0x01, 0x05, {out, 0, p2, 0, 0, 0, 0x88});
    };
    const Case cases[] = {
        {{marked(1, 0)}, {"03 03 01 F0 05"}},
        {{marked(1, 0xFF), marked(2, 0)}, {"01 05 02 00 02", "03 03 02 F0 05"}},
        {{marked(1, 0xFF), marked(2, 0xFF)}, {"01 05 02 00 02", "09 0B 00 00 00"}},
        {{marked(1, 0x42)}, {}},  // neither connected nor not: nothing more
    };
    for (const Case& c : cases) {
        // Each run starts from rest: the switch's announcement starts it.
        state().requestIdle = 1;
        main->KillTimer(5000);
        std::vector<std::string> sent;
        for (const auto& r : c.replies) {
            auto s = After(r);
            sent.insert(sent.end(), s.begin(), s.end());
        }
        EXPECT_EQ(sent, c.sent);
    }
    // A run holds the token: the switch's announcement does not start a second one under it,
    // nor under any other request.
    state().requestIdle = 1;
    EXPECT_EQ(After(marked(1, 0xFF)), std::vector<std::string>{"01 05 02 00 02"});
    EXPECT_EQ(state().requestIdle, 0);
    EXPECT_TRUE(After(marked(1, 0)).empty());
    // Each end of the choice reports "設定完了!" and closes the busy popup 900 ms later.
    for (const auto& done : {Frame(0x03, 0x03, {0, 0, 5}), Frame(0x09, 0x0B, {0x12, 0x34})}) {
        if (done[2] == 0x03)
            BuildAutoCopyEdidAll(state().cmdFrame, OUTPUT_A);
        else
            BuildEdidFallback(state().cmdFrame);
        state().requestIdle = 0;
        main->SetTimer(5000, 3000);
        After(done);
        EXPECT_EQ(state().busyText, "設定完了!");
        EXPECT_EQ(state().requestIdle, 1);
        EXPECT_FALSE(main->TimerRunning(5000));
        EXPECT_TRUE(main->TimerRunning(1006));
        kit.RunFor(900);
        EXPECT_FALSE(main->TimerRunning(1006));
    }
}

TEST_F(Rules, RepliesGoToTheShownPageOnly) {
    // While another page is shown, the general page's lines stay as they are.
    state().requestIdle = 1;
    kit::Rect r = main->ControlRect(IDC_TAB_FIRMWARE);
    main->PressMouse(r.x + 2, r.y + 2);
    ASSERT_EQ(dlg->CurrentPage(), PAGE_FIRMWARE);
    EXPECT_TRUE(After(Frame(0x01, 0x04, {1, 0, 0})).empty());
    EXPECT_EQ(main->Text(1026), "");
}

TEST_F(Rules, BeepRepliesSetTheBox) {
    struct Case {
        std::vector<std::uint8_t> reply;
        bool ticked;
    };
    const Case cases[] = {
        {Frame(0x01, 0x0B, {0, 0, 0}), true},     {Frame(0x01, 0x0B, {0, 0, 1}), false},
        {Frame(0x06, 0x01, {0, 0, 0xDD}), true},  {Frame(0x06, 0x01, {0, 0, 0}), false},
        {Frame(0x06, 0x01, {1, 0, 0xDD}), false},  // not an acknowledgement: unchanged
    };
    for (const Case& c : cases) {
        After(c.reply);
        EXPECT_EQ(main->Checked(IDC_BEEP), c.ticked) << Hex(c.reply);
    }
}

}  // namespace
}  // namespace hmc::test

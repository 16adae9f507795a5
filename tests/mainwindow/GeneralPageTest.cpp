// Operator sessions on the general page against the simulated switch, in virtual time.

#include "pages/CMessageDlg.h"
#include "pages/CStatusDlg.h"
#include "protocol/PageIds.h"
#include "tests/support/SimSession.h"

namespace hmc::test {
namespace {

// Fixture that connects to the simulated switch in SetUp and can record every message popup,
// closing each one after a set delay.
class GeneralPage : public SimSession {
protected:
    void SetUp() override {
        SimSession::SetUp();
        Connect();
    }
    // The message popup's text and the time it was shown, for each showing.
    std::vector<std::string> messages;
    // Each popup is recorded once as "<virtual ms> <messageText>"; seen keeps the same window from
    // being recorded on every tick.
    void RecordMessageAndOkAfter(std::int64_t ms) {
        // Watch every millisecond for a message popup; close it ms after it appeared.
        poll = [this, ms] {
            auto* p = kit.Find(IDD_MESSAGE);
            if (p && p->IsWindowShown() && seen != p) {
                seen = p;
                messages.push_back(std::to_string(kit.NowMs()) + " " + state().messageText);
                // Clicks OK only if the recorded popup is still the one shown, so a window closed
                // or replaced meanwhile is left alone.
                kit.After(ms, [p, this] {
                    if (kit.Find(IDD_MESSAGE) == p) p->Click(IDC_MSG_OK);
                });
            }
            // The poll reschedules itself every virtual millisecond for the rest of the test; it
            // is kept in a member so the closure can name itself.
            kit.After(1, poll);
        };
        kit.After(0, poll);
    }
    std::function<void()> poll;
    // The popup last recorded, compared by pointer only.
    kit::virt::VirtualWindow* seen = nullptr;
};

TEST_F(GeneralPage, StatusFillsTheLinesFromTheSwitch) {
    // Inputs 1 and 3 and output A are connected, ARC is on for output 1 and off for output 2; the
    // expected lines below mirror this.
    model.ConnectSource(1, true);
    model.ConnectSource(3, true);
    model.ConnectDisplay(1, true);
    model.SetArc(1, true);
    model.SetArc(2, false);
    std::vector<std::string> busyLabels;
    // At 1 ms the busy popup is up, and its label is captured.
    kit.At(1, [&] { busyLabels.push_back(kit.Find(IDD_BUSY)->Text(IDC_BUSY_LABEL)); });
    main->Click(IDC_STATUS);  // returns when the busy popup has closed

    // Line ids with their expected text; any other id between IDC_LINE_FIRST and IDC_LINE_LAST
    // must read empty.
    const std::map<int, std::string> lines{
        {1026, "HDMI IN1: 接続"},   {1027, "HDMI IN2: 未接続"}, {1028, "HDMI IN3: 接続"},
        {1029, "HDMI IN4: 未接続"}, {1034, "HDMI OUTA: 接続"},  {1035, "HDMI OUTB: 未接続"},
        {1036, "OUTA ARC: ON"},     {1037, "OUTB ARC: OFF"},
    };
    for (int id = IDC_LINE_FIRST; id <= IDC_LINE_LAST; ++id) {
        auto it = lines.find(id);
        EXPECT_EQ(main->Text(id), it == lines.end() ? "" : it->second) << id;
    }
    // Outputs A and B are queried right after inputs 1 and 2; then inputs 3 and 4, then the ARC
    // query once for each output.
    EXPECT_EQ(SentCodes(),
              (std::vector<std::string>{"01 04 01", "01 05 01", "01 04 02", "01 05 02", "01 04 03",
                                        "01 04 04", "10 02 00", "10 02 00"}));
    // Frames hold two header bytes, the code in bytes 2..3 and P0..P2 in bytes 4..6, so bytes[6]
    // is P2.
    EXPECT_EQ(serial.writes[6].bytes[6], 1);  // ARC queries carry the output in P2
    EXPECT_EQ(serial.writes[7].bytes[6], 2);
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_EQ(state().busyOpen, 0);
    EXPECT_EQ(kit.Find(IDD_BUSY), nullptr);
    EXPECT_EQ(busyLabels, std::vector<std::string>{"ステータス取得 . . ."});
    EXPECT_EQ(MessagesShown(), 0);
    // No timer the status sequence uses may still run once it has finished.
    for (int t : {2000, 2001, 2100, 2101, 2104, 2105, 2106, 2107})
        EXPECT_FALSE(main->TimerRunning(t));
}

// With no answers, the query is resent at 3000 and times out at 6000; the message closes 2000 ms
// later, at 8000.
TEST_F(GeneralPage, SilentSwitchTimesOutAfterOneRetryAndRefusesEverythingMeanwhile) {
    Fault("all=silent");
    RecordMessageAndOkAfter(2000);
    std::vector<bool> refused;
    // At 6500 the time-out message is up.
    kit.At(6500, [&] {
        // The time-out message is up: every button of the main window is refused.
        for (int id : {IDC_STATUS, IDC_RESET, IDC_CLEAR_STATUS, IDC_COM_CONNECT})
            refused.push_back(!main->Click(id));
        EXPECT_EQ(state().requestIdle, 0);
    });
    main->Click(IDC_STATUS);
    EXPECT_EQ(SentAt(), (std::vector<std::string>{"0: A5 5B 01 04 01 00 00 00 00 00 00 00 FA",
                                                  "3000: A5 5B 01 04 01 00 00 00 00 00 00 00 FA"}));
    EXPECT_EQ(messages, std::vector<std::string>{"6000 タイムアウト!"});
    EXPECT_EQ(refused, (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(kit.NowMs(), 8000);  // the token came back when the operator closed the message
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_EQ(state().busyOpen, 0);
}

// Input 1 is answered, but output A's query is resent after 3000 ms, and the time-out follows 3000
// ms after the resend.
TEST_F(GeneralPage, OutputAUnansweredIsRetriedThenTimesOut) {
    Fault("01 05=silent");
    RecordMessageAndOkAfter(10);
    main->Click(IDC_STATUS);
    ASSERT_EQ(serial.writes.size(), 3u);
    EXPECT_EQ(SentCodes(), (std::vector<std::string>{"01 04 01", "01 05 01", "01 05 01"}));
    EXPECT_EQ(serial.writes[2].atMs - serial.writes[1].atMs, 3000);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], std::to_string(serial.writes[2].atMs + 3000) + " タイムアウト!");
    // Input 1 reads 未接続 because the model connects no source; output A never answered, so its line
    // stays empty.
    EXPECT_EQ(main->Text(IDC_LINE_IN1), "HDMI IN1: 未接続");
    EXPECT_EQ(main->Text(IDC_LINE_OUTA), "");
}

// The reset's time-out text has no "!", unlike the status time-out.
TEST_F(GeneralPage, ResetWithoutAnswerReportsTimeoutWithoutExclamation) {
    Fault("all=silent");
    RecordMessageAndOkAfter(10);
    main->Click(IDC_RESET);
    EXPECT_EQ(SentAt(), (std::vector<std::string>{"0: A5 5B 02 03 01 00 01 00 00 00 00 00 F9",
                                                  "3000: A5 5B 02 03 01 00 01 00 00 00 00 00 F9"}));
    EXPECT_EQ(messages, std::vector<std::string>{"6000 タイムアウト"});
}

// Route 1 is set to 3 and ARC to on, so the reset is seen restoring route 1 and switching ARC off.
TEST_F(GeneralPage, ResetRunsTheWholeSequenceAndReportsDone) {
    model.SetRoute(1, 3);
    model.SetArc(1, true);
    std::string doneLabel;
    bool doneShown = false;
    kit.At(100, [&] {
        // Well after the last reply and before the completion timer closes the popup.
        auto* busy = kit.Find(IDD_BUSY);
        ASSERT_NE(busy, nullptr);
        doneLabel = busy->Text(IDC_BUSY_LABEL);
        doneShown = busy->Visible(IDC_BUSY_DONE);
    });
    main->Click(IDC_RESET);
    // Two 02 03 01 frames, ARC off for each output, then 03 01 12.
    EXPECT_EQ(SentCodes(), (std::vector<std::string>{"02 03 01", "02 03 01", "10 01 F0", "10 01 F0",
                                                     "03 01 12"}));
    EXPECT_EQ(doneLabel, "設定完了!");
    EXPECT_TRUE(doneShown);
    EXPECT_EQ(model.State().route[0], 1);
    EXPECT_EQ(model.State().route[1], 1);
    EXPECT_FALSE(model.State().arcOn[0]);
    EXPECT_EQ(state().requestIdle, 1);
    // 10 more seconds pass with no time-out message.
    kit.RunFor(10000);
    EXPECT_EQ(MessagesShown(), 0);
}

// Input 1's answer is held back 7000 ms and output A never answers, so the time-out at 6000 comes
// first.
TEST_F(GeneralPage, LateReplyAfterTheTimeoutOnlyShowsItsLine) {
    model.ConnectSource(1, true);
    Fault("01 04=late:7000");
    Fault("01 05=silent");
    RecordMessageAndOkAfter(500);
    main->Click(IDC_STATUS);
    EXPECT_EQ(messages, std::vector<std::string>{"6000 タイムアウト!"});
    EXPECT_EQ(main->Text(IDC_LINE_IN1), "");
    // The answer to the first 01 04 arrives after the time-out: its line shows it, but the
    // request it answered is over, so nothing more is sent and no guard starts.
    kit.RunFor(1500);
    EXPECT_EQ(main->Text(IDC_LINE_IN1), "HDMI IN1: 接続");
    EXPECT_EQ(serial.writes.size(), 2u);
    // 2100 is the timer that an input 1 status reply starts, as StatusLinesAndTheirNextQuery
    // shows.
    EXPECT_FALSE(main->TimerRunning(2100));
    EXPECT_EQ(state().requestIdle, 1);
}

// At 10 ms the question popup is open.
TEST_F(GeneralPage, FactoryResetQuestionCancelSendsNothing) {
    kit.At(10, [&] {
        auto* q = kit.Find(IDD_MESSAGE);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(state().messageText, "初期設定に戻しますか？");
        EXPECT_TRUE(q->Visible(IDC_MSG_CANCEL));
        EXPECT_TRUE(q->Visible(IDC_MSG_SKIP));
        // "キャンセル" on the right, "Ok" on the left.
        EXPECT_EQ(q->ControlRect(IDC_MSG_CANCEL).x, 137 * 2);
        EXPECT_EQ(q->ControlRect(IDC_MSG_OK).x, 94 * 2);
        q->Click(IDC_MSG_SKIP);
        q->Click(IDC_MSG_CANCEL);
    });
    main->Click(IDC_FACTORY_RESET);
    EXPECT_TRUE(serial.writes.empty());
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_EQ(state().confirmMode, 0);
    EXPECT_EQ(state().skipResetQuestion, 1);  // ticking the box counts even with cancel
}

// Skip plus OK sends the factory frame, 02 03 with P0 03, where the plain reset uses 01.
TEST_F(GeneralPage, FactoryResetWithSkipBoxAndOkThenNeverAsksAgain) {
    kit.At(10, [&] {
        auto* q = kit.Find(IDD_MESSAGE);
        q->Click(IDC_MSG_SKIP);
        q->Click(IDC_MSG_OK);
    });
    main->Click(IDC_FACTORY_RESET);
    EXPECT_EQ(MessagesShown(), 1);
    ASSERT_FALSE(serial.writes.empty());
    EXPECT_EQ(Hex(serial.writes[0].bytes), "A5 5B 02 03 03 00 01 00 00 00 00 00 F7");
    // A successful Factory Reset ends with "設定完了!" and no time-out follows.
    EXPECT_EQ(SentCodes().back(), "03 01 12");
    // 15 s later there is still one message, and the timers 2500 and 2501 are stopped.
    kit.RunFor(15000);
    EXPECT_EQ(MessagesShown(), 1);
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_FALSE(main->TimerRunning(2500));
    EXPECT_FALSE(main->TimerRunning(2501));

    // Clearing the writes makes SentCodes()[0] the first frame of the second run.
    serial.writes.clear();
    main->Click(IDC_FACTORY_RESET);
    EXPECT_EQ(MessagesShown(), 1);  // no question this time
    ASSERT_FALSE(serial.writes.empty());
    EXPECT_EQ(SentCodes()[0], "02 03 03");
}

// Clicking only sends a request; the box shows the switch's answer once it arrives.
TEST_F(GeneralPage, BeepBoxFollowsOnlyTheSwitch) {
    model.SetBeep(false);
    main->Click(IDC_BEEP);                  // the operator ticks it
    EXPECT_FALSE(main->Checked(IDC_BEEP));  // set back at once
    // P2 DD matches the acknowledgement value that BeepRepliesSetTheBox treats as ticked.
    EXPECT_EQ(Hex(serial.writes.back().bytes), "A5 5B 06 01 0F 00 DD 00 00 00 00 00 0D");
    EXPECT_EQ(state().requestIdle, 1);
    kit.RunFor(100);
    EXPECT_TRUE(main->Checked(IDC_BEEP));  // the switch confirmed
    EXPECT_TRUE(model.State().beepOn);
    main->Click(IDC_BEEP);  // and clears it
    // Clearing sends 06 01 with P0 F0; the box stays ticked until the reply.
    EXPECT_EQ(SentCodes().back(), "06 01 F0");
    EXPECT_TRUE(main->Checked(IDC_BEEP));
    kit.RunFor(100);
    EXPECT_FALSE(main->Checked(IDC_BEEP));
}

TEST_F(GeneralPage, ClearStatusAndClearLogWorkWithoutTheLink) {
    main->SetText(IDC_LINE_IN1, "x");
    main->SetText(IDC_RX_VIEW, "A5 5B");
    // The token is forced busy to show that Clear frees it.
    state().requestIdle = 0;
    main->Click(IDC_CLEAR_STATUS);
    main->Click(IDC_CLEAR_LOG);
    EXPECT_EQ(main->Text(IDC_LINE_IN1), "");
    EXPECT_EQ(main->Text(IDC_RX_VIEW), "");
    EXPECT_EQ(state().requestIdle, 1);  // "Clear" frees the token
    EXPECT_TRUE(serial.writes.empty());
}

TEST_F(GeneralPage, TabsSendTheirQueryAndAreRefusedWhileARequestIsOutstanding) {
    // Presses the centre of a tab control.
    auto tab = [&](int id) {
        kit::Rect r = main->ControlRect(id);
        return main->PressMouse(r.x + r.w / 2, r.y + r.h / 2);
    };
    Fault("all=silent");
    tab(IDC_TAB_MATRIX);
    EXPECT_EQ(dlg->CurrentPage(), PAGE_MATRIX);
    EXPECT_EQ(SentCodes(), std::vector<std::string>{"02 01 01"});
    EXPECT_EQ(state().requestIdle, 0);
    // Timer 1000 guards the outstanding matrix query.
    EXPECT_TRUE(main->TimerRunning(1000));
    EXPECT_FALSE(main->Visible(IDC_STATUS));
    tab(IDC_TAB_GENERAL);  // refused: the matrix query is outstanding
    EXPECT_EQ(dlg->CurrentPage(), PAGE_MATRIX);
    RecordMessageAndOkAfter(10);
    // The matrix query is not resent and times out at 7000, where the status query times out at
    // 6000 after one retry.
    kit.RunFor(7100);
    EXPECT_EQ(messages, std::vector<std::string>{"7000 タイムアウト!"});
    EXPECT_EQ(serial.writes.size(), 1u);  // no retry
    EXPECT_EQ(state().requestIdle, 1);

    tab(IDC_TAB_FIRMWARE);
    EXPECT_EQ(SentCodes().back(), "01 01 00");
    // The firmware query leaves requestIdle at 1: the token is not held.
    EXPECT_EQ(serial.writes.back().bytes[10], 0xCC);
    EXPECT_EQ(state().requestIdle, 1);

    const std::size_t sent = serial.writes.size();
    tab(IDC_TAB_GENERAL);
    EXPECT_EQ(serial.writes.size(), sent);
    EXPECT_TRUE(main->Visible(IDC_STATUS));
    // The windows with ids 134 and 144 are hidden once the general page shows.
    EXPECT_FALSE(kit.Find(134)->IsWindowShown());
    EXPECT_FALSE(kit.Find(144)->IsWindowShown());
    // A press anywhere else moves the window.
    EXPECT_EQ(main->DragCount(), 0);
    // Presses that hit no control start window drags, one for each press.
    main->PressMouse(600, 20);
    main->PressMouse(300, 300);
    EXPECT_EQ(main->DragCount(), 2);
}

// Without a link, the EDID tab still shows window 140 at (1, 56), and the link message comes up at
// 0 ms with nothing sent.
TEST_F(GeneralPage, EdidTabWithoutLinkShowsThePageAndTheLinkMessage) {
    main->Click(IDC_COM_CONNECT);  // disconnect
    RecordMessageAndOkAfter(10);
    kit::Rect r = main->ControlRect(IDC_TAB_EDID);
    main->PressMouse(r.x + 2, r.y + 2);
    kit.RunFor(100);
    EXPECT_EQ(dlg->CurrentPage(), PAGE_EDID);
    EXPECT_TRUE(kit.Find(140)->IsWindowShown());
    EXPECT_EQ(kit.Find(140)->WindowPos().x, 1);
    EXPECT_EQ(kit.Find(140)->WindowPos().y, 56);
    EXPECT_EQ(messages, std::vector<std::string>{"0 COMポート未接続です"});
    EXPECT_TRUE(serial.writes.empty());
}

}  // namespace
}  // namespace hmc::test

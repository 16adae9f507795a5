// Operator sessions on the matrix page against the simulated switch, in virtual time.

#include <map>

#include "pages/CMatrixDlg.h"
#include "pages/CMessageDlg.h"
#include "protocol/PageIds.h"
#include "tests/support/SimSession.h"

namespace hmc::test {
namespace {

// Fixture for the matrix page: each test starts connected, and helpers read back what the page
// shows so checks compare short strings.
class MatrixPage : public SimSession {
protected:
    kit::virt::VirtualWindow* page = nullptr;

    void SetUp() override {
        SimSession::SetUp();
        // Connected here so page clicks pass the link check unless a test closes the link itself.
        Connect();
    }

    // Selects the matrix tab; the page-entry chain starts.
    void Enter() {
        const kit::Rect r = main->ControlRect(IDC_TAB_MATRIX);
        // Clicks the centre of the tab's rectangle; the dialog must then report PAGE_MATRIX and
        // the page window must exist.
        ASSERT_TRUE(main->PressMouse(r.x + r.w / 2, r.y + r.h / 2));
        ASSERT_EQ(dlg->CurrentPage(), PAGE_MATRIX);
        page = kit.Find(IDD_MATRIX);
        ASSERT_NE(page, nullptr);
    }
    // Enters the page and lets the chain run to its end.
    void EnterAndSettle() {
        Enter();
        // 1000 ms of virtual time must cover all nine entry frames and their answers; a token
        // still at 0 means a step never finished.
        kit.RunFor(1000);
        ASSERT_EQ(state().requestIdle, 1) << "the page-entry chain did not end";
        // Clearing the writes leaves only the frames a test itself causes.
        serial.writes.clear();
    }

    // Code and P0..P7 of every frame sent, as hex.
    std::vector<std::string> Sent() const {
        std::vector<std::string> v;
        // Skips the two header bytes and the trailing checksum: bytes 2..11 of each write, such as
        // "02 03 03 00 02 00 00 00 00 00".
        for (const auto& w : serial.writes) v.push_back(Hex(w.bytes.data() + 2, 10));
        return v;
    }

    // The routing the page shows for output o: the picture's digit (by bitmap and by name) and
    // the checked input boxes, "2|2|IN2" style.
    std::string Shown(int o) {
        // Output 1 uses the A controls, any other output the B controls.
        const int picture = o == 1 ? IDC_PICTURE_A : IDC_PICTURE_B;
        const int* boxes = o == 1 ? IDC_INPUTS_A : IDC_INPUTS_B;
        std::string s;
        for (int n = 1; n <= 4; ++n)
            if (page->PictureOf(picture) == BITMAP_DIGITS[n - 1]) s += std::to_string(n);
        s += "|" + page->PictureName(picture) + "|";
        // Every checked box is appended, so two checked boxes would give "IN1IN3" and none gives
        // an empty tail, as in "1|1|".
        for (int n = 1; n <= 4; ++n)
            if (page->Checked(boxes[n - 1])) s += "IN" + std::to_string(n);
        return s;
    }
    // The checked ARC and enable boxes, in the order ON A, OFF A, ON B, OFF B, enable A, B.
    std::string Switches() {
        // One character per box in the fixed order; ARC on for A only with both outputs enabled
        // reads "100111".
        std::string s;
        for (int id :
             {IDC_ARC_ON_A, IDC_ARC_OFF_A, IDC_ARC_ON_B, IDC_ARC_OFF_B, IDC_ENABLE_A, IDC_ENABLE_B})
            s += page->Checked(id) ? '1' : '0';
        return s;
    }

    // The message popup's text and the time it was shown, for each showing; closed ms later.
    std::vector<std::string> messages;
    std::vector<int> idleAtMessage;  // the request token while each popup was up
    std::function<void()> poll;
    kit::virt::VirtualWindow* seen = nullptr;
    void RecordMessageAndOkAfter(std::int64_t ms) {
        // The poll runs every virtual millisecond and re-arms itself at its end, so it watches for
        // the rest of the test; it lives in a member so the lambda can schedule itself again.
        poll = [this, ms] {
            auto* p = kit.Find(IDD_MESSAGE);
            // seen is forgotten as soon as no popup is up, so a later popup given the same window
            // address is still recorded.
            if (!p || !p->IsWindowShown()) seen = nullptr;  // the next popup may reuse the address
            // Each showing is recorded once, with its virtual time, its text and the token at that
            // moment.
            if (p && p->IsWindowShown() && seen != p) {
                seen = p;
                messages.push_back(std::to_string(kit.NowMs()) + " " + state().messageText);
                idleAtMessage.push_back(state().requestIdle);
                kit.After(ms, [p, this] {
                    // The click is skipped if this popup is no longer the one found, so it does
                    // not land on another window.
                    if (kit.Find(IDD_MESSAGE) == p) p->Click(IDC_MSG_OK);
                });
            }
            kit.After(1, poll);
        };
        // First poll at the current virtual time.
        kit.After(0, poll);
    }
};

// --- entering the page -------------------------------------------------------------------------

struct SwitchSetup {
    // One switch state for the entry test; Mixed gives ON A 1, OFF A 0, ON B 0, OFF B 1, enable A
    // 0, enable B 1, so its switches string is "100101".
    const char* name;
    int routeA, routeB;
    bool arcA, arcB;
    bool enabledA, enabledB;
    std::array<bool, 4> sources;
    const char* switches;  // as Switches() reads them
};

// Runs the entry test once per SwitchSetup, each instance named after its name field.
class MatrixPageEntry : public MatrixPage, public ::testing::WithParamInterface<SwitchSetup> {};

TEST_P(MatrixPageEntry, ShowsTheSwitchStateAndEndsWithNoRequestOrTimerLeft) {
    const SwitchSetup& s = GetParam();
    model.SetRoute(1, s.routeA);
    model.SetRoute(2, s.routeB);
    model.SetArc(1, s.arcA);
    model.SetArc(2, s.arcB);
    model.SetOutputEnabled(1, s.enabledA);
    model.SetOutputEnabled(2, s.enabledB);
    // Whether source i+1 is connected decides whether input box i of both outputs is enabled,
    // checked below.
    for (int i = 0; i < 4; ++i) model.ConnectSource(i + 1, s.sources[static_cast<size_t>(i)]);
    // Any popup is recorded and closed after 10 ms; the test expects none.
    RecordMessageAndOkAfter(10);

    Enter();
    // Until the chain has answered, both outputs show input 1 and nothing is checked.
    EXPECT_EQ(Shown(1), "1|1|");
    EXPECT_EQ(Shown(2), "1|1|");
    kit.RunFor(1000);

    const std::string a = std::to_string(s.routeA), b = std::to_string(s.routeB);
    EXPECT_EQ(Shown(1), a + "|" + a + "|IN" + a);
    EXPECT_EQ(Shown(2), b + "|" + b + "|IN" + b);
    EXPECT_EQ(Switches(), s.switches);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(page->Enabled(IDC_INPUTS_A[i]), s.sources[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(page->Enabled(IDC_INPUTS_B[i]), s.sources[static_cast<size_t>(i)]) << i;
    }
    // The chain sends nine frames in a fixed order whatever the switch state: two per output for
    // each of the first two steps, then one 38 01 frame, then one 01 04 frame per input 1 to 4.
    EXPECT_EQ(Sent(), (std::vector<std::string>{
                          "02 01 01 00 00 00 00 00 00 00", "02 01 02 00 00 00 00 00 00 00",
                          "10 02 00 00 01 00 00 00 00 00", "10 02 00 00 02 00 00 00 00 00",
                          "38 01 00 00 00 00 00 00 00 00", "01 04 01 00 00 00 00 00 00 00",
                          "01 04 02 00 00 00 00 00 00 00", "01 04 03 00 00 00 00 00 00 00",
                          "01 04 04 00 00 00 00 00 00 00"}));
    EXPECT_EQ(state().requestIdle, 1);
    // Neither the main timer 1000 nor the page's TIMER_MATRIX may be left running once the chain
    // ends.
    EXPECT_FALSE(main->TimerRunning(1000));
    EXPECT_FALSE(page->TimerRunning(TIMER_MATRIX));
    // No page-open time-out later either.
    kit.RunFor(10000);
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(serial.writes.size(), 9u);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, MatrixPageEntry,
    ::testing::Values(
        SwitchSetup{"Mixed", 2, 4, true, false, false, true, {true, false, true, false}, "100101"},
        SwitchSetup{
            "Reversed", 3, 1, false, true, true, false, {false, true, false, true}, "011010"},
        SwitchSetup{"AllOn", 4, 4, true, true, true, true, {true, true, true, true}, "101011"}),
    [](const ::testing::TestParamInfo<SwitchSetup>& info) { return info.param.name; });

TEST_F(MatrixPage, RoutingReplyWithAnUnknownInputChangesNothingButTheChainGoesOn) {
    model.SetRoute(2, 3);
    // Only output 1's routing reply is altered, once, to name an input that does not exist: output
    // 1 keeps its defaults, output 2 still shows input 3 and all nine frames still go out.
    Fault("02 01=wrong:P2=07,times=1");
    Enter();
    kit.RunFor(1000);
    EXPECT_EQ(Shown(1), "1|1|");  // input 7 does not exist
    EXPECT_EQ(Shown(2), "3|3|IN3");
    EXPECT_EQ(serial.writes.size(), 9u);
    EXPECT_EQ(state().requestIdle, 1);
}

TEST_F(MatrixPage, EachEntryReadsTheSwitchAgain) {
    EnterAndSettle();
    // The model changes while the general tab is shown; the second entry must read it again, so
    // output A shows input 4 and input box 4 of B becomes enabled.
    model.SetRoute(1, 4);
    model.ConnectSource(4, true);
    const kit::Rect general = main->ControlRect(IDC_TAB_GENERAL);
    main->PressMouse(general.x + 2, general.y + 2);
    EXPECT_FALSE(page->IsWindowShown());
    Enter();
    kit.RunFor(1000);
    EXPECT_TRUE(page->IsWindowShown());
    EXPECT_EQ(Shown(1), "4|4|IN4");
    EXPECT_TRUE(page->Enabled(IDC_INPUTS_B[3]));
}

// --- operator commands -------------------------------------------------------------------------

TEST_F(MatrixPage, InputBoxRoutesAndShowsTheInputOnlyOnceTheSwitchAcknowledges) {
    struct Case {
        int box;
        int input, output;
    };
    // Box ids paired with the input and output they route; the frame carries the input in P0 and
    // the output in P2, so box 1109 sends "02 03 03 00 02 00 00 00 00 00".
    const Case cases[] = {{1109, 3, 2}, {1102, 2, 1}, {1110, 4, 2}, {1121, 1, 2}, {1104, 4, 1}};
    for (int i = 0; i < 4; ++i) model.ConnectSource(i + 1, true);
    model.SetRoute(1, 1);
    model.SetRoute(2, 1);
    EnterAndSettle();
    // Acknowledgements of 02 03 are delayed 1000 ms, so at 500 ms the frame is out but the page
    // still shows the old routing and holds the token.
    Fault("02 03=late:1000");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        serial.writes.clear();
        const std::string before = Shown(c.output);
        ASSERT_TRUE(page->Click(c.box));
        EXPECT_FALSE(page->Checked(c.box)) << "the box changes only when the switch confirms";
        kit.RunFor(500);
        ASSERT_EQ(serial.writes.size(), 1u);
        char expected[40];
        std::snprintf(expected, sizeof expected, "02 03 %02X 00 %02X 00 00 00 00 00", c.input,
                      c.output);
        EXPECT_EQ(Sent()[0], expected);
        EXPECT_EQ(Shown(c.output), before);
        EXPECT_EQ(state().requestIdle, 0);
        // By now the delayed acknowledgement has arrived: the page shows the input, the model has
        // the route, the token is free and the guard timer has stopped.
        kit.RunFor(1000);
        const std::string n = std::to_string(c.input);
        EXPECT_EQ(Shown(c.output), n + "|" + n + "|IN" + n);
        EXPECT_EQ(model.State().route[static_cast<size_t>(c.output - 1)], c.input);
        EXPECT_EQ(state().requestIdle, 1);
        EXPECT_FALSE(page->TimerRunning(TIMER_MATRIX));
    }
    // None of the five commands may have led to a popup.
    EXPECT_EQ(MessagesShown(), 0);
}

// Clicking the already routed input must not uncheck it, and the command is still sent again.
TEST_F(MatrixPage, ClickingTheRoutedInputAgainSendsItAgainAndTheBoxStaysChecked) {
    model.ConnectSource(2, true);
    model.SetRoute(1, 2);
    EnterAndSettle();
    ASSERT_TRUE(page->Checked(1102));
    ASSERT_TRUE(page->Click(1102));
    EXPECT_TRUE(page->Checked(1102));
    kit.RunFor(100);
    EXPECT_EQ(Sent(), std::vector<std::string>{"02 03 02 00 01 00 00 00 00 00"});
    EXPECT_EQ(Shown(1), "2|2|IN2");
}

TEST_F(MatrixPage, DoubleClickSendsOneFrame) {
    model.ConnectSource(2, true);
    EnterAndSettle();
    ASSERT_TRUE(page->Click(1102));
    ASSERT_TRUE(page->Click(1102));  // refused silently: the first is outstanding
    // The box stays unchecked until the one acknowledgement, which then shows input 2 on output A.
    EXPECT_FALSE(page->Checked(1102));
    kit.RunFor(100);
    EXPECT_EQ(Sent(), std::vector<std::string>{"02 03 02 00 01 00 00 00 00 00"});
    EXPECT_EQ(Shown(1), "2|2|IN2");
    EXPECT_EQ(MessagesShown(), 0);
}

TEST_F(MatrixPage, ArcBoxesSwitchTheArcAndShowItWhenConfirmed) {
    struct Case {
        int box;
        const char* frame;
        const char* switches;  // after the acknowledgement
    };
    // The cases run in order, each from the previous result; every frame carries the same value in
    // P0 and P6 and names the output in P2, and the boxes change only after the acknowledgement.
    const Case cases[] = {
        {IDC_ARC_ON_A, "10 01 0F 00 01 00 00 00 0F 00", "100111"},
        {IDC_ARC_ON_B, "10 01 0F 00 02 00 00 00 0F 00", "101011"},
        {IDC_ARC_OFF_A, "10 01 F0 00 01 00 00 00 F0 00", "011011"},
        {IDC_ARC_OFF_B, "10 01 F0 00 02 00 00 00 F0 00", "010111"},
    };
    EnterAndSettle();
    // Both ARC off and both outputs enabled before the first click.
    ASSERT_EQ(Switches(), "010111");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        serial.writes.clear();
        const std::string before = Switches();
        ASSERT_TRUE(page->Click(c.box));
        EXPECT_EQ(Switches(), before);
        kit.RunFor(100);
        EXPECT_EQ(Sent(), std::vector<std::string>{c.frame});
        EXPECT_EQ(Switches(), c.switches);
        EXPECT_EQ(state().requestIdle, 1);
    }
    // The last two cases turned ARC off again on both outputs.
    EXPECT_TRUE(model.State().arcOn[1] == false && model.State().arcOn[0] == false);
}

// Unlike routing and ARC, an enable box changes at the click, before any frame goes out, and stays
// so once the switch confirms.
TEST_F(MatrixPage, EnableBoxesShowTheRequestAtOnceAndSwitchTheOutput) {
    model.SetOutputEnabled(1, false);
    EnterAndSettle();
    ASSERT_FALSE(page->Checked(IDC_ENABLE_A));
    ASSERT_TRUE(page->Checked(IDC_ENABLE_B));
    ASSERT_TRUE(page->Click(IDC_ENABLE_B));
    EXPECT_FALSE(page->Checked(IDC_ENABLE_B));
    kit.RunFor(100);
    EXPECT_EQ(Sent(), std::vector<std::string>{"36 F0 00 00 00 01 00 00 00 00"});
    EXPECT_FALSE(page->Checked(IDC_ENABLE_B));
    // The model has output B disabled and the guard timer has stopped.
    EXPECT_FALSE(model.State().outputEnabled[1]);
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_FALSE(page->TimerRunning(TIMER_MATRIX));

    serial.writes.clear();
    ASSERT_TRUE(page->Click(IDC_ENABLE_A));
    kit.RunFor(100);
    EXPECT_EQ(Sent(), std::vector<std::string>{"36 0F 00 01 00 00 00 00 00 00"});
    EXPECT_TRUE(page->Checked(IDC_ENABLE_A));
    EXPECT_TRUE(model.State().outputEnabled[0]);
}

TEST_F(MatrixPage, RefusedEnableSetsTheBoxBackAndReportsTheTimeOutBeforeTheTokenReturns) {
    EnterAndSettle();
    // The switch answers the disable of A with a changed P0: the box goes back to checked at once,
    // yet the token stays taken until the 7000 ms guard fires.
    Fault("36 F0=wrong:P0=01");
    RecordMessageAndOkAfter(500);
    const std::int64_t t0 = kit.NowMs();
    ASSERT_TRUE(page->Click(IDC_ENABLE_A));
    kit.RunFor(100);
    EXPECT_TRUE(page->Checked(IDC_ENABLE_A)) << "the switch still has output A enabled";
    EXPECT_EQ(state().requestIdle, 0);
    kit.RunFor(7500);
    // The time-out shows exactly 7000 ms after the click; the popup closes 500 ms later and only
    // then is the token free.
    EXPECT_EQ(messages, std::vector<std::string>{std::to_string(t0 + 7000) + " タイムアウト"});
    EXPECT_EQ(state().requestIdle, 1);
}

TEST_F(MatrixPage, UnansweredCommandTimesOutAfterSevenSecondsAndKeepsTheBoxes) {
    struct Case {
        int box;
        const char* switches;  // after the time-out
    };
    // Expected Switches() after each case; the enable case ends with enable A unchecked because
    // the box keeps the state the click gave it.
    const Case cases[] = {
        {1103, "010111"},          // routing: the input boxes stay as they were
        {IDC_ARC_ON_B, "010111"},  // ARC
        {IDC_ENABLE_A, "010101"},  // enable: the box keeps the requested state
    };
    model.ConnectSource(3, true);
    EnterAndSettle();
    // From here on the switch answers nothing, so each command ends only by its guard.
    Fault("all=silent");
    RecordMessageAndOkAfter(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        messages.clear();
        idleAtMessage.clear();
        serial.writes.clear();
        const std::string routeA = Shown(1);
        const std::int64_t t0 = kit.NowMs();
        ASSERT_TRUE(page->Click(c.box));
        EXPECT_EQ(state().requestIdle, 0);
        // At 6999 ms no message yet; two more milliseconds cross 7000.
        kit.RunFor(6999);
        EXPECT_EQ(serial.writes.size(), 1u) << kit.NowMs();
        EXPECT_TRUE(messages.empty());
        kit.RunFor(2);
        EXPECT_EQ(messages, std::vector<std::string>{std::to_string(t0 + 7000) + " タイムアウト"});
        EXPECT_EQ(idleAtMessage, std::vector<int>{0}) << "the token comes back when it closes";
        // The popup closes after 1000 ms; only then is the token back, and no frame has been
        // resent.
        kit.RunFor(1000);
        EXPECT_EQ(state().requestIdle, 1);
        EXPECT_EQ(serial.writes.size(), 1u) << "no retry";
        EXPECT_EQ(Shown(1), routeA);
        EXPECT_EQ(Switches(), c.switches);
    }
}

TEST_F(MatrixPage, LateAcknowledgementAfterTheTimeOutStillUpdatesTheBoxes) {
    model.ConnectSource(3, true);
    EnterAndSettle();
    // The acknowledgement arrives at 8000 ms, after the 7000 ms time-out but while its popup is
    // still open, and the page still takes it.
    Fault("02 03=late:8000");
    RecordMessageAndOkAfter(2000);  // the popup is open from 7000 to 9000
    const std::int64_t t0 = kit.NowMs();
    ASSERT_TRUE(page->Click(1109));
    kit.RunFor(8500);
    EXPECT_EQ(messages, std::vector<std::string>{std::to_string(t0 + 7000) + " タイムアウト"});
    EXPECT_EQ(Shown(2), "3|3|IN3") << "the acknowledgement came while the popup was open";
    // After the popup closed at 9000 ms the token is free and no second message followed.
    kit.RunFor(1000);
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(MatrixPage, LinkDownRefusesWithTheMessageAndSendsNothing) {
    model.ConnectSource(2, true);
    EnterAndSettle();
    // Serial-closed with wParam 1 clears serialConnected; each of the three kinds of click then
    // shows the link message and nothing is written.
    main->SendMessage(WM_SERIAL_CLOSED, 1, 0);  // the link fails
    ASSERT_EQ(state().serialConnected, 0);
    RecordMessageAndOkAfter(10);
    ASSERT_TRUE(page->Click(1102));
    kit.RunFor(100);
    ASSERT_TRUE(page->Click(IDC_ARC_ON_A));
    kit.RunFor(100);
    ASSERT_TRUE(page->Click(IDC_ENABLE_B));
    kit.RunFor(100);
    EXPECT_EQ(messages.size(), 3u);
    for (const auto& m : messages) EXPECT_NE(m.find(" COMポート未接続です"), std::string::npos);
    EXPECT_TRUE(serial.writes.empty());
    EXPECT_EQ(Shown(1), "1|1|IN1");
    // Only enable B differs from the initial "010111": its box was toggled off by the click though
    // no frame went out.
    EXPECT_EQ(Switches(), "010110") << "the enable box keeps the state the click gave it";
}

// --- operator commands and the page-entry chain --------------------------------------------------

TEST_F(MatrixPage, ClicksWhileTheEntryChainRunsAreRefusedUntilItsLastAnswer) {
    for (int i = 0; i < 4; ++i) model.ConnectSource(i + 1, true);
    // With replies 300 ms late the chain stays long enough in the input queries to click during
    // them.
    Fault("01 04=late:300");  // widens the steps of the input queries
    Enter();
    // Wait until the chain has reached the input queries, then click in each of them.
    std::vector<std::size_t> sentAtClick;
    // Steps of 50 ms, at most 40 of them (2000 ms), stop once all nine frames are out; clicks are
    // made only from the fifth frame on, during the input queries.
    for (int step = 0; step < 40 && serial.writes.size() < 9; ++step) {
        kit.RunFor(50);
        if (serial.writes.size() < 5) continue;
        const std::size_t before = serial.writes.size();
        EXPECT_EQ(state().requestIdle, 0) << "the chain holds the token";
        page->Click(1109);
        page->Click(IDC_ARC_ON_B);
        EXPECT_FALSE(page->Checked(1109));
        EXPECT_FALSE(page->Checked(IDC_ARC_ON_B));
        sentAtClick.push_back(before);
    }
    kit.RunFor(1000);
    EXPECT_FALSE(sentAtClick.empty());
    std::vector<std::string> codes;
    // Only code and P0, the first eight characters of each hex string, are compared; the clicks
    // added nothing to the chain's nine frames.
    for (const auto& s : Sent()) codes.push_back(s.substr(0, 8));
    EXPECT_EQ(codes,
              (std::vector<std::string>{"02 01 01", "02 01 02", "10 02 00", "10 02 00", "38 01 00",
                                        "01 04 01", "01 04 02", "01 04 03", "01 04 04"}));
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_EQ(MessagesShown(), 0);

    // Once the chain has ended the same click goes through.
    ASSERT_TRUE(page->Click(1109));
    kit.RunFor(100);
    EXPECT_EQ(Sent().back(), "02 03 03 00 02 00 00 00 00 00");
    EXPECT_EQ(Shown(2), "3|3|IN3");
}

TEST_F(MatrixPage, AnEntryStepWithoutAnswerTimesOutInsteadOfHoldingTheTokenForever) {
    Fault("01 04=silent,after=1,times=1");  // the query of input 2 is not answered
    RecordMessageAndOkAfter(100);
    Enter();
    // After 500 ms the chain has sent seven frames: the five before the input queries and the
    // queries of inputs 1 and 2.
    kit.RunFor(500);
    ASSERT_EQ(serial.writes.size(), 7u);
    const std::int64_t sent = serial.writes.back().atMs;
    kit.RunFor(8000);
    ASSERT_EQ(messages.size(), 1u);
    // The query went out a wire time after the page posted it and started its guard.
    EXPECT_NEAR(std::stoll(messages[0]), sent + 7000, 10);
    EXPECT_NE(messages[0].find(" タイムアウト"), std::string::npos);
    EXPECT_EQ(state().requestIdle, 1);
    // The chain does not go on after its time-out: still seven frames.
    EXPECT_EQ(serial.writes.size(), 7u);
}

TEST_F(MatrixPage, StaleEntryAnswerIsNeverTakenForTheAnswerOfAnOperatorCommand) {
    for (int i = 0; i < 4; ++i) model.ConnectSource(i + 1, true);
    // The chain dies at input 2; a routing command follows, and the lost input-2 answer turns up
    // while the routing acknowledgement, delayed 200 ms, is still awaited.
    Fault("01 04=silent,after=1,times=1");
    Fault("02 03=late:200");
    RecordMessageAndOkAfter(100);
    Enter();
    kit.RunFor(9000);  // the chain timed out at input 2
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_EQ(state().requestIdle, 1);
    serial.writes.clear();

    ASSERT_TRUE(page->Click(1109));
    kit.RunFor(50);
    ASSERT_EQ(Sent(), std::vector<std::string>{"02 03 03 00 02 00 00 00 00 00"});
    // The missing answer of the chain turns up now, before the routing acknowledgement.
    Receive(Frame(0x01, 0x04, {0x02, 0x00, 0xFF}));
    kit.RunFor(20);
    EXPECT_EQ(serial.writes.size(), 1u) << "the dead chain must not go on";
    EXPECT_EQ(state().requestIdle, 0) << "the routing command is still outstanding";
    // The routing command's guard still runs, since the stale answer did not end the request.
    EXPECT_TRUE(page->TimerRunning(TIMER_MATRIX));
    EXPECT_FALSE(page->Enabled(1102)) << "what the switch reported is still shown";
    kit.RunFor(500);
    EXPECT_EQ(Shown(2), "3|3|IN3");
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_FALSE(page->TimerRunning(TIMER_MATRIX));
    // No second time-out: the routing guard was stopped by its own acknowledgement.
    kit.RunFor(8000);
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(MatrixPage, UnsolicitedAcknowledgementsDoNotEndAnotherRequest) {
    model.ConnectSource(3, true);
    EnterAndSettle();
    // While a routing command waits 500 ms for its acknowledgement, an ARC and an enable
    // acknowledgement arrive unasked; the page shows what they report, but the token and guard
    // stay with the routing command.
    Fault("02 03=late:500");
    ASSERT_TRUE(page->Click(1103));
    kit.RunFor(50);
    // An ARC acknowledgement and an enable acknowledgement nobody asked for.
    Receive(Frame(0x10, 0x01, {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x0F}));
    Receive(Frame(0x36, 0x0F));
    kit.RunFor(50);
    EXPECT_EQ(state().requestIdle, 0);
    EXPECT_TRUE(page->TimerRunning(TIMER_MATRIX));
    EXPECT_TRUE(page->Checked(IDC_ARC_ON_B)) << "the switch reported its ARC";
    kit.RunFor(1000);
    EXPECT_EQ(Shown(1), "3|3|IN3");
    EXPECT_EQ(state().requestIdle, 1);
}

}  // namespace
}  // namespace hmc::test

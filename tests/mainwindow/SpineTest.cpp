// Start-up, the request gate, the send path and the transmit relay of the main window.

#include "pages/CMessageDlg.h"
#include "tests/support/Session.h"

namespace hmc::test {
namespace {

using Spine = Session;

// Nothing here calls Connect, so this is the window as start-up leaves it: no link and COM mode.
TEST_F(Spine, StartsInComModeWithEmptyStatusAndRefreshingPortList) {
    EXPECT_EQ(state().controlMode, CONTROL_MODE_COM);
    EXPECT_TRUE(main->Checked(IDC_COM_MODE));
    EXPECT_FALSE(main->Checked(IDC_TCP_MODE));
    // Every status line from IDC_LINE_FIRST to IDC_LINE_LAST, both ends included, must be empty;
    // the id is streamed so a failure names the line.
    for (int id = IDC_LINE_FIRST; id <= IDC_LINE_LAST; ++id) EXPECT_EQ(main->Text(id), "") << id;
    // A requestIdle of 1 means the request token is free; the gate test below shows a granted
    // request taking it to 0.
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_EQ(state().busyText, "設定");
    EXPECT_EQ(main->Text(IDC_PORT_LIST), "COM3");
    EXPECT_TRUE(main->TimerRunning(TIMER_PORT_REFRESH));
    EXPECT_TRUE(main->KeyFilter());
    EXPECT_EQ(main->Title(), "4x2　HDMIマトリックスコントローラー　Ver1.16");
    // TCP controls are disabled in COM mode, the COM ones enabled.
    EXPECT_FALSE(main->Enabled(IDC_TCP_CONNECT));
    EXPECT_FALSE(main->Enabled(IDC_SEARCH));
    EXPECT_TRUE(main->Enabled(IDC_COM_CONNECT));
    // The system menu ends with a separator and the About item, and has no Move item.
    auto menu = main->SystemMenu();
    // At least two items are asserted first, so that menu.size() - 2 below cannot wrap round on
    // the unsigned size.
    ASSERT_GE(menu.size(), 2u);
    EXPECT_EQ(menu[menu.size() - 2].id, 0);
    EXPECT_EQ(menu.back().id, IDM_ABOUTBOX);
    EXPECT_EQ(menu.back().text, "关于 HDMI Matrix(&A)...");
    // Every item is checked, not only the tail, for the Move text.
    for (const auto& item : menu) EXPECT_EQ(item.text.find("移動"), std::string::npos);
    EXPECT_EQ(main->Tooltip(IDC_CLOSE), "クローズ");
    EXPECT_EQ(main->Tooltip(IDC_MINIMIZE), "最小化");
}

// The gate has three outcomes: with the chosen link down it refuses and shows that link's message,
// with the link up but the token taken it refuses without a popup, and otherwise it grants and
// takes the token.
TEST_F(Spine, RequestGateRefusesWithTheLinksMessageOrSilently) {
    struct Case {
        std::uint8_t mode;
        bool linkUp;
        int requestIdle;
        bool expectReady;
        const char* expectMessage;
    };
    // Each case raises only the connected flag of the link its mode selects, so the other link is
    // always down; the two link-down texts differ only by the trailing exclamation mark in TCP
    // mode.
    const Case cases[] = {
        {CONTROL_MODE_COM, false, 1, false, "COMポート未接続です"},
        {CONTROL_MODE_TCP, false, 1, false, "COMポート未接続です!"},
        {CONTROL_MODE_COM, true, 0, false, ""},  // busy: refused without a word
        {CONTROL_MODE_TCP, true, 0, false, ""},
        {CONTROL_MODE_COM, true, 1, true, ""},
        {CONTROL_MODE_TCP, true, 1, true, ""},
    };
    for (const Case& c : cases) {
        state().controlMode = c.mode;
        state().serialConnected = c.mode == CONTROL_MODE_COM && c.linkUp;
        state().tcpConnected = c.mode == CONTROL_MODE_TCP && c.linkUp;
        state().requestIdle = c.requestIdle;
        // The text is cleared first so that a silent refusal is told apart from text left by the
        // previous case.
        state().messageText.clear();
        const int before = MessagesShown();
        // Armed for the current virtual time so that a message the gate shows is answered during
        // the call; messageOpen is then expected back at 0.
        OkMessageAt(kit.NowMs());
        EXPECT_EQ(dlg->CheckLinkReady(), c.expectReady) << int(c.mode) << c.linkUp;
        EXPECT_EQ(state().messageText, c.expectMessage);
        // A non-empty expected text means exactly one popup, an empty one none; counting from
        // before keeps earlier cases out of it.
        EXPECT_EQ(MessagesShown() - before, *c.expectMessage ? 1 : 0);
        EXPECT_EQ(state().messageOpen, 0);
        // Only a granted request takes the token: the busy cases start at 0 and stay 0, the
        // link-down cases start at 1 and stay 1.
        EXPECT_EQ(state().requestIdle, c.expectReady ? 0 : c.requestIdle);
        // Work the gate left scheduled is run off here so it cannot leak into the next case.
        kit.RunPending();
    }
}

// Without Connect the link is down, so a click on the status control stops at the gate: one
// message, no write and the token still free.
TEST_F(Spine, AClickWithoutALinkShowsTheMessageAndSendsNothing) {
    OkMessageAt(100);
    main->Click(IDC_STATUS);
    EXPECT_EQ(state().messageText, "COMポート未接続です");
    EXPECT_TRUE(serial.writes.empty());
    EXPECT_EQ(state().requestIdle, 1);
}

// Every expected frame starts A5 5B and ends with a byte that brings the sum of bytes 2..11 to a
// multiple of 0x100: 01+04+01 = 06 and 06+FA = 0x100; for the cleared frame the sum is 0 and the
// byte 00.
TEST_F(Spine, SendFrameCompletesChecksumsInPlace) {
    Connect();
    SCmdFrame& f = state().cmdFrame;
    f.ClearCommand();
    dlg->SendFrame(13, f.data());
    EXPECT_EQ(Hex(serial.writes.back().bytes), "A5 5B 00 00 00 00 00 00 00 00 00 00 00");
    struct Vector {
        std::array<std::uint8_t, 10> body;  // bytes 2..11
        const char* wire;
    };
    const Vector vectors[] = {
        {{0x01, 0x04, 0x01}, "A5 5B 01 04 01 00 00 00 00 00 00 00 FA"},
        {{0x01, 0x0B}, "A5 5B 01 0B 00 00 00 00 00 00 00 00 F4"},
        {{0x02, 0x03, 0x01, 0x00, 0x01}, "A5 5B 02 03 01 00 01 00 00 00 00 00 F9"},
    };
    for (const Vector& v : vectors) {
        // Only bytes 2..11 are overwritten; header and last byte are left from the previous send,
        // and the wire must still carry the checksum of the new body.
        std::copy(v.body.begin(), v.body.end(), f.bytes.begin() + 2);
        dlg->SendFrame(13, f.data());
        dlg->SendFrame(13, f.data());  // a retry sends the very same bytes
        // Asserted before indexing size() - 2.
        ASSERT_GE(serial.writes.size(), 2u);
        EXPECT_EQ(Hex(serial.writes[serial.writes.size() - 2].bytes), v.wire);
        EXPECT_EQ(Hex(serial.writes.back().bytes), v.wire);
    }
    // A block leaves as 257 bytes with its checksum first.
    SDataBlock& b = state().edidBlock;
    // Payload bytes 0..255 sum to 32640, 0x7F80; the expected first byte 0x80 brings that to
    // 0x8000, a multiple of 0x100, the same rule as the frame checksum.
    for (int i = 0; i < 256; ++i) b.Payload()[i] = static_cast<std::uint8_t>(i);
    dlg->SendFrame(256, b.data());
    // The 256 passed in is the payload length; one checksum byte is put in front, 257 on the wire,
    // with payload byte 0 second.
    ASSERT_EQ(serial.writes.back().bytes.size(), 257u);
    EXPECT_EQ(serial.writes.back().bytes[0], 0x80);
    EXPECT_EQ(serial.writes.back().bytes[1], 0x00);
}

// An ILink that keeps a copy of each transmitted buffer, letting the test count and size what went
// out over it.
struct RecordingLink : ILink {
    std::vector<std::vector<std::uint8_t>> sent;
    void Transmit(const std::uint8_t* d, std::size_t n) override { sent.push_back({d, d + n}); }
};

// Builds the app by hand instead of using the fixture so the TCP part of MainWindowParts can be
// replaced by the recording link before the window is created.
TEST(SpineTcp, TheRadioChoosesTheLinkAtEverySend) {
    kit::virt::VirtualKit kit;
    ScriptedSerial serial;
    serial.kit = &kit;
    ScriptedPorts ports;
    RecordingLink tcp;
    CHDMIMatrixApp app(kit, serial, ports);
    MainWindowParts parts = app.Parts();
    parts.tcp = &tcp;
    CHDMIMatrixDlg dlg(parts);
    ASSERT_TRUE(dlg.Create());
    auto* main = kit.Find(IDD_MAIN);
    SCmdFrame& f = app.state.cmdFrame;
    f.ClearCommand();
    // Neither link is connected here, yet SendFrame still writes: this send goes to serial in COM
    // mode, the one after the radio click to the recorder.
    dlg.SendFrame(13, f.data());
    main->Click(IDC_TCP_MODE);
    dlg.SendFrame(13, f.data());
    EXPECT_EQ(serial.writes.size(), 1u);
    ASSERT_EQ(tcp.sent.size(), 1u);
    EXPECT_EQ(tcp.sent[0].size(), 13u);
    EXPECT_EQ(app.state.controlMode, CONTROL_MODE_TCP);
}

// Each WM_SEND_REQUEST code chooses what is transmitted: 2, 4 and 5 send the command frame, 7 and
// 0 send nothing, 1000 only stops timer 1000, 6 the firmware block and 3 the EDID block; every
// code returns 1.
TEST_F(Spine, TransmitRelayCodes) {
    Connect();
    SCmdFrame& f = state().cmdFrame;
    f.ClearCommand();
    // Code 02 01 with P0 = 1; these bytes sum to 04, so the expected checksum is FC.
    f.bytes[2] = 0x02;
    f.bytes[3] = 0x01;
    f.SetP(0, 1);
    state().fwBlock.Payload()[0] = 0x01;  // checksum FF
    // Timer 1000 is started for 7000 ms so the table can see which code stops it.
    main->SetTimer(1000, 7000);
    struct Case {
        int code;
        const char* sent;  // hex of the bytes sent, or "" for nothing
        bool stopsTimer1000;
    };
    const Case cases[] = {
        {2, "A5 5B 02 01 01 00 00 00 00 00 00 00 FC", false},
        {4, "A5 5B 02 01 01 00 00 00 00 00 00 00 FC", false},
        {5, "A5 5B 02 01 01 00 00 00 00 00 00 00 FC", false},
        {7, "", false},
        {0, "", false},
        {1000, "", true},
    };
    for (const Case& c : cases) {
        // Cleared per case so serial.Sent() shows only that code's output.
        serial.writes.clear();
        EXPECT_EQ(main->SendMessage(WM_SEND_REQUEST, c.code, 0), 1) << c.code;
        EXPECT_EQ(serial.Sent(),
                  (*c.sent ? std::vector<std::string>{c.sent} : std::vector<std::string>{}))
            << c.code;
        EXPECT_EQ(main->TimerRunning(1000), !c.stopsTimer1000) << c.code;
    }
    // Blocks leave as 257 bytes, checksum first: FF for the firmware block whose only non-zero
    // payload byte is 01.
    serial.writes.clear();
    main->SendMessage(WM_SEND_REQUEST, 6, 0);
    ASSERT_EQ(serial.writes.size(), 1u);
    EXPECT_EQ(serial.writes[0].bytes.size(), 257u);
    EXPECT_EQ(serial.writes[0].bytes[0], 0xFF);
    main->SendMessage(WM_SEND_REQUEST, 3, 0);
    EXPECT_EQ(serial.writes.back().bytes.size(), 257u);
    EXPECT_EQ(serial.writes.back().bytes[0], 0x00);  // an all-zero EDID block
}

// The OK click is scheduled for virtual time 10 and runs while the About box is open;
// ChooseSystemMenu returns only once it has closed, so the box is gone afterwards.
TEST_F(Spine, AboutBoxFromTheSystemMenuAndCloseButtonEndsTheRun) {
    kit.At(10, [this] {
        auto* about = kit.Find(IDD_ABOUT);
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(about->Title(), "About HDMIマトリックス");
        EXPECT_EQ(about->Text(1201), "HDMIマトリックス，1.0 版");
        about->Click(kit::ID_OK);
    });
    main->ChooseSystemMenu(IDM_ABOUTBOX);
    EXPECT_EQ(kit.Find(IDD_ABOUT), nullptr);

    // The close click is scheduled 50 ms ahead before DoModal is entered, since DoModal does not
    // return until the window ends; it is expected to return 0.
    kit.At(kit.NowMs() + 50, [this] { main->Click(IDC_CLOSE); });
    EXPECT_EQ(dlg->DoModal(), 0);
}

// Each key is pressed on the main window and then on an open message popup; PressKey returning
// true and the popup staying shown mean none of them closed it.
TEST_F(Spine, KeysNeverCloseTheMainWindowOrAPopup) {
    for (int key : {13, 27, 32}) EXPECT_TRUE(main->PressKey(key));
    // A text is set so the popup has something to show; the timed callback runs while
    // ShowMessagePopup is still inside its popup.
    state().messageText = "タイムアウト";
    kit.At(10, [this] {
        auto* msg = kit.Find(IDD_MESSAGE);
        for (int key : {13, 27, 32}) EXPECT_TRUE(msg->PressKey(key));
        EXPECT_TRUE(msg->IsWindowShown());
        msg->Click(IDC_MSG_OK);
    });
    dlg->ShowMessagePopup();
    // messageOpen is back at 0 once the popup has been closed by its OK button.
    EXPECT_EQ(state().messageOpen, 0);
}

}  // namespace
}  // namespace hmc::test

// Operator sessions on the EDID page against the simulated switch, in virtual time.

#include "EdidSession.h"
#include "protocol/CommandCatalogue.h"
#include "sim/SimCodes.h"

namespace hmc::test {
namespace {

namespace fs = std::filesystem;

using EdidPage = EdidSession;

// The byte sent as P1 in the fixed-EDID frames and in the upload's first commands, named so the
// cases read alike.
constexpr std::uint8_t F0 = 0xF0;

// Two test-data files the page must accept: a 128-byte one and a 256-byte one.
const char* const ACCEPT_128 = "accept_128__Eizo_ENC1844_CG211__3D2C8CA38AF0.BIN";
const char* const ACCEPT_256 = "accept_256-cea__DENON_DON0064__DD0F5EF7616D.BIN";

TEST_F(EdidPage, EntryFillsTheListsAndTheInputListAndStopsTheEntryGuard) {
    // Fresh page, as the first visit made it.
    ASSERT_EQ(page->ListCount(IDC_EDID_FIXED_LIST), 16);
    // Item i of the fixed list is FixedEdidName(i) for i from 0 to 15. Outside that range the name
    // is an empty string on both sides.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(page->ListText(IDC_EDID_FIXED_LIST, i), CEDIDDlg::FixedEdidName(i)) << i;
    EXPECT_EQ(page->ListText(IDC_EDID_FIXED_LIST, 15), "EDID_AUTO");
    EXPECT_EQ(CEDIDDlg::FixedEdidName(16), "");
    EXPECT_EQ(CEDIDDlg::FixedEdidName(-1), "");
    // All three target lists hold the same five items, so item 4 ("All Input") means every input
    // in the cases below.
    for (int id : {IDC_EDID_FIXED_TARGET, IDC_EDID_COPY_TARGET, IDC_EDID_FILE_TARGET}) {
        std::vector<std::string> items;
        for (int i = 0; i < page->ListCount(id); ++i) items.push_back(page->ListText(id, i));
        EXPECT_EQ(items, (std::vector<std::string>{"IN1", "IN2", "IN3", "IN4", "All Input"}));
    }
    // Source item 1 is output B, which the copy cases below use as item 1.
    EXPECT_EQ(page->ListText(IDC_EDID_COPY_SOURCE, 1), "HDMI OUTB");
    for (int id : {IDC_EDID_FIXED_LIST, IDC_EDID_FIXED_TARGET, IDC_EDID_COPY_SOURCE,
                   IDC_EDID_COPY_TARGET, IDC_EDID_FILE_TARGET})
        EXPECT_EQ(page->ListSelection(id), 0) << id;
    EXPECT_EQ(page->Text(IDC_EDID_FILE_PATH), "");
    EXPECT_TRUE(page->KeyFilter());

    // The entry query and the three that followed it; every input reports the automatic EDID.
    EXPECT_EQ(SentCodes(),
              (std::vector<std::string>{"01 0C 01", "01 0C 02", "01 0C 03", "01 0C 04"}));
    // The simulator starts with every input on the automatic EDID, so all four labels show
    // EDID_AUTO.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(page->Text(IDC_EDID_IN1 + i), "EDID_AUTO");
    EXPECT_FALSE(main->TimerRunning(1000));
    // Once the chain ends, no timer id from 2510 to 2518 on the page and not 1000 on the main
    // window stays set, so no guard can fire later.
    for (int t = 2510; t <= 2518; ++t) EXPECT_FALSE(page->TimerRunning(t)) << t;
    EXPECT_TRUE(messages.empty());

    // Leave and come back: the sequence runs again and shows what the switch now reports.
    model.SetEdidStatus(1, 0x00);
    // Inputs 1 to 4 get 0x00, copy B, 0x0E and copy A, which the labels must show after re-entry.
    model.SetEdidStatus(2, sim::EDID_COPY_B);
    model.SetEdidStatus(3, 0x0E);
    model.SetEdidStatus(4, sim::EDID_COPY_A);
    // Pressing 2 pixels inside the general tab's rectangle switches away from the EDID page.
    const kit::Rect general = main->ControlRect(IDC_TAB_GENERAL);
    main->PressMouse(general.x + 2, general.y + 2);
    EXPECT_FALSE(page->IsWindowShown());
    EnterPage();
    // The raw ids 1109 to 1112 read inputs 1 to 4 in order. 0x00 shows FixedEdidName(0) and 0x0E
    // shows FixedEdidName(14).
    EXPECT_EQ(page->Text(1109), "1080i,Stereo Audio 2.0");
    EXPECT_EQ(page->Text(1110), "COPY TX B");
    EXPECT_EQ(page->Text(1111), "4K2K60,HD Audio 7.1");
    EXPECT_EQ(page->Text(1112), "COPY TX A");
    EXPECT_FALSE(main->TimerRunning(1000));
    // Eight writes: four queries from the first visit and four from the re-entry.
    EXPECT_EQ(serial.writes.size(), 8u);
}

TEST_F(EdidPage, InputListTextForEveryStatusValue) {
    // With no far end, only the replies built below reach the page.
    serial.far = nullptr;  // the switch stays silent; only the replies below arrive
    for (int v = 0; v <= 0xFF; ++v) {
        page->SetText(1110, "before");
        // The query for input 2 is outstanding.
        BuildEdidStatus(state().cmdFrame, INPUT_2);
        state().requestIdle = 0;
        // The reply is 01 0C with P0 02, P1 00, and P2 carrying the status value under test.
        app->edidPage.HandleReply([&] {
            SCmdFrame f;
            auto bytes = Frame(0x01, 0x0C, {0x02, 0x00, static_cast<std::uint8_t>(v)});
            std::copy(bytes.begin(), bytes.end(), f.bytes.begin());
            return f;
        }());
        // Runs the queued work, which sends the query for input 3.
        kit.RunPending();  // the relay of the next query
        // Expected mapping: 0x00 to 0x0E give fixed names; 0x0F and 0x10 give the copy texts, even
        // though list item 15 is EDID_AUTO; 0x11 and 0x12 give EDID_AUTO. Anything from 0x13 up
        // leaves "before" standing.
        std::string want = "before";
        if (v <= 0x0E) want = CEDIDDlg::FixedEdidName(v);
        if (v == 0x0F) want = "COPY TX A";
        if (v == 0x10) want = "COPY TX B";
        if (v == 0x11 || v == 0x12) want = "EDID_AUTO";
        EXPECT_EQ(page->Text(1110), want) << "status " << v;
        // Each reply for input 2 asks for input 3 under its own guard.
        EXPECT_EQ(Hex(serial.writes.back().bytes.data() + 2, 3), "01 0C 03");
        EXPECT_TRUE(page->TimerRunning(2515));
    }
    // Stops the last guard so none outlives the test.
    page->KillTimer(2515);
}

// One operator setting: the two list choices, the button, the one frame expected, and the switch
// state after it.
struct SettingCase {
    const char* what;
    int list, item;     // the EDID or source list and its item
    int target, titem;  // the target list and its item
    int button;
    std::vector<std::uint8_t> frame;    // what goes out
    std::array<std::uint8_t, 4> after;  // the switch's EDID status per input afterwards
};

// The cases run in order on one simulated switch, so each row's `after` builds on the rows before
// it. Row 3 keeps IN3 at 0x08 from row 2. Fixed items 0, 8 and 14 send P0 0x01, 0x09 and 0x0F, but
// store 0x00, 0x08 and 0x0E. A single target uses code 0x02 with P2 set to the input number, and
// All Input uses 0x01 with P2 00. Copies use 0x04 and 0x03 the same way.
TEST_F(EdidPage, SettingsSendTheirCommandAndEndInTheDoneState) {
    model.ConnectDisplay(1, true);
    model.ConnectDisplay(2, true);
    const std::uint8_t AUTO = sim::EDID_AUTO, CA = sim::EDID_COPY_A, CB = sim::EDID_COPY_B;
    const SettingCase cases[] = {
        {"EDID_AUTO to All Input",
         IDC_EDID_FIXED_LIST,
         15,
         IDC_EDID_FIXED_TARGET,
         4,
         IDC_EDID_FIXED_SET,
         Frame(0x03, 0x01, {0x12, F0, 0x00}),
         {AUTO, AUTO, AUTO, AUTO}},
        {"3D,HD Audio 7.1 to IN3",
         IDC_EDID_FIXED_LIST,
         8,
         IDC_EDID_FIXED_TARGET,
         2,
         IDC_EDID_FIXED_SET,
         Frame(0x03, 0x02, {0x09, F0, 0x03}),
         {AUTO, AUTO, 0x08, AUTO}},
        {"1080i,Stereo Audio 2.0 to IN1",
         IDC_EDID_FIXED_LIST,
         0,
         IDC_EDID_FIXED_TARGET,
         0,
         IDC_EDID_FIXED_SET,
         Frame(0x03, 0x02, {0x01, F0, 0x01}),
         {0x00, AUTO, 0x08, AUTO}},
        {"4K2K60,HD Audio 7.1 to All Input",
         IDC_EDID_FIXED_LIST,
         14,
         IDC_EDID_FIXED_TARGET,
         4,
         IDC_EDID_FIXED_SET,
         Frame(0x03, 0x01, {0x0F, F0, 0x00}),
         {0x0E, 0x0E, 0x0E, 0x0E}},
        {"copy OUTB to IN1",
         IDC_EDID_COPY_SOURCE,
         1,
         IDC_EDID_COPY_TARGET,
         0,
         IDC_EDID_COPY_SET,
         Frame(0x03, 0x04, {0x02, 0x00, 0x01}),
         {CB, 0x0E, 0x0E, 0x0E}},
        {"copy OUTA to IN4",
         IDC_EDID_COPY_SOURCE,
         0,
         IDC_EDID_COPY_TARGET,
         3,
         IDC_EDID_COPY_SET,
         Frame(0x03, 0x04, {0x01, 0x00, 0x04}),
         {CB, 0x0E, 0x0E, CA}},
        {"copy OUTA to All Input",
         IDC_EDID_COPY_SOURCE,
         0,
         IDC_EDID_COPY_TARGET,
         4,
         IDC_EDID_COPY_SET,
         Frame(0x03, 0x03, {0x01, 0x00, 0x00}),
         {CA, CA, CA, CA}},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t from = serial.writes.size();
        ASSERT_TRUE(page->ChooseListItem(c.list, c.item));
        ASSERT_TRUE(page->ChooseListItem(c.target, c.titem));
        // Choosing list items alone must write nothing to the link.
        EXPECT_EQ(serial.writes.size(), from) << "choosing an item sends nothing";
        std::vector<std::string> busy;
        std::int64_t closedAt = -1;
        const std::int64_t t0 = kit.NowMs();
        // Virtual-time probes read the busy label 1 ms after the click (still working) and again
        // at 60 ms (done).
        kit.At(t0 + 1, [&] { busy.push_back(kit.Find(IDD_BUSY)->Text(IDC_BUSY_LABEL)); });
        kit.At(t0 + 60, [&] {
            // The answer has come back: the done state shows while the popup stays up.
            auto* b = kit.Find(IDD_BUSY);
            ASSERT_NE(b, nullptr);
            busy.push_back(b->Text(IDC_BUSY_LABEL));
            EXPECT_TRUE(b->Visible(IDC_BUSY_DONE));
            EXPECT_EQ(state().requestIdle, 1);
        });
        // Click runs virtual time until the popup goes, so closedAt measures the whole setting.
        ASSERT_TRUE(page->Click(c.button));  // returns when the busy popup has closed
        closedAt = kit.NowMs();
        EXPECT_EQ(SentSince(from), std::vector<std::string>{Hex(c.frame)});
        EXPECT_EQ(busy, (std::vector<std::string>{"設定 . . .", "設定完了!"}));
        // Frame out and answer back take about 15 ms on the wire; then 900 ms of done state.
        EXPECT_GE(closedAt - t0, 900);
        EXPECT_LE(closedAt - t0, 960);
        EXPECT_EQ(state().requestIdle, 1);
        EXPECT_EQ(kit.Find(IDD_BUSY), nullptr);
        for (int t : {1000, 1004, 2510}) EXPECT_FALSE(page->TimerRunning(t)) << t;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(model.State().edidStatus[i], c.after[i]) << "IN" << i + 1;
    }
    // "ステータス" reads the last state back into the list.
    ASSERT_TRUE(page->Click(IDC_EDID_STATUS));
    // One virtual second is enough for the four status queries. The last row left every input on
    // copy A.
    kit.RunFor(1000);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(page->Text(IDC_EDID_IN1 + i), "COPY TX A");
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_TRUE(messages.empty());
}

TEST_F(EdidPage, FixedSettingEndsOnlyOnTheExactAcknowledgement) {
    // "3D,HD Audio 7.1" to IN3 is 03 02 09 F0 03; the reply's P1 is 00 although the command
    // carried F0.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> reply;
        bool done;
    };
    // Each case changes one field of the exact acknowledgement, or sends another command's reply.
    // Only the first may end the setting.
    const Case cases[] = {
        {"exact", Frame(0x03, 0x02, {0x00, 0x00, 0x03, 0x00}), true},
        {"refused", Frame(0x03, 0x02, {0x01, 0x00, 0x03, 0x00}), false},
        {"other input", Frame(0x03, 0x02, {0x00, 0x00, 0x02, 0x00}), false},
        {"P1 echoed", Frame(0x03, 0x02, {0x00, F0, 0x03, 0x00}), false},
        {"P3 set", Frame(0x03, 0x02, {0x00, 0x00, 0x03, 0x01}), false},
        {"other command", Frame(0x03, 0x01, {0x00, 0x00, 0x03, 0x00}), false},
        {"status reply", Frame(0x01, 0x0C, {0x05, 0x00, 0x03}), false},
    };
    page->ChooseListItem(IDC_EDID_FIXED_LIST, 8);
    page->ChooseListItem(IDC_EDID_FIXED_TARGET, 2);
    // The RunFor(600) below is longer than the 500 set here, so the timeout message is checked
    // after that delay.
    okAfterMs = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each answer comes back 20 ms after the command.
        Answer([&](const std::vector<std::uint8_t>&) { return c.reply; }, 20);
        messages.clear();
        const std::int64_t t0 = kit.NowMs();
        ASSERT_TRUE(page->Click(IDC_EDID_FIXED_SET));
        if (c.done) {
            EXPECT_TRUE(messages.empty());
            // Exactly 20 ms for the answer plus the 900 ms done state.
            EXPECT_EQ(kit.NowMs() - t0, 20 + 900);
        } else {
            // The wait runs its full 7000 ms, then the busy popup goes and the message shows.
            EXPECT_EQ(messages,
                      std::vector<std::string>{std::to_string(t0 + 7000) + " タイムアウト"});
            kit.RunFor(600);
            EXPECT_EQ(kit.Find(IDD_MESSAGE), nullptr);
        }
        EXPECT_EQ(kit.Find(IDD_BUSY), nullptr);
        EXPECT_EQ(state().requestIdle, 1);
        for (int t : {1000, 1004, 2510}) EXPECT_FALSE(page->TimerRunning(t)) << t;
    }
}

TEST_F(EdidPage, TokenStaysTakenUntilTheTimeOutMessageIsClosed) {
    // The switch answers nothing, so the copy setting times out and its message is up at 7500 ms.
    Fault("all=silent");
    okAfterMs = 2000;
    std::vector<int> idle;
    kit.At(7500, [&] {
        idle.push_back(state().requestIdle);
        // Every button of the page is refused while the message is up.
        EXPECT_FALSE(page->Click(IDC_EDID_STATUS));
    });
    const std::size_t from = serial.writes.size();
    page->Click(IDC_EDID_COPY_SET);
    // The token was still taken under the message, and is only free after Click returns.
    EXPECT_EQ(idle, std::vector<int>{0});
    EXPECT_EQ(state().requestIdle, 1);
    // Settings are not re-sent, unlike the status queries below.
    EXPECT_EQ(SentSince(from).size(), 1u) << "a setting is not sent twice";
}

TEST_F(EdidPage, SilentSwitchOnInputThreeIsAskedTwiceThenTimesOut) {
    model.SetEdidStatus(1, 0x03);
    model.SetEdidStatus(2, sim::EDID_COPY_A);
    // The first two status queries are answered, then the switch goes silent, so input 3 is asked
    // twice and input 4 never.
    Fault("01 0C=silent,after=2");
    okAfterMs = 500;
    const std::size_t from = serial.writes.size();
    const std::int64_t t0 = kit.NowMs();
    // The status read shows no busy popup, so Click returns at once and time is run explicitly.
    ASSERT_TRUE(page->Click(IDC_EDID_STATUS));  // no busy popup: returns at once
    EXPECT_EQ(kit.Find(IDD_BUSY), nullptr);
    kit.RunFor(7000);
    std::vector<std::string> sent;
    std::vector<std::int64_t> at;
    // Bytes 2 to 4 of each write are the code pair and P0, with each write's time taken relative
    // to the click.
    for (std::size_t i = from; i < serial.writes.size(); ++i) {
        sent.push_back(Hex(serial.writes[i].bytes.data() + 2, 3));
        at.push_back(serial.writes[i].atMs - t0);
    }
    ASSERT_EQ(sent, (std::vector<std::string>{"01 0C 01", "01 0C 02", "01 0C 03", "01 0C 03"}));
    // The re-send of input 3 goes 3000 ms after its first query, and the timeout 6000 ms after
    // that first query.
    EXPECT_EQ(at[3] - at[2], 3000);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], std::to_string(t0 + at[2] + 6000) + " タイムアウト");
    EXPECT_EQ(state().requestIdle, 1);
    // What was read before the silence stays.
    EXPECT_EQ(page->Text(1109), "1080p,Stereo Audio 2.0");
    EXPECT_EQ(page->Text(1110), "COPY TX A");
    EXPECT_EQ(page->Text(1111), "EDID_AUTO");
    for (int t = 2510; t <= 2518; ++t) EXPECT_FALSE(page->TimerRunning(t)) << t;
}

TEST_F(EdidPage, FileUploadSendsTheSequenceAndTheBlockTheSwitchKeeps) {
    struct Case {
        const char* file;
        int titem;
        std::uint8_t code2, step1P0;
        std::array<bool, 4> targets;
    };
    // A 128-byte file to IN2 (item 1) uses code 0x07 with P0 0x02. A 256-byte file to All Input
    // uses code 0x06 with P0 0xFE.
    const Case cases[] = {
        {ACCEPT_128, 1, 0x07, 0x02, {false, true, false, false}},
        {ACCEPT_256, 4, 0x06, 0xFE, {true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = EdidTestData() / c.file;
        const auto bytes = ReadBytes(path);
        OpenFile(path.string());
        ASSERT_EQ(page->Text(IDC_EDID_FILE_PATH), path.string());
        page->ChooseListItem(IDC_EDID_FILE_TARGET, c.titem);
        const std::size_t from = serial.writes.size();
        const std::int64_t t0 = kit.NowMs();
        ASSERT_TRUE(page->Click(IDC_EDID_FILE_SET));
        EXPECT_TRUE(messages.empty());

        std::vector<std::uint8_t> data(bytes);
        data.resize(256, 0);  // a 128-byte file goes out with 128 zero bytes after it
        // The block goes out as one write: BlockChecksum's byte first, then the 256 data bytes.
        std::vector<std::uint8_t> block{BlockChecksum(data.data())};
        block.insert(block.end(), data.begin(), data.end());
        const std::vector<std::string> want{
            Cmd(0x03, 0x08, {F0, 0, 0, 0, 0, 0, 0xBB}),
            Cmd(0x03, c.code2, {c.step1P0, F0}),
            Cmd(0x03, c.code2, {0x56, 0, 0, 0x01}),
            Hex(block),
        };
        ASSERT_EQ(SentSince(from), want);
        // The block follows the third command by exactly 100 ms.
        EXPECT_EQ(serial.writes[from + 3].atMs - serial.writes[from + 2].atMs, 100);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(model.State().uploadedEdid[i],
                      c.targets[i] ? data : std::vector<std::uint8_t>{})
                << "IN" << i + 1;
            // Only the targeted inputs hold the data and the uploaded status; the others stay
            // empty.
            EXPECT_EQ(model.State().edidStatus[i] == sim::EDID_UPLOADED, c.targets[i]);
        }
        EXPECT_EQ(state().requestIdle, 1);
        EXPECT_EQ(kit.Find(IDD_BUSY), nullptr);
        EXPECT_LT(kit.NowMs() - t0, 1300);
    }
    EXPECT_EQ(model.State().badBlocks, 0);
}

TEST_F(EdidPage, RejectedFileLeavesTheAcceptedOneInPlace) {
    const fs::path good = EdidTestData() / ACCEPT_128;
    OpenFile(good.string());
    ASSERT_EQ(page->Text(IDC_EDID_FILE_PATH), good.string());
    const SDataBlock accepted = state().edidBlock;
    // The filter is only recorded once a dialog opened.
    EXPECT_EQ(page->LastFileFilter(), "Binary file(*.BIN)|*.BIN||");

    // Files of the right length that fail a later check, then a file too long, one that cannot
    // be read, and a cancelled dialog: none changes the data or the path.
    const std::vector<std::optional<std::string>> choices{
        (EdidTestData() / "reject_made-bad-checksum-block1__256.BIN").string(),
        (EdidTestData() / "reject_made-bad-header__128.BIN").string(),
        (EdidTestData() / "reject_made-ext2__len256.BIN").string(),
        (EdidTestData() / "reject_made-len129__128-plus-newline.BIN").string(),
        (EdidTestData() / "no-such-file.BIN").string(),
        EdidTestData().string(),  // a folder
        std::nullopt,
    };
    for (const auto& choice : choices) {
        OpenFile(choice);
        // Every later dialog starts in the accepted file's folder, whatever was chosen.
        EXPECT_EQ(page->LastFileFolder(), good.parent_path().string());
        EXPECT_EQ(page->Text(IDC_EDID_FILE_PATH), good.string());
        EXPECT_EQ(state().edidBlock.bytes, accepted.bytes) << choice.value_or("cancelled");
    }
    // Only the four reject_ files give a message. A missing file, a folder and a cancelled dialog
    // change nothing silently.
    EXPECT_EQ(messages.size(), 4u) << "one message for each rejected file, none otherwise";
    for (const auto& m : messages)
        EXPECT_NE(m.find(" 不正なEDIDファイルです"), std::string::npos) << m;

    // The upload sends the accepted file.
    ASSERT_TRUE(page->Click(IDC_EDID_FILE_SET));
    std::vector<std::uint8_t> data = ReadBytes(good);
    data.resize(256, 0);
    EXPECT_EQ(model.State().uploadedEdid[0], data);
    // Skipping the leading checksum byte leaves the 256 data bytes of the accepted file.
    EXPECT_EQ(Hex(serial.writes.back().bytes.data() + 1, 256), Hex(data));
}

TEST_F(EdidPage, FileRowDoesNothingWithoutAFileAndOpenIsIgnoredWhileBusy) {
    const std::size_t from = serial.writes.size();
    // With no accepted file, the upload button sends nothing, keeps the token free and opens no
    // modal window.
    ASSERT_TRUE(page->Click(IDC_EDID_FILE_SET));
    EXPECT_TRUE(SentSince(from).empty());
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_TRUE(kit.ModalHistory().empty());

    // While the status sequence runs the open button opens no dialog.
    Fault("01 0C=late:500");
    ASSERT_TRUE(page->Click(IDC_EDID_STATUS));
    kit.QueueFileChoice((EdidTestData() / ACCEPT_128).string());
    page->Click(IDC_EDID_FILE_OPEN);
    // An empty filter shows no dialog opened. The queued choice stays for the next open.
    EXPECT_EQ(page->LastFileFilter(), "");
    EXPECT_EQ(page->Text(IDC_EDID_FILE_PATH), "");
    kit.RunFor(3000);
    EXPECT_EQ(state().requestIdle, 1);
    // Now it opens, starting where the window system likes since no file was accepted yet.
    page->Click(IDC_EDID_FILE_OPEN);
    EXPECT_EQ(page->LastFileFilter(), "Binary file(*.BIN)|*.BIN||");
    // No file was accepted yet, so no start folder is given.
    EXPECT_EQ(page->LastFileFolder(), "");
    EXPECT_EQ(page->Text(IDC_EDID_FILE_PATH), (EdidTestData() / ACCEPT_128).string());
}

TEST_F(EdidPage, SettingWithTheLinkDownShowsTheLinkMessageAndSendsNothing) {
    const kit::Rect general = main->ControlRect(IDC_TAB_GENERAL);
    main->PressMouse(general.x + 2, general.y + 2);
    // With the link connected, this button disconnects it.
    ASSERT_TRUE(main->Click(IDC_COM_CONNECT));  // disconnect
    ASSERT_EQ(state().serialConnected, 0);
    const std::size_t from = serial.writes.size();
    const kit::Rect edid = main->ControlRect(IDC_TAB_EDID);
    main->PressMouse(edid.x + 2, edid.y + 2);  // the entry query is refused with the message
    for (int id : {IDC_EDID_FIXED_SET, IDC_EDID_COPY_SET, IDC_EDID_STATUS}) page->Click(id);
    EXPECT_TRUE(SentSince(from).empty());
    // Four messages: the refused entry query plus one for each of the three buttons.
    ASSERT_EQ(messages.size(), 4u);
    for (const auto& m : messages)
        EXPECT_NE(m.find(" COMポート未接続です"), std::string::npos) << m;
    // The file dialog does not need the link.
    OpenFile((EdidTestData() / ACCEPT_256).string());
    EXPECT_EQ(page->Text(IDC_EDID_FILE_PATH), (EdidTestData() / ACCEPT_256).string());
    page->Click(IDC_EDID_FILE_SET);
    // The upload button also needs the link, so it adds a fifth message and still sends nothing.
    EXPECT_EQ(messages.size(), 5u);
    EXPECT_TRUE(SentSince(from).empty());
    EXPECT_EQ(state().requestIdle, 1);
}

}  // namespace
}  // namespace hmc::test

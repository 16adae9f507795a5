// The firmware page's identification line, its file loading and what it refuses.

#include "FirmwareSession.h"

namespace hmc::test {
namespace {

// Adds nothing to FirmwareSession, so each test starts connected, on the firmware page with its
// identification chain already run, and with every message popup closed by Ok 100 ms (okDelayMs)
// after it appears.
class FirmwarePage : public FirmwareSession {};

TEST_F(FirmwarePage, IdentificationChainFillsTheDeviceLine) {
    struct Case {
        std::uint8_t type, a, b, major, minor;
        const char* line;
    };
    const Case cases[] = {
        {0x01, 4, 2, 1, 16, "デバイス: HDMIマトリックス 4x2     バージョン:1.16"},
        {0x02, 8, 8, 2, 5, "デバイス: HDBTマトリックス 8x8     バージョン:2.5"},
        {0x07, 4, 4, 10, 0, "デバイス: HDMI+HDBTマトリックス 4x4     バージョン:10.0"},
    };
    // SetUp's visit already read the default identity.
    EXPECT_EQ(page->Text(IDC_FW_DEVICE), cases[0].line);
    // Going to the general tab and back makes the page run its chain again against the identity
    // just set, and 200 ms of virtual time lets the queries and answers finish before the line is
    // read.
    for (const Case& c : cases) {
        model.SetIdentity(c.type, c.a, c.b, c.major, c.minor);
        ASSERT_TRUE(Tab(IDC_TAB_GENERAL));
        ASSERT_TRUE(Tab(IDC_TAB_FIRMWARE));
        kit.RunFor(200);
        EXPECT_EQ(page->Text(IDC_FW_DEVICE), c.line);
    }
    // The chain is 01 01, 01 02, 01 03, each marked CC, and nothing else.
    std::vector<std::string> codes;
    // Bytes 2 and 3 are the command pair and byte 10 the marker. Twelve writes is four visits of
    // three queries each (SetUp's and one per case), so indices 9 to 11 are the last case's chain.
    for (const auto& w : serial.writes)
        codes.push_back(Hex(Bytes{w.bytes[2], w.bytes[3], w.bytes[10]}));
    EXPECT_EQ(codes.size(), 12u);
    EXPECT_EQ(codes[9], "01 01 CC");
    EXPECT_EQ(codes[10], "01 02 CC");
    EXPECT_EQ(codes[11], "01 03 CC");
    EXPECT_EQ(state().requestIdle, 1);

    // A chain cut short (no answer to 01 02) leaves nothing behind for the next visit.
    Fault("01 02=silent,times=1");
    model.SetIdentity(0x01, 4, 2, 1, 17);
    for (int visit = 0; visit < 2; ++visit) {
        ASSERT_TRUE(Tab(IDC_TAB_GENERAL));
        ASSERT_TRUE(Tab(IDC_TAB_FIRMWARE));
        kit.RunFor(200);
    }
    EXPECT_EQ(page->Text(IDC_FW_DEVICE), "デバイス: HDMIマトリックス 4x2     バージョン:1.17");
}

// WriteFirmware scrambles the plain image, so the page's Image() matching plain shows it
// de-scrambled on load. The progress bar stays at 0 until an upgrade runs.
TEST_F(FirmwarePage, OpenDescramblesTheFileAndShowsItsPath) {
    const Bytes plain = PlainImage(1000);
    const std::string path = WriteFirmware("a.fw", plain);
    ASSERT_TRUE(Open(path));
    EXPECT_EQ(page->LastFileFilter(), "Binary file(*.fw)|*.fw||");
    EXPECT_EQ(page->Text(IDC_FW_PATH), path);
    ASSERT_EQ(Page().ImageLength(), 1000);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), Page().Image()));
    EXPECT_EQ(page->Pos(IDC_FW_PROGRESS), 0);

    // The length takes part: the same bytes in a 1001-byte file de-scramble differently.
    Bytes longer = plain;
    longer.push_back(0x42);
    ASSERT_TRUE(Open(WriteFirmware("b.fw", longer)));
    ASSERT_EQ(Page().ImageLength(), 1001);
    EXPECT_TRUE(std::equal(longer.begin(), longer.end(), Page().Image()));
}

TEST_F(FirmwarePage, FilesThatCannotBeUsedLeaveTheLoadedOneInPlace) {
    const Bytes plain = PlainImage(3000);
    const std::string good = WriteFirmware("good.fw", plain);
    ASSERT_TRUE(Open(good));
    struct Case {
        const char* what;
        std::string path;
        const char* message;  // nullptr: nothing is said
    };
    // Missing, folder and writer-less pipe are dropped without a popup. One byte over
    // FW_IMAGE_CAPACITY and zero bytes each give exactly one message.
    const Case cases[] = {
        {"missing", dir + "/missing.fw", nullptr},
        {"folder", dir, nullptr},
        {"pipe without a writer", Fifo("pipe.fw"), nullptr},
        {"too long", WriteFile("big.fw", Bytes(FW_IMAGE_CAPACITY + 1, 0x11)), TEXT_FW_TOO_LARGE},
        {"empty", WriteFile("empty.fw", {}), TEXT_FW_EMPTY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        // 500 ms lets any popup appear and be closed by WatchMessages before the counts are
        // checked.
        Open(c.path);
        kit.RunFor(500);
        EXPECT_EQ(messages.size(), c.message ? 1u : 0u);
        if (c.message && !messages.empty()) {
            // Each entry is "time text", so everything after the first space is the popup's text.
            EXPECT_EQ(messages[0].substr(messages[0].find(' ') + 1), c.message);
        }
        EXPECT_EQ(page->Text(IDC_FW_PATH), good);
        ASSERT_EQ(Page().ImageLength(), 3000);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), Page().Image()));
    }
    // Cancelling the dialog changes nothing either.
    kit.QueueFileChoice(std::nullopt);
    page->Click(IDC_FW_OPEN);
    EXPECT_EQ(page->Text(IDC_FW_PATH), good);
    // A file of exactly 100,000 bytes is taken whole.
    const Bytes full = PlainImage(FW_IMAGE_CAPACITY);
    ASSERT_TRUE(Open(WriteFirmware("full.fw", full)));
    ASSERT_EQ(Page().ImageLength(), static_cast<int>(FW_IMAGE_CAPACITY));
    EXPECT_TRUE(std::equal(full.begin(), full.end(), Page().Image()));
}

// Without a loaded file, Start only shows TEXT_FW_NO_FILE. No frame is written, the request token
// (requestIdle) stays 1 and the log stays empty.
TEST_F(FirmwarePage, StartWithoutAFileAsksForOneAndSendsNothing) {
    const std::size_t before = serial.writes.size();
    ASSERT_TRUE(page->Click(IDC_FW_START));
    kit.RunFor(500);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].substr(messages[0].find(' ') + 1), TEXT_FW_NO_FILE);
    EXPECT_EQ(serial.writes.size(), before);
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_EQ(page->Text(IDC_FW_LOG), "");
}

TEST_F(FirmwarePage, DuringAnUpgradeTabsAndOpenDoNothing) {
    const std::string path = WriteFirmware("fw.fw", PlainImage(2000));
    ASSERT_TRUE(Open(path));
    ASSERT_TRUE(page->Click(IDC_FW_START));
    // After 2 s the upgrade is under way and holds the token (requestIdle 0). Tab presses and a
    // new file choice must leave the page and its loaded image alone.
    kit.RunFor(2000);
    ASSERT_EQ(state().requestIdle, 0);
    for (int tab : {IDC_TAB_GENERAL, IDC_TAB_EDID, IDC_TAB_MATRIX}) {
        Tab(tab);
        EXPECT_EQ(dlg->CurrentPage(), PAGE_FIRMWARE);
    }
    EXPECT_TRUE(page->IsWindowShown());
    kit.QueueFileChoice(WriteFirmware("other.fw", PlainImage(500)));
    page->Click(IDC_FW_OPEN);
    EXPECT_EQ(page->Text(IDC_FW_PATH), path);
    EXPECT_EQ(Page().ImageLength(), 2000);
    // 20 s lets the 2000-byte upgrade finish and the switch restart once. The token then returns
    // and tabs work again.
    kit.RunFor(20000);
    EXPECT_EQ(model.State().restarts, 1);
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_TRUE(Tab(IDC_TAB_GENERAL));
    EXPECT_EQ(dlg->CurrentPage(), PAGE_GENERAL);
}

TEST_F(FirmwarePage, StartingAgainAfterAFailureClearsTheLogAndDrawsItBlack) {
    // The failure's popup comes 12 s after the start, as in the Silent NoAnswerToTheStart case. 13
    // s also covers the 100 ms until it is closed and the log turns red.
    Fault("20 01=silent,times=2");  // the start and its one resend go unanswered
    ASSERT_TRUE(Open(WriteFirmware("fw.fw", PlainImage(600))));
    ASSERT_TRUE(page->Click(IDC_FW_START));
    kit.RunFor(13000);
    ASSERT_TRUE(Page().Failed());
    ASSERT_EQ(page->TextColor(IDC_FW_LOG), (kit::Color{255, 0, 0, 255}));

    // A new Start resets the log to its first line in black and clears Failed at once, before any
    // answer arrives.
    ASSERT_TRUE(page->Click(IDC_FW_START));
    EXPECT_EQ(page->Text(IDC_FW_LOG), "->MCUアップグレード中...\r\n");
    EXPECT_EQ(page->TextColor(IDC_FW_LOG), (kit::Color{0, 0, 0, 255}));
    EXPECT_FALSE(Page().Failed());
    kit.RunFor(15000);
    EXPECT_EQ(model.State().restarts, 1);
    EXPECT_EQ(page->TextColor(IDC_FW_LOG), (kit::Color{0, 0, 0, 255}));
    EXPECT_EQ(state().requestIdle, 1);
}

TEST_F(FirmwarePage, WithoutALinkStartIsRefusedWithTheLinkMessage) {
    ASSERT_TRUE(Open(WriteFirmware("fw.fw", PlainImage(600))));
    // WM_SERIAL_CLOSED drops the link, as serialConnected 0 then confirms. Start must then refuse
    // with the link message and write nothing.
    main->PostMessage(WM_SERIAL_CLOSED, 1, 0);  // the link fails
    kit.RunFor(500);
    ASSERT_EQ(state().serialConnected, 0);
    messages.clear();
    const std::size_t before = serial.writes.size();
    ASSERT_TRUE(page->Click(IDC_FW_START));
    kit.RunFor(500);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].substr(messages[0].find(' ') + 1), "COMポート未接続です");
    EXPECT_EQ(serial.writes.size(), before);
    EXPECT_EQ(page->Text(IDC_FW_LOG), "");
}

// A switch whose files are made with another constant: given to the page, the files load as
// their plain image; the default stays 0xC3.
TEST_F(FirmwarePage, AnotherScrambleConstantDescramblesItsFiles) {
    // Setting the key before Open is what lets a file scrambled with 0x5A load as its plain image.
    EXPECT_EQ(Page().ScrambleKey(), 0xC3);
    const Bytes plain = PlainImage(700);
    Bytes file = plain;
    ScrambleFirmware(file.data(), file.size(), 0x5A);
    Page().SetScrambleKey(0x5A);
    ASSERT_TRUE(Open(WriteFile("other.fw", file)));
    ASSERT_EQ(Page().ImageLength(), 700);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), Page().Image()));
}

}  // namespace
}  // namespace hmc::test

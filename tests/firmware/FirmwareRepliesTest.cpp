// Late, doubled and stray firmware replies against the simulated switch. Whatever the switch's
// timing, the wire carries each block right after its own header, the switch ends up holding the
// file's image, and the page reports the upgrade done.

#include "FirmwareSession.h"

namespace hmc::test {
namespace {

constexpr const char* LOG_DONE =
    "->MCUアップグレード中...\r\n"
    "->システム再起動中、少々お待ちください...\r\n"
    "->システム再起動完了 \r\n"
    "->MCUアップグレード完了 \r\n"
    "->ファームウェアアップグレード完了 \r\n";

// A plain block acknowledgement, as a second frame the switch sends with an answer.
constexpr const char* EXTRA_ACK = "20010000000101400000";
// A second upgrade-mode echo.
constexpr const char* EXTRA_ECHO = "2001000000000000EE";
// A "prepared" answer.
constexpr const char* EXTRA_PREPARED = "20010000000000000000";

struct AckCase {
    const char* name;
    std::vector<std::string> faults;
    std::size_t length;
};

// The switch's 20 01 answers in a plain upgrade: 1 accept, 2 mode echo, 3 prepared, 4 the
// acknowledgement of block 0, 5 of block 1, ...
std::vector<AckCase> AckCases() {
    return {
        // Answers at once: the mode echo comes well within the 500 ms of the second mode send.
        {"FastSwitch", {}, 1500},
        // Every block acknowledged twice in one write: the second lands before the next block.
        {"EveryAckDoubled", {std::string("20 01=double:") + EXTRA_ACK + ",after=3"}, 1500},
        // A stray acknowledgement right after the accept, and one after "prepared".
        {"AckAfterAccept", {std::string("20 01=double:") + EXTRA_ACK + ",times=1"}, 1000},
        {"AckAfterPrepared", {std::string("20 01=double:") + EXTRA_ACK + ",after=2,times=1"}, 1000},
        // The mode echoed twice: one prepare only.
        {"ModeEchoDoubled", {std::string("20 01=double:") + EXTRA_ECHO + ",after=1,times=1"}, 1000},
        // "Prepared" right behind the mode echo, before the prepare has gone out.
        {"PreparedBeforeThePrepareWentOut",
         {std::string("20 01=double:") + EXTRA_PREPARED + ",after=1,times=1"},
         1000},
        // Block 1's acknowledgement comes 6.2 s late: after the header's resend, before the
        // block's. The block goes again and its own acknowledgement moves the transfer on.
        {"AckBetweenHeaderAndBlockResend", {"20 01=late:6200,after=4,times=1"}, 1500},
        // 6.7 s late: after the resent block was acknowledged, before the next block.
        {"AckAfterTheResentBlock", {"20 01=late:6700,after=4,times=1"}, 1500},
        // Late and doubled together, on block 3.
        {"AckLateAndDoubled",
         {"20 01=late:6200,after=6,times=1",
          std::string("20 01=double:") + EXTRA_ACK + ",after=6,times=1"},
         1500},
        // The mode echo comes 400 ms late, inside the 500 ms before the second mode send.
        {"ModeEchoLate", {"20 01=late:400,after=1,times=1"}, 1000},
    };
}

class Acks : public FirmwareSession, public ::testing::WithParamInterface<AckCase> {};

TEST_P(Acks, EachBlockFollowsItsHeaderAndTheSwitchHoldsTheFile) {
    const AckCase& c = GetParam();
    for (const std::string& f : c.faults) Fault(f.c_str());
    const Bytes plain = PlainImage(c.length);
    ASSERT_TRUE(Open(WriteFirmware("fw.fw", plain)));
    const std::size_t before = serial.writes.size();
    ASSERT_TRUE(page->Click(IDC_FW_START));
    kit.RunFor(40000);

    // The wire: start, upgrade mode (once more only if unanswered), prepare, then strictly
    // header, block, header, block, ..., then the restart query.
    std::vector<std::string> kinds;
    for (const Sent& s : SentFrom(before)) {
        if (s.IsBlock())
            kinds.push_back("block");
        else if (s.IsHeader())
            kinds.push_back("header");
        else
            kinds.push_back(Hex(Bytes{s.bytes[2], s.bytes[3], s.bytes[4]}));
    }
    std::string wire;
    for (const auto& k : kinds) wire += k + ", ";
    SCOPED_TRACE(wire);
    std::size_t i = 0;
    while (i < kinds.size() && kinds[i] != "header") ++i;
    ASSERT_LT(i, kinds.size());
    const std::vector<std::string> head(kinds.begin(), kinds.begin() + static_cast<long>(i));
    EXPECT_EQ(head.front(), "20 01 01");  // the start
    EXPECT_EQ(std::count(head.begin(), head.end(), "20 01 10"), 1) << "one prepare";
    for (; i + 1 < kinds.size() && kinds[i] == "header"; i += 2)
        EXPECT_EQ(kinds[i + 1], "block") << "frame " << i;
    // After the blocks only the restart query (again while the switch is still restarting).
    ASSERT_LT(i, kinds.size());
    for (; i < kinds.size(); ++i) EXPECT_EQ(kinds[i], "01 01 00") << "frame " << i;

    // The switch holds exactly the file's payload.
    const auto& image = model.State().firmwareImage;
    ASSERT_GE(image.size(), plain.size() - 2);
    EXPECT_TRUE(std::equal(plain.begin() + 2, plain.end(), image.begin()));
    EXPECT_EQ(model.State().restarts, 1);
    EXPECT_EQ(page->Text(IDC_FW_LOG), LOG_DONE);
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_EQ(Page().Phase(), FwPhase::Idle);
}

INSTANTIATE_TEST_SUITE_P(Switches, Acks, ::testing::ValuesIn(AckCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class FirmwareReplies : public FirmwareSession {};

// With a file loaded and Upgrade not pressed, stray firmware answers send nothing, and the next
// upgrade still starts at block 0.
TEST_F(FirmwareReplies, StrayAnswersWhileIdleSendNothing) {
    const Bytes plain = PlainImage(2048);  // 8 blocks
    ASSERT_TRUE(Open(WriteFirmware("fw.fw", plain)));
    const std::size_t before = serial.writes.size();
    const std::vector<std::vector<std::uint8_t>> strays = {
        Frame(0x20, 0x01, {0xAA}),                    // accept
        Frame(0x20, 0x01, {0, 0, 0, 0, 0, 0, 0xEE}),  // mode echo
        Frame(0x20, 0x01, {}),                        // prepared
        Frame(0x20, 0x01, {0, 0, 1, 1, 1, 0x40}),     // block acknowledgements
        Frame(0x20, 0x01, {0, 0, 2, 1, 1, 0x40}),
        Frame(0x20, 0x01, {0, 0, 3, 1, 1, 0x40, 0xF0}),
        Frame(0x01, 0x01, {}),  // restarted
    };
    for (const auto& f : strays) {
        Receive(f);
        kit.RunFor(800);
    }
    EXPECT_TRUE(SentFrom(before).empty());
    EXPECT_EQ(Page().Offset(), 0);
    EXPECT_EQ(page->Text(IDC_FW_LOG), "");

    ASSERT_TRUE(page->Click(IDC_FW_START));
    kit.RunFor(20000);
    const auto blocks = Blocks(before);
    ASSERT_EQ(blocks.size(), 8u);
    EXPECT_EQ(blocks[0].header, "AA 40 00");
    const auto& image = model.State().firmwareImage;
    ASSERT_GE(image.size(), plain.size() - 2);
    EXPECT_TRUE(std::equal(plain.begin() + 2, plain.end(), image.begin()));
    EXPECT_EQ(page->Text(IDC_FW_LOG), LOG_DONE);
}

// After a time-out nothing more goes out: not the guards still pending, not an answer that
// comes while the message is up.
TEST_F(FirmwareReplies, AfterATimeoutNothingIsSent) {
    // No echo to either upgrade-mode command: 4007 ends it 6.5 s after the accept.
    Fault("20 01=silent,after=1");
    ASSERT_TRUE(Open(WriteFirmware("fw.fw", PlainImage(1000))));
    okDelayMs = 5000;
    ASSERT_TRUE(page->Click(IDC_FW_START));
    kit.RunFor(7000);
    ASSERT_EQ(messages.size(), 1u);
    const std::size_t atPopup = serial.writes.size();
    model.Faults().Clear();
    Receive(Frame(0x20, 0x01, {0, 0, 0, 0, 0, 0, 0xEE}));  // the echo, too late
    Receive(Frame(0x20, 0x01, {0xAA}));
    kit.RunFor(30000);
    EXPECT_TRUE(SentFrom(atPopup).empty());
    EXPECT_TRUE(Page().Failed());
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(state().requestIdle, 1);
}

// The identification chain runs only on the answer to the query it sent last and only while
// nothing is outstanding.
TEST_F(FirmwareReplies, IdentificationTakesOnlyTheAnswerToItsLastQuery) {
    ASSERT_EQ(page->Text(IDC_FW_DEVICE), "デバイス: HDMIマトリックス 4x2     バージョン:1.16");
    const std::size_t before = serial.writes.size();
    Receive(Frame(0x01, 0x01, {0x02, 0, 0, 0, 0, 0, 0xCC}));  // a second device type
    Receive(Frame(0x01, 0x02, {8, 0, 8, 0, 0, 0, 0xCC}));
    kit.RunFor(500);
    EXPECT_TRUE(SentFrom(before).empty());
    EXPECT_EQ(page->Text(IDC_FW_DEVICE), "デバイス: HDMIマトリックス 4x2     バージョン:1.16");
}

}  // namespace
}  // namespace hmc::test

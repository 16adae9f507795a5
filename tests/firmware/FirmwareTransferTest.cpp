// Whole upgrades against the simulated switch: which blocks go out with which headers, what the
// switch received, and how each silent step ends, all in virtual time.

#include "FirmwareSession.h"

namespace hmc::test {
namespace {

constexpr const char* LOG_DONE =
    "->MCUアップグレード中...\r\n"
    "->システム再起動中、少々お待ちください...\r\n"
    "->システム再起動完了 \r\n"
    "->MCUアップグレード完了 \r\n"
    "->ファームウェアアップグレード完了 \r\n";
constexpr kit::Color RED{255, 0, 0, 255};
constexpr kit::Color BLACK{0, 0, 0, 255};

struct Block {
    int offset;          // image offset: the data are image bytes offset + 2 on
    std::string header;  // P0 P5 P6
};

struct TransferCase {
    const char* name;
    std::size_t length;
    std::vector<const char*> faults;
    std::vector<Block> blocks;
};

std::string Seq(int n) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", n & 0xFF);
    return b;
}

// n blocks at offsets 0, 256, ..., headers with P6 = n mod 256, the last with P0 = 56.
std::vector<Block> Plain(int n) {
    std::vector<Block> v;
    for (int i = 0; i < n; ++i) v.push_back({i * 256, (i == n - 1 ? "56 40 " : "AA 40 ") + Seq(i)});
    return v;
}

std::vector<TransferCase> Cases() {
    return {
        {"FourBlocksOf1000Bytes", 1000, {}, Plain(4)},
        {"TwoBlocksOf258Bytes", 258, {}, Plain(2)},
        // The switch asks to skip: the next block is 4096 bytes on and counting starts again.
        {"SkipAfterB0",
         5000,
         {"20 01=ackb0,times=1"},
         {{0, "AA 40 00"},
          {4096, "AA 40 00"},
          {4352, "AA 40 01"},
          {4608, "AA 40 02"},
          {4864, "56 40 03"}}},
        {"F0GivesTheB0Header",
         1000,
         {"20 01=ackf0,after=1,times=1"},
         {{0, "AA 40 00"}, {256, "AA 40 01"}, {512, "AA B0 01"}, {768, "56 40 03"}}},
        // 274 blocks: the block number wraps after 255.
        {"BlockNumbersWrapAfter256", 70000, {}, Plain(274)},
    };
}

class Transfer : public FirmwareSession, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(Transfer, SendsTheBlocksAndTheSwitchHoldsTheImage) {
    const TransferCase& c = GetParam();
    for (const char* f : c.faults) Fault(f);
    const Bytes plain = PlainImage(c.length);
    ASSERT_TRUE(Open(WriteFirmware("fw.fw", plain)));
    const std::size_t before = serial.writes.size();

    // As each block leaves, the progress bar stands at its offset.
    std::vector<int> progress;
    serial.far = [&, far = serial.far](const std::uint8_t* b, std::size_t n) {
        if (n == BLOCK_SIZE) progress.push_back(page->Pos(IDC_FW_PROGRESS));
        far(b, n);
    };
    ASSERT_TRUE(page->Click(IDC_FW_START));
    const std::int64_t started = kit.NowMs();
    kit.RunFor(static_cast<std::int64_t>(c.blocks.size()) * 700 + 12000);

    const auto blocks = Blocks(before);
    ASSERT_EQ(blocks.size(), c.blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        EXPECT_EQ(blocks[i].header, c.blocks[i].header);
        EXPECT_TRUE(blocks[i].checksumOk);
        Bytes want(256, 0);
        for (std::size_t k = 0; k < 256; ++k) {
            const std::size_t at = static_cast<std::size_t>(c.blocks[i].offset) + 2 + k;
            if (at < plain.size()) want[k] = plain[at];
        }
        EXPECT_EQ(Hex(blocks[i].data), Hex(want));
    }
    // The switch keeps every block where its acknowledgements put it.
    const auto& image = model.State().firmwareImage;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto at = static_cast<std::ptrdiff_t>(c.blocks[i].offset);
        ASSERT_GE(image.size(), static_cast<std::size_t>(at) + 256);
        EXPECT_TRUE(std::equal(blocks[i].data.begin(), blocks[i].data.end(), image.begin() + at))
            << "block " << i;
    }
    EXPECT_EQ(model.State().restarts, 1);
    EXPECT_EQ(page->Text(IDC_FW_LOG), LOG_DONE);
    EXPECT_EQ(page->TextColor(IDC_FW_LOG), BLACK);
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_EQ(Page().Offset(), 0);
    EXPECT_EQ(Page().BlockSeq(), 0);
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_GE(page->Pos(IDC_FW_PROGRESS), static_cast<int>(c.length));
    std::vector<int> offsets;
    for (const Block& b : c.blocks) offsets.push_back(b.offset);
    EXPECT_EQ(progress, offsets);
    // Nothing left running, nothing sent after the restart answer.
    for (int t :
         {3000, 3001, 3002, 3003, 3004, 3005, 3006, 3007, 4000, 4001, 4004, 4005, 4006, 4007, 4008})
        EXPECT_FALSE(page->TimerRunning(t)) << t;
    const std::int64_t lastSent = serial.writes.back().atMs;
    EXPECT_EQ(Hex(serial.writes.back().bytes), Hex(Frame(0x01, 0x01)));
    EXPECT_LT(lastSent - started, static_cast<std::int64_t>(c.blocks.size()) * 700 + 11000);
}

INSTANTIATE_TEST_SUITE_P(Images, Transfer, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- silent steps ---------------------------------------------------------------------------

struct SilentCase {
    const char* name;
    const char* fault;  // nullptr: the switch never comes back from its restart
    // Where the silence shows: the first frame of this kind sent after this many blocks.
    const char* anchor;
    int afterBlocks;
    // Frames sent from the anchor on, "ms kind", ms counted from the anchor; then the time of
    // the "タイムアウト" popup, also from the anchor.
    std::vector<std::string> sends;
    std::int64_t failureMs;
};

std::string Kind(const Bytes& b) {
    if (b.size() == BLOCK_SIZE) return "block";
    if (b[2] == 0x20 && b[4] == 0x01) return "start";
    if (b[2] == 0x20 && (b[4] == 0xAA || b[4] == 0x56)) return "header";
    if (b[2] == 0x01 && b[3] == 0x01 && b[10] == 0) return "query";
    return "other";
}

class Silent : public FirmwareSession, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(Silent, ResendsThenFailsWithARedLogOnceThePopupIsClosed) {
    const SilentCase& c = GetParam();
    if (c.fault) {
        Fault(c.fault);
    } else {
        auto cfg = model.Config();
        cfg.restartDelayMs = 1'000'000;
        model.SetConfig(cfg);
    }
    ASSERT_TRUE(Open(WriteFirmware("fw.fw", PlainImage(1000))));
    const std::size_t before = serial.writes.size();
    okDelayMs = 2000;
    // What the log and the token are while the popup is up.
    std::vector<std::string> atPopup;
    poll2 = [&] {
        if (kit.Find(IDD_MESSAGE) && atPopup.empty())
            atPopup = {page->Text(IDC_FW_LOG), std::to_string(state().requestIdle)};
        kit.After(1, poll2);
    };
    kit.After(0, poll2);
    ASSERT_TRUE(page->Click(IDC_FW_START));
    kit.RunFor(60000);

    std::vector<std::string> sends;
    std::int64_t anchor = -1;
    int blocks = 0;
    for (const Sent& s : SentFrom(before)) {
        const std::string kind = Kind(s.bytes);
        if (anchor < 0 && blocks >= c.afterBlocks && kind == c.anchor) anchor = s.atMs;
        if (kind == "block") ++blocks;
        if (anchor >= 0) sends.push_back(std::to_string(s.atMs - anchor) + " " + kind);
    }
    EXPECT_EQ(sends, c.sends);
    EXPECT_EQ(messages,
              std::vector<std::string>{std::to_string(anchor + c.failureMs) + " タイムアウト"});
    std::string log = "->MCUアップグレード中...\r\n";
    if (std::string(c.anchor) == "query") log += "->システム再起動中、少々お待ちください...\r\n";
    EXPECT_EQ(atPopup, (std::vector<std::string>{log, "0"}));
    EXPECT_EQ(page->Text(IDC_FW_LOG), log + "->MCUアップグレード失敗\r\n");
    EXPECT_EQ(page->TextColor(IDC_FW_LOG), RED);
    EXPECT_TRUE(Page().Failed());
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_EQ(Page().Offset(), 0);
    EXPECT_EQ(Page().BlockSeq(), 0);
}

std::vector<SilentCase> SilentCases() {
    return {
        {"NoAnswerToTheStart", "20 01=silent", "start", 0, {"0 start", "6000 start"}, 12000},
        // The second block is not acknowledged (the switch's fifth 20 01 answer): its header
        // again after 6 s, the block 500 ms later, the failure 6 s after that.
        {"NoAcknowledgementOfABlock",
         "20 01=silent,after=4",
         "header",
         1,
         {"0 header", "500 block", "6500 header", "7000 block"},
         13000},
        // The switch does not come back: six queries 6 s apart, the failure 36 s after the first.
        {"NoRestartAnswer",
         nullptr,
         "query",
         4,
         {"0 query", "6000 query", "12000 query", "18000 query", "24000 query", "30000 query"},
         36000},
    };
}

INSTANTIATE_TEST_SUITE_P(Steps, Silent, ::testing::ValuesIn(SilentCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hmc::test

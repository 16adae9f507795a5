// Late and doubled answers on the EDID page against the simulated switch: only the answer to
// the command held moves a request on.

#include "EdidSession.h"
#include "sim/SimCodes.h"

namespace hmc::test {
namespace {

using EdidReplies = EdidSession;

const char* const ACCEPT_128 = "accept_128__Eizo_ENC1844_CG211__3D2C8CA38AF0.BIN";

struct StatusCase {
    const char* name;
    const char* fault;
    std::vector<std::string> sent;  // code and P0
};

TEST_F(EdidReplies, StatusChainTakesEachInputOnce) {
    const StatusCase cases[] = {
        // Input 1 answers 3.3 s late, after its re-send was answered.
        {"first late",
         "01 0C=late:3300,times=1",
         {"01 0C 01", "01 0C 01", "01 0C 02", "01 0C 03", "01 0C 04"}},
        // Input 2 answers 3.3 s late.
        {"second late",
         "01 0C=late:3300,after=1,times=1",
         {"01 0C 01", "01 0C 02", "01 0C 02", "01 0C 03", "01 0C 04"}},
        // Input 1 answered twice at once.
        {"first doubled",
         "01 0C=double:010C0100,times=1",
         {"01 0C 01", "01 0C 02", "01 0C 03", "01 0C 04"}},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        model.Faults().Clear();
        Fault(c.fault);
        const std::size_t from = serial.writes.size();
        ASSERT_TRUE(page->Click(IDC_EDID_STATUS));
        kit.RunFor(15000);
        std::vector<std::string> sent;
        for (std::size_t i = from; i < serial.writes.size(); ++i)
            sent.push_back(Hex(serial.writes[i].bytes.data() + 2, 3));
        EXPECT_EQ(sent, c.sent);
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(state().requestIdle, 1);
        for (int t = EDID_TIMER_STATUS_1; t <= EDID_TIMER_STATUS_LAST; ++t)
            EXPECT_FALSE(page->TimerRunning(t)) << t;
    }
}

// A step-2 acknowledgement that comes before the block has gone out (here right behind the
// "ready" answer) is not the answer: the block still goes and the switch keeps the EDID.
TEST_F(EdidReplies, UploadIsNotDoneBeforeItsBlockWentOut) {
    Fault("03 07=double:03070000000100000000,times=1");
    const auto path = EdidTestData() / ACCEPT_128;
    auto data = ReadBytes(path);
    data.resize(256, 0);
    OpenFile(path.string());
    page->ChooseListItem(IDC_EDID_FILE_TARGET, 1);
    const std::size_t from = serial.writes.size();
    std::vector<std::string> busyAtBlock;
    serial.far = [&, far = serial.far](const std::uint8_t* b, std::size_t n) {
        if (n == BLOCK_SIZE) busyAtBlock.push_back(state().busyText);
        far(b, n);
    };
    ASSERT_TRUE(page->Click(IDC_EDID_FILE_SET));
    kit.RunFor(3000);
    EXPECT_EQ(SentSince(from).size(), 4u);
    EXPECT_EQ(busyAtBlock, std::vector<std::string>{"設定"});
    EXPECT_EQ(model.State().uploadedEdid[1], data);
    EXPECT_EQ(state().busyText, "設定完了!");
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_TRUE(messages.empty());
}

// The acknowledgement of a setting that timed out arrives while "タイムアウト" is up: the
// token stays taken and nothing shows "設定完了!" until the operator closes the message.
TEST_F(EdidReplies, LateAcknowledgementUnderTheTimeoutMessageChangesNothing) {
    Fault("03 02=late:7300,times=1");
    okAfterMs = 1000;
    std::vector<std::string> under;
    kit.After(7600, [&] {
        under = {std::to_string(state().requestIdle), state().busyText,
                 std::to_string(page->TimerRunning(EDID_TIMER_DONE))};
    });
    page->ChooseListItem(IDC_EDID_FIXED_TARGET, 1);
    const std::size_t from = serial.writes.size();
    ASSERT_TRUE(page->Click(IDC_EDID_FIXED_SET));
    kit.RunFor(3000);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("タイムアウト"), std::string::npos);
    EXPECT_EQ(under, (std::vector<std::string>{"0", "設定", "0"}));
    EXPECT_EQ(SentSince(from).size(), 1u);
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_EQ(kit.Find(IDD_BUSY), nullptr);
}

}  // namespace
}  // namespace hmc::test

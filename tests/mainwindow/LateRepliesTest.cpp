// Late and doubled answers on the general page, against the simulated switch: a reply moves a
// sequence on only when it answers the command held while the request is outstanding.

#include "pages/CMessageDlg.h"
#include "pages/CStatusDlg.h"
#include "tests/support/SimSession.h"

namespace hmc::test {
namespace {

struct LateCase {
    const char* name;
    int button;
    std::vector<const char*> faults;
    std::vector<std::string> sent;  // code and P0 of every frame, in order
    std::vector<std::string> messages;
};

const std::vector<std::string> STATUS = {"01 04 01", "01 05 01", "01 04 02", "01 05 02",
                                         "01 04 03", "01 04 04", "10 02 00", "10 02 00"};

std::vector<LateCase> LateCases() {
    auto withRetry = [](std::vector<std::string> v, std::size_t at) {
        v.insert(v.begin() + static_cast<long>(at) + 1, v[at]);
        return v;
    };
    return {
        // Input 1 answers 3.3 s late, after its re-send was answered: the rest goes out once.
        {"StatusFirstAnswerLate",
         IDC_STATUS,
         {"01 04=late:3300,times=1"},
         withRetry(STATUS, 0),
         {}},
        // Output A's answer 3.3 s late.
        {"StatusOutputAnswerLate",
         IDC_STATUS,
         {"01 05=late:3300,times=1"},
         withRetry(STATUS, 1),
         {}},
        // Input 1 answered twice at once.
        {"StatusFirstAnswerDoubled", IDC_STATUS, {"01 04=double:010401,times=1"}, STATUS, {}},
        // Both answers to input 1 come after the time-out: nothing more is sent.
        {"StatusAnswersAfterTheTimeout",
         IDC_STATUS,
         {"01 04=late:6300,times=2"},
         {"01 04 01", "01 04 01"},
         {"6000 タイムアウト!"}},
        // The reset's second step acknowledged 3.3 s late.
        {"ResetStepLate",
         IDC_RESET,
         {"02 03=late:3300,after=1,times=1"},
         {"02 03 01", "02 03 01", "02 03 01", "10 01 F0", "10 01 F0", "03 01 12"},
         {}},
        // ARC A's switch-off acknowledged twice.
        {"ResetArcAckDoubled",
         IDC_RESET,
         {"10 01=double:1001000001000000F0,times=1"},
         {"02 03 01", "02 03 01", "10 01 F0", "10 01 F0", "03 01 12"},
         {}},
    };
}

class LateReplies : public SimSession, public ::testing::WithParamInterface<LateCase> {
protected:
    void SetUp() override {
        SimSession::SetUp();
        Connect();
    }
};

TEST_P(LateReplies, EachStepGoesOutOnceAndTheRequestEndsOnce) {
    const LateCase& c = GetParam();
    for (const char* f : c.faults) Fault(f);
    std::vector<std::string> messages;
    std::vector<std::string> busyDone;
    std::function<void()> poll;
    kit::virt::VirtualWindow* seen = nullptr;
    poll = [&] {
        auto* p = kit.Find(IDD_MESSAGE);
        if (p && p->IsWindowShown() && seen != p) {
            seen = p;
            messages.push_back(std::to_string(kit.NowMs()) + " " + state().messageText);
            kit.After(3000, [p, this] {
                if (kit.Find(IDD_MESSAGE) == p) p->Click(IDC_MSG_OK);
            });
        }
        if (!p) seen = nullptr;
        kit.After(1, poll);
    };
    kit.After(0, poll);
    main->Click(c.button);
    kit.RunFor(20000);

    EXPECT_EQ(SentCodes(), c.sent);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_EQ(kit.Find(IDD_BUSY), nullptr);
    EXPECT_EQ(kit.Find(IDD_MESSAGE), nullptr);
    for (int t : {2000, 2001, 2002, 2003, 2100, 2101, 2104, 2105, 2106, 2107,
                  5000, 5001, 5002, 5003, 5004, 5005, 5006, 5007, 5008, 5009})
        EXPECT_FALSE(main->TimerRunning(t)) << t;
}

INSTANTIATE_TEST_SUITE_P(Switches, LateReplies, ::testing::ValuesIn(LateCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// While the time-out message of a request is up, its late answer neither gives the token back
// nor shows "設定完了!": the next request cannot start under the message.
TEST_F(SimSession, LateAnswerUnderTheTimeoutMessageKeepsTheToken) {
    Connect();
    Fault("02 03=late:6500,times=2");
    std::vector<std::string> under;
    kit.After(7000, [&] {
        under = {std::to_string(state().requestIdle), state().busyText,
                 kit.Find(IDD_MESSAGE) ? "message" : "none"};
        kit.Find(IDD_MESSAGE)->Click(IDC_MSG_OK);
    });
    main->Click(IDC_RESET);
    kit.RunFor(3000);
    EXPECT_EQ(under, (std::vector<std::string>{"0", "設定", "message"}));
    EXPECT_EQ(SentCodes(), (std::vector<std::string>{"02 03 01", "02 03 01"}));
    EXPECT_EQ(state().requestIdle, 1);
}

}  // namespace
}  // namespace hmc::test

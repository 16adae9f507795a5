// The network configuration in virtual time: the dialog, the request's bytes, the reply, the
// search that completes the flow and the fifteen-second time-out.

#include "tests/network/NetSession.h"

namespace hmc::test {
namespace {

class NetworkConfig : public NetSession {
protected:
    // This MAC is the one switch FoundOne lists. The request carries it at offsets 0 and 19.
    static constexpr std::array<std::uint8_t, 6> MAC{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

    void FoundOne() {
        switches = {Switch(MAC, {192, 168, 1, 10})};
        TcpMode();
        Search();
        // The 2000 ms let the search's own timers run out before a configuration starts.
        kit.RunFor(2000);  // the search's own completion timers (1004, 1005) have run
    }
    // Runs "Config..." with the dialog's operator: `edit` runs on the shown dialog, then
    // `button` closes it. Returns when the flow has ended (popups closed).
    void Configure(std::function<void(kit::virt::VirtualWindow&)> edit, int button = IDC_CFG_OK) {
        // The close is queued before the click because clicking IDC_CONFIG does not return until
        // the whole flow has ended. After 10 ms the dialog is shown, and the callback edits it and
        // clicks `button`.
        kit.After(10, [this, edit, button] {
            auto* d = kit.Find(IDD_CONFIG);
            ASSERT_NE(d, nullptr);
            if (edit) edit(*d);
            d->Click(button);
        });
        main->Click(IDC_CONFIG);
    }
    // The pointers point into `net.datagrams`, so they are valid only until the next datagram is
    // sent.
    std::vector<const FakeNetwork::Datagram*> ConfigRequests() const {
        std::vector<const FakeNetwork::Datagram*> v;
        for (const auto& d : net.datagrams)
            if (d.port == 30601) v.push_back(&d);
        return v;
    }
};

TEST_F(NetworkConfig, RequestBytesAndSuccessEndWithDoneAndNoTimeout) {
    FoundOne();
    std::vector<std::string> seen;
    // The fields are sampled at 5 ms, while the dialog is open and before Configure's close at 10
    // ms.
    kit.At(kit.NowMs() + 5, [&] {
        auto* d = kit.Find(IDD_CONFIG);
        ASSERT_NE(d, nullptr);
        seen = {d->Text(IDC_CFG_IP_FIRST), d->Text(IDC_CFG_IP_FIRST + 3),
                d->Text(IDC_CFG_MAC_FIRST), d->Text(IDC_CFG_MAC_FIRST + 5)};
        EXPECT_TRUE(d->Checked(IDC_CFG_AUTO));
        EXPECT_FALSE(d->Enabled(IDC_CFG_IP_FIRST));
    });
    std::vector<std::string> busyTexts;
    const std::int64_t start = kit.NowMs();
    // At 100 ms the request has been sent and the flow is still running, so this samples the busy
    // text in mid-flow.
    kit.At(start + 100, [&] { busyTexts.push_back(state().busyText); });
    Configure(nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"192", "10", "00", "5E"}));

    auto req = ConfigRequests();
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0]->to, "255.255.255.255");
    EXPECT_EQ(req[0]->localPort, 30601);
    // The expected request is 76 zero bytes except for the MAC at 0–5 and 19–24, and the four
    // single bytes set below.
    std::vector<std::uint8_t> expected(76, 0);
    std::copy(MAC.begin(), MAC.end(), expected.begin());
    expected[18] = 0x01;
    std::copy(MAC.begin(), MAC.end(), expected.begin() + 19);
    expected[25] = 0x16;
    expected[74] = 0xFF;
    expected[75] = 0x6E;
    EXPECT_EQ(Hex(req[0]->bytes), Hex(expected));
    EXPECT_EQ(switches[0].configChanges, 1);

    // The reply searched again; the search's answer completed the flow.
    EXPECT_EQ(busyTexts, std::vector<std::string>{"設定状況"});
    EXPECT_EQ(state().busyText, "設定完了!");
    EXPECT_EQ(state().busyOpen, 0);
    EXPECT_FALSE(main->TimerRunning(1007));
    EXPECT_EQ(main->ListCount(IDC_SWITCHER_LIST), 1);
    // This runs well past the 15-second limit to show that no time-out fires after a success.
    kit.RunFor(20000);
    EXPECT_EQ(MessagesShown(), 0);
    EXPECT_EQ(state().requestIdle, 1);
}

TEST_F(NetworkConfig, NewMacTakesEffectInTheNextSearchReply) {
    FoundOne();
    Configure([](kit::virt::VirtualWindow& d) {
        // Field 4 typed as "ab" is sent as 0xAB.
        d.TypeText(IDC_CFG_MAC_FIRST + 4, "ab");  // lower-case hex is accepted
        d.TypeText(IDC_CFG_MAC_FIRST + 5, "7F");
    });
    auto req = ConfigRequests();
    ASSERT_EQ(req.size(), 1u);
    // Bytes 19 to 24 carry the edited MAC. The selected MAC text comes from the search that
    // followed, so the simulated switch really took the new MAC.
    EXPECT_EQ(Hex(req[0]->bytes.data() + 19, 6), "00 1A 2B 3C AB 7F");
    EXPECT_EQ(dlg->Switcher().selMacText, "001A2B3CAB7F");
    EXPECT_EQ(MessagesShown(), 0);
}

TEST_F(NetworkConfig, AMistypedMacIsRefusedAndNothingIsSent) {
    FoundOne();
    // The typos are: one digit, a non-hex pair, empty, three characters, and a trailing space.
    // Each of them must be refused.
    for (const char* typo : {"5", "G5", "", "5E0", "5 "}) {
        SCOPED_TRACE(typo);
        const int before = MessagesShown();
        OkMessageAt(kit.NowMs() + 50);
        Configure([typo](kit::virt::VirtualWindow& d) { d.TypeText(IDC_CFG_MAC_FIRST + 2, typo); });
        EXPECT_TRUE(ConfigRequests().empty());
        EXPECT_FALSE(main->TimerRunning(1007));
        EXPECT_EQ(MessagesShown(), before + 1);
        EXPECT_EQ(state().messageText, "MACアドレスが正しくありません");
    }
    // After all five refusals the switch still has its first MAC.
    EXPECT_EQ(switches[0].mac, MAC);
}

TEST_F(NetworkConfig, RefusedShortOrMissingRepliesEndWithTimeoutAfterFifteenSeconds) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // replyWith replaces the broadcast handler. Any datagram to port 30601 then gets `r` after 5
    // ms, whatever its destination or content, and no switch model is involved.
    auto replyWith = [this](std::vector<std::uint8_t> r) {
        net.onDatagram = [this, r](const FakeNetwork::Datagram& d) {
            if (d.port == 30601) kit.After(5, [this, r] { net.Arrive(30601, r); });
        };
    };
    // This is a full-length reply with byte 74 set to 1.
    std::vector<std::uint8_t> refused(76, 0);
    refused[74] = 1;
    const std::vector<Case> cases = {
        {"status 1", [&] { replyWith(refused); }},
        {"75 bytes", [&] { replyWith(std::vector<std::uint8_t>(75, 0)); }},
        {"silence", [this] { switchesAnswer = false; }},
        {"port taken", [this] { net.takenPorts.insert(30601); }},
    };
    FoundOne();
    // The NetSession handler is restored at the start of each case, so a replyWith from an earlier
    // case does not carry over. `switchesAnswer` and `takenPorts` are not reset, so the cases
    // after "silence" also run with the switches silent.
    const auto answering = net.onDatagram;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net.onDatagram = answering;
        c.arrange();
        const int messagesBefore = MessagesShown();
        // OK is clicked 10 ms after Configure starts, and the 15 seconds are counted from there.
        const std::int64_t start = kit.NowMs() + 10;  // the dialog's OK
        std::int64_t shownAt = -1;
        // At 14999 ms there must be no message yet. At 15001 ms the time-out message is closed,
        // which lets Configure return.
        kit.At(start + 14999, [&] { EXPECT_EQ(MessagesShown(), messagesBefore); });
        kit.At(start + 15001, [&] {
            shownAt = kit.NowMs();
            if (auto* m = kit.Find(IDD_MESSAGE)) m->Click(IDC_MSG_OK);
        });
        Configure(nullptr);
        EXPECT_EQ(MessagesShown(), messagesBefore + 1);
        EXPECT_EQ(state().messageText, "タイムアウト!");
        EXPECT_EQ(state().busyOpen, 0);
        EXPECT_EQ(state().requestIdle, 1);
        EXPECT_GE(shownAt, start + 15000);
        // The list still holds the one switch, so no new search emptied it or refilled it.
        EXPECT_EQ(main->ListCount(IDC_SWITCHER_LIST), 1);  // no search was made
    }
}

TEST_F(NetworkConfig, CancelAndCloseSendNothingAndStartNoTimer) {
    FoundOne();
    // Both Cancel and the close button must leave no trace, even after "FF" was typed into the
    // first MAC field.
    for (int button : {IDC_CFG_CANCEL, IDC_CFG_CLOSE}) {
        Configure([](kit::virt::VirtualWindow& d) { d.TypeText(IDC_CFG_MAC_FIRST, "FF"); }, button);
        EXPECT_TRUE(ConfigRequests().empty());
        EXPECT_FALSE(main->TimerRunning(1007));
        // The typed MAC is not kept as the switch's new MAC.
        EXPECT_EQ(dlg->Switcher().newMac[0], "");
        EXPECT_EQ(state().busyOpen, 0);
    }
}

TEST_F(NetworkConfig, StaticChoiceIsRefusedPlainlyAndReopensOnAutomatic) {
    FoundOne();
    OkMessageAt(kit.NowMs() + 50);
    Configure([](kit::virt::VirtualWindow& d) {
        ASSERT_TRUE(d.Click(IDC_CFG_STATIC));
        EXPECT_TRUE(d.Enabled(IDC_CFG_IP_FIRST + 3));
        d.TypeText(IDC_CFG_IP_FIRST + 3, "7x7");  // the address fields keep digits only
    });
    EXPECT_TRUE(ConfigRequests().empty());
    EXPECT_FALSE(main->TimerRunning(1007));
    EXPECT_EQ(MessagesShown(), 1);
    EXPECT_EQ(state().messageText, "静的IPはここから設定できません");
    EXPECT_EQ(switches[0].configChanges, 0);

    // The next showing: automatic again, fields disabled, the typed address shown again.
    std::string shown;
    // This second showing only inspects the dialog and cancels, so nothing is sent.
    Configure(
        [&](kit::virt::VirtualWindow& d) {
            EXPECT_TRUE(d.Checked(IDC_CFG_AUTO));
            EXPECT_FALSE(d.Checked(IDC_CFG_STATIC));
            EXPECT_FALSE(d.Enabled(IDC_CFG_IP_FIRST + 3));
            shown = d.Text(IDC_CFG_IP_FIRST + 3);
        },
        IDC_CFG_CANCEL);
    // The digits typed before the refusal are still shown when the dialog is opened again.
    EXPECT_EQ(shown, "77");
}

// The byte changes only when at least one full hex pair is read. Each full pair overwrites it, and
// reading stops at the first non-hex character. So "1234" gives the last pair, 0x34; "123" ignores
// the odd trailing digit and gives 0x12; "12G4" stops at G and gives 0x12. In "0x12" the first
// pair is broken by 'x', so the byte keeps its earlier value, 9.
TEST(HexPairToByte, WalksPairsUntilTheFirstNonHexCharacter) {
    struct Case {
        const char* text;
        std::uint8_t before, after;
    } cases[] = {
        {"5E", 0, 0x5E},   {"5e", 0, 0x5E},   {"", 0x33, 0x33},   {"A", 0x33, 0x33},
        {"1234", 0, 0x34}, {"12G4", 0, 0x12}, {"G1", 0x33, 0x33}, {"123", 0, 0x12},
        {"fF", 0, 0xFF},   {"0x12", 9, 9},
    };
    for (const auto& c : cases) {
        std::uint8_t b = c.before;
        CHDMIMatrixDlg::HexPairToByte(c.text, b);
        EXPECT_EQ(b, c.after) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace hmc::test

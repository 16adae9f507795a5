// The switcher search in virtual time: the request, the hex log, which replies are accepted and
// listed, the list's order with each entry's own MAC, and a search that ends the TCP link.

#include <algorithm>

#include "sim/FaultPlan.h"
#include "tests/network/NetSession.h"

namespace hmc::test {
namespace {

using SwitcherSearch = NetSession;

std::vector<std::uint8_t> Reply(std::size_t n, std::array<std::uint8_t, 4> ip, bool marker) {
    std::vector<std::uint8_t> r(n, 0);
    const std::uint8_t mac[] = {0x02, 0xAB, 0x80, 0x01, 0xFF, 0x0C};
    std::copy(std::begin(mac), std::end(mac), r.begin());
    if (n >= 10) std::copy(ip.begin(), ip.end(), r.begin() + 6);
    if (marker && n >= 20) {
        r[18] = 0x77;
        r[19] = 0x88;
    }
    return r;
}

TEST_F(SwitcherSearch, BroadcastsOneByteFromTheSearchPort) {
    TcpMode();
    Search();
    ASSERT_EQ(net.datagrams.size(), 1u);
    const auto& d = net.datagrams[0];
    EXPECT_EQ(Hex(d.bytes), "61");
    EXPECT_EQ(d.to, "255.255.255.255");
    EXPECT_EQ(d.port, 30600);
    EXPECT_EQ(d.localPort, 30600);
    // The port taken by another program: the search ends silently, nothing is sent.
    net.takenPorts.insert(30600);
    Search();
    EXPECT_EQ(net.datagrams.size(), 1u);
    EXPECT_EQ(dlg->DatagramSocket(), 0u);
    EXPECT_EQ(MessagesShown(), 0);
}

TEST_F(SwitcherSearch, OneSwitchIsListedSelectedAndLoggedInLinesOfThirteen) {
    TcpMode();
    Search();
    const auto reply = Reply(50, {0xC0, 0xA8, 0x01, 0x0A}, true);
    net.Arrive(30600, reply);
    kit.RunFor(1);
    ASSERT_EQ(main->ListCount(IDC_SWITCHER_LIST), 1);
    EXPECT_EQ(main->Text(IDC_SWITCHER_LIST), "192.168.1.10");
    EXPECT_EQ(dlg->Switcher().selMac,
              (std::array<std::string, 6>{"02", "AB", "80", "01", "FF", "0C"}));
    EXPECT_EQ(dlg->Switcher().selMacText, "02AB8001FF0C");
    EXPECT_EQ(dlg->Switcher().selIp, (std::array<std::string, 4>{"192", "168", "1", "10"}));
    const std::string log = main->Text(IDC_RX_VIEW);
    EXPECT_EQ(log.substr(0, 41), "02 AB 80 01 FF 0C C0 A8 01 0A 00 00 00 \r\n");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);  // 50 bytes: three full lines
    EXPECT_EQ(log.size(), 50u * 3 + 3 * 2);
    EXPECT_TRUE(main->TimerRunning(1004));
    // A second datagram continues on the line where the first ended.
    net.Arrive(30600, {0x80});
    kit.RunFor(1);
    EXPECT_EQ(main->Text(IDC_RX_VIEW), log + "80 ");
}

TEST_F(SwitcherSearch, ShortAndUnmarkedRepliesAreLoggedButNotListed) {
    TcpMode();
    Search();
    net.Arrive(30600, Reply(49, {10, 0, 0, 1}, true));
    kit.RunFor(1);
    EXPECT_EQ(main->ListCount(IDC_SWITCHER_LIST), 0);
    EXPECT_EQ(dlg->Switcher().selIp[0], "");
    EXPECT_EQ(main->Text(IDC_RX_VIEW).size(), 49u * 3 + 3 * 2);

    // Without the marker it is no switch's answer: it is logged, and it neither selects a
    // switcher nor changes the MAC address that a configuration would be sent to.
    net.Arrive(30600, Reply(50, {10, 0, 0, 2}, false));
    kit.RunFor(1);
    EXPECT_EQ(main->ListCount(IDC_SWITCHER_LIST), 0);
    EXPECT_EQ(dlg->Switcher().selIp, (std::array<std::string, 4>{"", "", "", ""}));
    EXPECT_EQ(dlg->Switcher().selMac[2], "");
    EXPECT_EQ(main->Text(IDC_RX_VIEW).size(), 49u * 3 + 3 * 2 + 50u * 3 + 3 * 2);
    EXPECT_FALSE(main->TimerRunning(1004));
}

TEST_F(SwitcherSearch, TwoSwitchesInTextOrderEachWithItsOwnMac) {
    switches = {Switch({0x00, 0x11, 0x22, 0x33, 0x44, 0x20}, {192, 168, 1, 20}),
                Switch({0x00, 0x11, 0x22, 0x33, 0x44, 0x64}, {192, 168, 1, 100})};
    TcpMode();
    Search();
    ASSERT_EQ(main->ListCount(IDC_SWITCHER_LIST), 2);
    EXPECT_EQ(main->ListText(IDC_SWITCHER_LIST, 0), "192.168.1.100");
    EXPECT_EQ(main->ListText(IDC_SWITCHER_LIST, 1), "192.168.1.20");
    EXPECT_EQ(main->ListSelection(IDC_SWITCHER_LIST), 0);
    // Listing selects the first entry without taking its texts: those of the last reply stay.
    EXPECT_EQ(dlg->Switcher().selMac[5], "64");

    struct Case {
        int index;
        std::array<std::string, 4> ip;
        std::string lastMac;
    };
    for (const Case& c :
         {Case{1, {"192", "168", "1", "20"}, "20"}, Case{0, {"192", "168", "1", "100"}, "64"}}) {
        ASSERT_TRUE(main->ChooseListItem(IDC_SWITCHER_LIST, c.index));
        EXPECT_EQ(dlg->Switcher().selIp, c.ip) << c.index;
        EXPECT_EQ(dlg->Switcher().selMac[0], "00");
        EXPECT_EQ(dlg->Switcher().selMac[5], c.lastMac) << c.index;
    }
    // The connection goes to the chosen entry.
    ASSERT_TRUE(main->ChooseListItem(IDC_SWITCHER_LIST, 1));
    ConnectTcp();
    EXPECT_EQ(net.connects.back(), "192.168.1.20:8000");
}

TEST_F(SwitcherSearch, ASecondSearchEmptiesTheListAndEndsTheTcpConnection) {
    ConnectToSwitch();
    const SocketHandle tcp = dlg->TcpSocket();
    const SocketHandle firstSearch = dlg->DatagramSocket();
    switches.clear();  // nobody answers this time
    ASSERT_TRUE(main->Click(IDC_SEARCH));
    EXPECT_EQ(main->ListCount(IDC_SWITCHER_LIST), 0);
    EXPECT_EQ(state().tcpConnected, 0);
    EXPECT_EQ(main->Text(IDC_TCP_CONNECT), "接続");
    EXPECT_FALSE(net.IsOpen(tcp));
    EXPECT_FALSE(net.IsOpen(firstSearch));
    // A reply still queued for the first search's socket is ignored.
    main->PostMessage(WM_SEARCH_REPLY, firstSearch, NetEvent(NET_READ));
    kit.RunFor(100);
    EXPECT_EQ(main->ListCount(IDC_SWITCHER_LIST), 0);
    EXPECT_EQ(MessagesShown(), 0);
}

TEST_F(SwitcherSearch, APlainSearchLeavesTheBusyPopupOfAnotherRequestAlone) {
    ConnectToSwitch();  // the search's reply has just been listed: its timer 1004 runs
    ASSERT_TRUE(main->TimerRunning(1004));
    std::vector<std::string> labels;
    for (std::int64_t t : {950, 1900})
        kit.At(kit.NowMs() + t, [&] {
            if (auto* b = kit.Find(IDD_BUSY)) labels.push_back(b->Text(IDC_BUSY_LABEL));
        });
    model.ConnectSource(4, true);
    model.Faults().Add(*sim::FaultPlan::Parse("01 04=late:1500", nullptr));  // slow steps
    main->Click(IDC_STATUS);  // returns when the busy popup has closed
    EXPECT_EQ(labels.size(), 2u);
    for (const auto& l : labels) EXPECT_EQ(l.find("設定完了"), std::string::npos) << l;
    EXPECT_EQ(main->Text(IDC_LINE_IN4), "HDMI IN4: 接続");
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_EQ(state().busyText.find("設定完了"), std::string::npos);
}

}  // namespace
}  // namespace hmc::test

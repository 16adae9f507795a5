// The TCP command link in virtual time: connect, the beep query, disconnects from either side,
// events of sockets that are gone, reassembly of TCP batches, and sessions against the switch.

#include "protocol/CommandCatalogue.h"
#include "tests/network/NetSession.h"

namespace hmc::test {
namespace {

using TcpLink = NetSession;

TEST_F(TcpLink, ModeRadiosSwitchTheControlsAndEndTheOtherLink) {
    EXPECT_TRUE(main->Checked(IDC_COM_MODE));
    for (int id : {IDC_TCP_CONNECT, IDC_SEARCH, IDC_CONFIG, IDC_SWITCHER_LIST})
        EXPECT_FALSE(main->Enabled(id)) << id;
    Connect();  // the serial link
    TcpMode();
    EXPECT_EQ(state().controlMode, CONTROL_MODE_TCP);
    EXPECT_EQ(state().serialConnected, 0);
    EXPECT_EQ(main->Text(IDC_COM_CONNECT), "接続");
    for (int id : {IDC_TCP_CONNECT, IDC_SEARCH, IDC_CONFIG, IDC_SWITCHER_LIST})
        EXPECT_TRUE(main->Enabled(id)) << id;
    EXPECT_FALSE(main->Enabled(IDC_COM_CONNECT));

    switches = {Switch({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, {192, 168, 1, 10})};
    Search();
    ConnectTcp();
    ASSERT_EQ(state().tcpConnected, 1);
    const SocketHandle s = dlg->TcpSocket();
    ASSERT_TRUE(main->Click(IDC_COM_MODE));
    EXPECT_EQ(state().tcpConnected, 0);
    EXPECT_FALSE(net.IsOpen(s));
    EXPECT_EQ(main->Text(IDC_TCP_CONNECT), "接続");
    EXPECT_TRUE(main->Enabled(IDC_COM_CONNECT));
}

TEST_F(TcpLink, ConnectSendsOnlyTheBeepQueryWithoutTakingTheToken) {
    model.SetBeep(true);
    ConnectToSwitch();
    EXPECT_EQ(net.connects, std::vector<std::string>{"192.168.1.10:8000"});
    EXPECT_EQ(dlg->TcpAddressText(), "192.168.1.10");
    EXPECT_EQ(main->Text(IDC_TCP_CONNECT), "未接続");
    EXPECT_EQ(TcpSent(), std::vector<std::string>{"A5 5B 01 0B 00 00 00 00 00 00 00 00 F4"});
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_TRUE(main->Checked(IDC_BEEP));  // the switch's answer set the box
    EXPECT_TRUE(serial.writes.empty());
}

TEST_F(TcpLink, FailedAttemptsLeaveTheButtonAndShowNothing) {
    TcpMode();
    // Empty switcher list: the attempt fails on its own.
    ConnectTcp();
    EXPECT_EQ(net.connects, std::vector<std::string>{":8000"});
    EXPECT_EQ(state().tcpConnected, 0);
    EXPECT_EQ(main->Text(IDC_TCP_CONNECT), "接続");
    // A refused connection and a socket that cannot be made end the same way.
    net.connectResult = [](const std::string&, std::uint16_t) { return 111; };
    ConnectTcp();
    net.streamsFail = true;
    ConnectTcp();
    EXPECT_EQ(state().tcpConnected, 0);
    EXPECT_EQ(main->Text(IDC_TCP_CONNECT), "接続");
    EXPECT_EQ(MessagesShown(), 0);
    EXPECT_TRUE(net.streamSends.empty());
    // A request now is refused with the TCP mode's text.
    OkMessageAt(kit.NowMs() + 10);
    main->Click(IDC_STATUS);
    EXPECT_EQ(state().messageText, "COMポート未接続です!");
}

TEST_F(TcpLink, PeerCloseReturnsToIdleAndTheNextClickStartsAgain) {
    ConnectToSwitch();
    const SocketHandle first = dlg->TcpSocket();
    net.PeerClose(first);
    kit.RunFor(5);
    EXPECT_EQ(state().tcpConnected, 0);
    EXPECT_EQ(main->Text(IDC_TCP_CONNECT), "接続");
    EXPECT_EQ(MessagesShown(), 0);
    ConnectTcp();
    EXPECT_NE(dlg->TcpSocket(), first);
    EXPECT_FALSE(net.IsOpen(first));
    EXPECT_EQ(state().tcpConnected, 1);
    EXPECT_EQ(TcpSent().size(), 2u);  // one beep query per connection
}

TEST_F(TcpLink, EventsOfClosedOrAbandonedSocketsChangeNothing) {
    ConnectToSwitch();
    const SocketHandle old = dlg->TcpSocket();
    ASSERT_TRUE(main->Click(IDC_TCP_CONNECT));  // disconnect at once
    EXPECT_EQ(state().tcpConnected, 0);
    EXPECT_EQ(main->Text(IDC_TCP_CONNECT), "接続");
    EXPECT_FALSE(net.IsOpen(old));
    // Events that were already queued for the old socket arrive afterwards.
    main->PostMessage(WM_TCP_EVENT, old, NetEvent(NET_CONNECT));
    main->PostMessage(WM_TCP_EVENT, old, NetEvent(NET_READ));
    kit.RunFor(5);
    EXPECT_EQ(state().tcpConnected, 0);
    EXPECT_EQ(main->Text(IDC_TCP_CONNECT), "接続");

    // Two clicks while connecting: the first attempt is abandoned, its late events ignored.
    net.connectDelayMs = 50;
    ASSERT_TRUE(main->Click(IDC_TCP_CONNECT));
    const SocketHandle abandoned = dlg->TcpSocket();
    kit.RunFor(10);
    ASSERT_TRUE(main->Click(IDC_TCP_CONNECT));
    EXPECT_FALSE(net.IsOpen(abandoned));
    main->PostMessage(WM_TCP_EVENT, abandoned, NetEvent(NET_CONNECT));
    kit.RunFor(5);
    EXPECT_EQ(state().tcpConnected, 0);
    kit.RunFor(60);
    EXPECT_EQ(state().tcpConnected, 1);
    // A close event of the abandoned socket does not end the new connection.
    main->PostMessage(WM_TCP_EVENT, abandoned, NetEvent(NET_CLOSE));
    kit.RunFor(5);
    EXPECT_EQ(state().tcpConnected, 1);
    EXPECT_EQ(main->Text(IDC_TCP_CONNECT), "未接続");
}

TEST_F(TcpLink, BatchesAreReassembledWhateverTheirCut) {
    ConnectToSwitch();
    const SocketHandle s = dlg->TcpSocket();
    // Beep off and on in one read (P2 0 reports it on): both frames are used, the last wins.
    auto on = Frame(0x01, 0x0B, {0, 0, 0});
    auto off = Frame(0x01, 0x0B, {0, 0, 1});
    std::vector<std::uint8_t> both = off;
    both.insert(both.end(), on.begin(), on.end());
    net.PeerData(s, both);
    kit.RunFor(5);
    EXPECT_TRUE(main->Checked(IDC_BEEP));
    // One frame cut into three reads, with stray bytes in front.
    std::vector<std::uint8_t> cut = {0x00, 0xA5};
    cut.insert(cut.end(), off.begin(), off.end());
    net.PeerData(s, {cut.begin(), cut.begin() + 3});
    kit.RunFor(1);
    net.PeerData(s, {cut.begin() + 3, cut.begin() + 9});
    kit.RunFor(1);
    EXPECT_TRUE(main->Checked(IDC_BEEP));
    net.PeerData(s, {cut.begin() + 9, cut.end()});
    kit.RunFor(1);
    EXPECT_FALSE(main->Checked(IDC_BEEP));
}

TEST_F(TcpLink, StatusSequenceAndRoutingOverTcp) {
    model.ConnectSource(2, true);
    model.ConnectDisplay(2, true);
    model.SetArc(1, true);
    ConnectToSwitch();
    main->Click(IDC_STATUS);  // returns when the busy popup has closed
    EXPECT_EQ(main->Text(IDC_LINE_IN1), "HDMI IN1: 未接続");
    EXPECT_EQ(main->Text(IDC_LINE_IN2), "HDMI IN2: 接続");
    EXPECT_EQ(main->Text(IDC_LINE_OUTB), "HDMI OUTB: 接続");
    EXPECT_EQ(main->Text(IDC_LINE_ARC_A), "OUTA ARC: ON");
    EXPECT_EQ(state().requestIdle, 1);
    EXPECT_EQ(MessagesShown(), 0);
    EXPECT_EQ(TcpSent().size(), 9u);  // the beep query and the eight status steps
    EXPECT_TRUE(serial.writes.empty());

    BuildRouteSet(state().cmdFrame, INPUT_3, OUTPUT_B);
    dlg->SendFrame(FRAME_SIZE, state().cmdFrame.data());
    kit.RunFor(50);
    EXPECT_EQ(model.State().route[1], 3);
}

}  // namespace
}  // namespace hmc::test

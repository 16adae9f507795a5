// The controller on the Qt kit against the real hdmi-matrix-sim process over loopback: the
// operator widens the window, chooses TCP, searches, connects, reads the status, configures
// the switch's MAC address and sees the switch go away. The search and configuration datagrams
// go to the simulator's loopback address instead of the broadcast address, so nothing leaves
// this machine. Every wait is bounded.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTimer>
#include <memory>
#include <sstream>
#include <string>

#include "ControllerRig.h"
#include "SimProcess.h"
#include "kit/qt/QtWindow.h"
#include "links/CSerialPort.h"
#include "links/CSocketLayer.h"
#include "mainwindow/ControlIds.h"
#include "pages/CConfigIPDlg.h"
#include "tests/support/QtTestApplication.h"

namespace hmc::e2e {
namespace {

constexpr int WAIT_MS = 5000;
constexpr int STATUS_WAIT_MS = 10000;

class TcpSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Ok()) << "mkdtemp failed";
        std::string error;
        ASSERT_TRUE(sim.Start(
            HMC_SIM_EXE,
            {"--no-pty", "--tcp-port", "auto", "--tcp-bind", "127.0.0.1", "--udp-bind", "127.0.0.1",
             "--search-port", "auto", "--config-port", "auto", "--connected-inputs", "3",
             "--connected-outputs", "A", "--mac", "00:1A:2B:3C:4D:5E"},
            WAIT_MS, &error))
            << error;
        SNetworkSettings net;
        net.tcpPort = static_cast<std::uint16_t>(std::stoi(sim.Field("tcp")));
        net.searchPort = static_cast<std::uint16_t>(std::stoi(sim.Field("search")));
        net.configPort = static_cast<std::uint16_t>(std::stoi(sim.Field("config")));
        net.searchBindPort = 0;
        net.configBindPort = 0;
        net.broadcast = "127.0.0.1";
        rig = std::make_unique<ControllerRig>(serial);
        rig->App().SetNetwork(&sockets, net);
        ASSERT_TRUE(rig->Create());
    }
    void TearDown() override {
        rig.reset();
        sim.Kill();
    }
    std::string LogForFailure() { return "\n--- simulator log ---\n" + sim.Log(); }
    // The datagrams the simulator logged as read by one of its UDP services, as hex text.
    std::vector<std::string> UdpRead(const std::string& service) {
        std::vector<std::string> v;
        std::istringstream in(sim.Log());
        for (std::string line; std::getline(in, line);) {
            if (line.find(" udp " + service + " ") == std::string::npos) continue;
            const auto at = line.find(" <- ");
            if (at != std::string::npos) v.push_back(line.substr(at + 4));
        }
        return v;
    }

    SimProcess sim;
    CSerialPort serial;
    CSocketLayer sockets;
    std::unique_ptr<ControllerRig> rig;
};

TEST_F(TcpSession, SearchConnectStatusConfigureAndPeerClose) {
    kit::qt::QtWindow& main = *rig->Main();
    const int narrow = main.Width();
    main.SystemCommand(IDM_WIDE);
    EXPECT_GT(main.Width(), narrow);
    ASSERT_TRUE(rig->Click(IDC_TCP_MODE, WAIT_MS)) << rig->LastError();
    ASSERT_TRUE(rig->Click(IDC_SEARCH, WAIT_MS)) << rig->LastError();
    ASSERT_TRUE(PollUntil([&] { return main.ListCount(IDC_SWITCHER_LIST) == 1; }, WAIT_MS))
        << LogForFailure();
    EXPECT_EQ(main.Text(IDC_SWITCHER_LIST), "127.0.0.1");
    EXPECT_EQ(UdpRead("search"), std::vector<std::string>{"61"});

    ASSERT_TRUE(rig->Click(IDC_TCP_CONNECT, WAIT_MS)) << rig->LastError();
    ASSERT_TRUE(PollUntil([&] { return rig->App().state.tcpConnected == 1; }, WAIT_MS))
        << LogForFailure();
    EXPECT_EQ(main.Text(IDC_TCP_CONNECT), "未接続");
    ASSERT_TRUE(PollUntil([&] { return !FramesReadOn(sim.Log(), "tcp#1").empty(); }, WAIT_MS));
    EXPECT_EQ(FramesReadOn(sim.Log(), "tcp#1").front(), "A5 5B 01 0B 00 00 00 00 00 00 00 00 F4");

    ASSERT_TRUE(rig->Click(IDC_STATUS, STATUS_WAIT_MS)) << rig->LastError() << LogForFailure();
    EXPECT_EQ(main.Text(IDC_LINE_IN3), "HDMI IN3: 接続");
    EXPECT_EQ(main.Text(IDC_LINE_IN1), "HDMI IN1: 未接続");
    EXPECT_EQ(main.Text(IDC_LINE_OUTA), "HDMI OUTA: 接続");
    EXPECT_EQ(FramesReadOn(sim.Log(), "tcp#1").size(), 9u);

    // Configuration: a new last MAC octet; the search that follows shows it.
    QTimer::singleShot(200, [&] {
        kit::Window* d = rig->App().configDlg.Window();
        if (!d) return;
        d->SetText(IDC_CFG_MAC_FIRST + 5, "7f");
        auto* qt = dynamic_cast<kit::qt::QtWindow*>(d);
        if (auto* ok = qt ? qobject_cast<QAbstractButton*>(qt->ControlWidget(IDC_CFG_OK)) : nullptr)
            ok->click();
    });
    ASSERT_TRUE(rig->Click(IDC_CONFIG, 20000)) << rig->LastError() << LogForFailure();
    EXPECT_EQ(rig->App().state.busyText, "設定完了!");
    EXPECT_EQ(rig->Dlg().Switcher().selMacText, "001A2B3C4D7F");
    EXPECT_EQ(UdpRead("config").size(), 1u);
    EXPECT_EQ(rig->App().state.tcpConnected, 0);  // the new search ended the link

    // Connected again, the switch goes away: the button reads "接続" without a message.
    ASSERT_TRUE(rig->Click(IDC_TCP_CONNECT, WAIT_MS)) << rig->LastError();
    ASSERT_TRUE(PollUntil([&] { return rig->App().state.tcpConnected == 1; }, WAIT_MS));
    EXPECT_EQ(sim.Terminate(WAIT_MS), 0);
    ASSERT_TRUE(PollUntil([&] { return rig->App().state.tcpConnected == 0; }, WAIT_MS));
    EXPECT_EQ(main.Text(IDC_TCP_CONNECT), "接続");
    EXPECT_EQ(rig->App().message.Window(), nullptr);
}

}  // namespace
}  // namespace hmc::e2e

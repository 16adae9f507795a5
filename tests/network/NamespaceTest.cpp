// Whole network sessions with the real socket layer and the real simulator services, in two
// network namespaces joined by a veth pair that the test makes: the search's broadcast reaches
// the switch, its reply comes back, the TCP link carries a status sequence and a routing, and a
// configuration changes what the next search reports.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "kit/virtual/VirtualKit.h"
#include "kit/virtual/VirtualWindow.h"
#include "links/CSocketLayer.h"
#include "links/LinkMessages.h"
#include "mainwindow/CHDMIMatrixApp.h"
#include "mainwindow/ControlIds.h"
#include "pages/CConfigIPDlg.h"
#include "protocol/CommandCatalogue.h"
#include "sim/SimServer.h"
#include "tests/network/NamespaceController.h"
#include "tests/network/NetnsRig.h"
#include "tests/support/Session.h"

namespace hmc::test {
namespace {

constexpr int WAIT_MS = 5000;  // real time, for anything that crosses the veth pair

class Namespaces : public ::testing::Test, protected NamespaceController {
protected:
    NetnsRig rig;
    std::unique_ptr<sim::SimServer> sim;
    std::thread simThread;
    bool simStarted = false;

    void SetUp() override {
        HMC_MAKE_NETNS_OR_SKIP(rig);

        sim::SimOptions opt;
        opt.pty = false;
        opt.quiet = true;
        opt.tcpBind = NetnsRig::SWITCH_IP;
        opt.udpBind = "0.0.0.0";
        opt.mac = "00:1A:2B:3C:4D:5E";
        opt.connectedInputs = {1, 4};
        opt.connectedOutputs = {1};
        sim = std::make_unique<sim::SimServer>(opt);
        std::promise<std::string> started;
        auto result = started.get_future();
        simThread = std::thread([this, &started] {
            std::string error;
            if (!rig.EnterSwitch()) {
                started.set_value("cannot enter the switch's namespace");
                return;
            }
            if (!sim->Start(&error)) {
                started.set_value("simulator: " + error);
                return;
            }
            started.set_value("");
            sim->Run();
        });
        const std::string error = result.get();
        ASSERT_EQ(error, "");
        simStarted = true;

        ASSERT_TRUE(rig.EnterController());
        StartController();
    }

    void TearDown() override {
        StopController();
        StopSim();
        rig.Leave();
    }

    void StopSim() {
        if (sim && simThread.joinable()) {
            sim->RequestStop();
            simThread.join();
        }
    }

    void SearchAndConnect() {
        ASSERT_TRUE(main->Click(IDC_TCP_MODE));
        ASSERT_TRUE(main->Click(IDC_SEARCH));
        ASSERT_TRUE(kit.PumpUntil([&] { return main->ListCount(IDC_SWITCHER_LIST) > 0; }, WAIT_MS))
            << "no search reply came back";
        ASSERT_TRUE(main->Click(IDC_TCP_CONNECT));
        ASSERT_TRUE(kit.PumpUntil([&] { return app->state.tcpConnected == 1; }, WAIT_MS))
            << "the TCP connection was not made";
    }
};

TEST_F(Namespaces, BroadcastSearchFindsTheSwitchAndTcpCarriesASession) {
    SearchAndConnect();
    EXPECT_EQ(main->Text(IDC_SWITCHER_LIST), NetnsRig::SWITCH_IP);
    EXPECT_EQ(dlg->Switcher().selMacText, "001A2B3C4D5E");
    EXPECT_EQ(dlg->TcpAddressText(), NetnsRig::SWITCH_IP);
    EXPECT_EQ(main->Text(IDC_TCP_CONNECT), "未接続");
    // The receive view holds the 50-byte reply (and the request, when it came back too).
    EXPECT_NE(main->Text(IDC_RX_VIEW).find("00 1A 2B 3C 4D 5E A9 FE 4D 02 "), std::string::npos);

    main->Click(IDC_STATUS);  // returns when the sequence has ended
    EXPECT_EQ(main->Text(IDC_LINE_IN1), "HDMI IN1: 接続");
    EXPECT_EQ(main->Text(IDC_LINE_IN2), "HDMI IN2: 未接続");
    EXPECT_EQ(main->Text(IDC_LINE_IN4), "HDMI IN4: 接続");
    EXPECT_EQ(main->Text(IDC_LINE_OUTA), "HDMI OUTA: 接続");
    EXPECT_EQ(app->state.requestIdle, 1);
    EXPECT_EQ(app->state.messageOpen, 0);

    BuildRouteSet(app->state.cmdFrame, INPUT_4, OUTPUT_A);
    dlg->SendFrame(FRAME_SIZE, app->state.cmdFrame.data());
    kit.PumpUntil([] { return false; }, 300);
    EXPECT_TRUE(serial.writes.empty());

    StopSim();
    EXPECT_EQ(sim->Model().State().route[0], 4);
    // The switch goes away: the button returns to "接続" without a message.
    sim.reset();
    ASSERT_TRUE(kit.PumpUntil([&] { return app->state.tcpConnected == 0; }, WAIT_MS));
    EXPECT_EQ(main->Text(IDC_TCP_CONNECT), "接続");
    EXPECT_EQ(app->state.messageOpen, 0);
}

TEST_F(Namespaces, ConfigurationChangesWhatTheNextSearchReports) {
    SearchAndConnect();
    kit.RunFor(2000);  // the search's completion timers have run
    kit.After(10, [this] {
        auto* d = kit.Find(IDD_CONFIG);
        ASSERT_NE(d, nullptr);
        d->TypeText(IDC_CFG_MAC_FIRST + 5, "7f");
        d->Click(IDC_CFG_OK);
    });
    main->Click(IDC_CONFIG);  // returns when the busy popup has closed
    EXPECT_EQ(app->state.busyText, "設定完了!");
    EXPECT_EQ(app->state.messageOpen, 0);
    EXPECT_FALSE(main->TimerRunning(1007));
    // The configuration ended the TCP link by searching again; the new search lists the switch
    // with its new MAC.
    EXPECT_EQ(app->state.tcpConnected, 0);
    ASSERT_EQ(main->ListCount(IDC_SWITCHER_LIST), 1);
    EXPECT_EQ(dlg->Switcher().selMacText, "001A2B3C4D7F");
}

}  // namespace
}  // namespace hmc::test

// End to end in network namespaces the test makes (joined by a veth pair, link-local addresses):
// the simulated switch on a pseudo-terminal, the gateway serving it on the switch side at
// 169.254.77.2:8000, and on the controller side the real controller (virtual kit, real socket
// layer) that finds the gateway with its broadcast Search, connects, reads the status, routes
// and uploads an EDID file through it, while the command-line tool polls the same switch.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "GatewayProcess.h"
#include "ToolProcess.h"
#include "kit/virtual/VirtualKit.h"
#include "kit/virtual/VirtualWindow.h"
#include "links/CSocketLayer.h"
#include "mainwindow/CHDMIMatrixApp.h"
#include "mainwindow/ControlIds.h"
#include "pages/CEDIDDlg.h"
#include "pages/CMatrixDlg.h"
#include "sim/SimServer.h"
#include "tests/network/NamespaceController.h"
#include "tests/network/NetnsRig.h"
#include "tests/support/Session.h"

namespace hmc::gw::test {
namespace {

using hmc::test::NetnsRig;
using hmc::test::ScriptedPorts;
using hmc::test::ScriptedSerial;

constexpr int WAIT_MS = 8000;

class GatewayNamespaces : public ::testing::Test, protected hmc::test::NamespaceController {
protected:
    NetnsRig rig;
    std::string dir;
    std::unique_ptr<sim::SimServer> sim;
    std::thread simThread;
    GatewayProcess gw;

    void SetUp() override {
        std::string why;
        if (!rig.Make(why)) GTEST_SKIP() << "network namespaces cannot be made here: " << why;
        dir = gw.Dir();

        // The switch on a pseudo-terminal (no network of its own).
        sim::SimOptions opt;
        opt.quiet = true;
        opt.tcpPort = 0;
        opt.comNumber = 236;
        opt.portDir = dir + "/ports";
        opt.connectedInputs = {1, 3};
        opt.connectedOutputs = {1};
        sim = std::make_unique<sim::SimServer>(opt);
        ASSERT_TRUE(sim->Start(&why)) << why;
        simThread = std::thread([this] { sim->Run(); });

        // The gateway on the switch's side of the veth pair.
        std::promise<std::string> started;
        std::thread([&] {
            std::string error;
            if (!rig.EnterSwitch()) {
                started.set_value("cannot enter the switch's namespace");
                return;
            }
            if (!gw.Start(HMC_GATEWAY_EXE,
                          {"--port", dir + "/ports/COM236", "--listen",
                           std::string(NetnsRig::SWITCH_IP) + ":8000", "--mac", "02:47:57:00:00:01",
                           "--poll", "1"},
                          {}, 10000, &error)) {
                started.set_value(error);
                return;
            }
            started.set_value("");
        }).join();
        ASSERT_EQ(started.get_future().get(), "");

        ASSERT_TRUE(rig.EnterController());
        StartController();
    }

    void TearDown() override {
        StopController();
        gw.Kill();
        if (sim && simThread.joinable()) {
            sim->RequestStop();
            simThread.join();
        }
        rig.Leave();
    }

    void EnterTab(int tab, int page) {
        const kit::Rect r = main->ControlRect(tab);
        ASSERT_TRUE(main->PressMouse(r.x + r.w / 2, r.y + r.h / 2));
        ASSERT_TRUE(kit.PumpUntil([&] { return app->state.requestIdle == 1; }, WAIT_MS));
        ASSERT_NE(kit.Find(page), nullptr);
    }
};

TEST_F(GatewayNamespaces, ControllerFindsTheGatewayAndWorksThroughItWhileTheToolPolls) {
    // The command-line tool polls the same switch through the gateway meanwhile.
    std::atomic<bool> stop{false};
    std::atomic<int> polls{0}, pollFailures{0};
    std::thread poller([&] {
        while (!stop) {
            auto r = cli::test::RunTool(HMC_CLI_EXE, {"--host", NetnsRig::SWITCH_IP, "status"}, {},
                                        30000);
            if (r.status == 0 && r.out.find("input 3: connected") != std::string::npos)
                ++polls;
            else
                ++pollFailures;
        }
    });

    ASSERT_TRUE(main->Click(IDC_TCP_MODE));
    ASSERT_TRUE(main->Click(IDC_SEARCH));
    ASSERT_TRUE(kit.PumpUntil([&] { return main->ListCount(IDC_SWITCHER_LIST) > 0; }, WAIT_MS))
        << "the gateway did not answer the search\n"
        << gw.Log();
    EXPECT_EQ(main->Text(IDC_SWITCHER_LIST), NetnsRig::SWITCH_IP);
    EXPECT_EQ(dlg->Switcher().selMacText, "024757000001");
    ASSERT_TRUE(main->Click(IDC_TCP_CONNECT));
    ASSERT_TRUE(kit.PumpUntil([&] { return app->state.tcpConnected == 1; }, WAIT_MS));

    main->Click(IDC_STATUS);  // returns when the sequence has ended
    EXPECT_EQ(main->Text(IDC_LINE_IN1), "HDMI IN1: 接続");
    EXPECT_EQ(main->Text(IDC_LINE_IN2), "HDMI IN2: 未接続");
    EXPECT_EQ(main->Text(IDC_LINE_IN3), "HDMI IN3: 接続");
    EXPECT_EQ(main->Text(IDC_LINE_OUTA), "HDMI OUTA: 接続");
    EXPECT_EQ(app->state.messageOpen, 0) << "no time-out";

    // Routing on the matrix page: input 3 to output B.
    EnterTab(IDC_TAB_MATRIX, IDD_MATRIX);
    auto* matrix = kit.Find(IDD_MATRIX);
    ASSERT_TRUE(matrix->Click(IDC_INPUTS_B[2]));
    ASSERT_TRUE(kit.PumpUntil([&] { return matrix->Checked(IDC_INPUTS_B[2]); }, WAIT_MS));

    // An EDID file to input 2 on the EDID page.
    EnterTab(IDC_TAB_EDID, IDD_EDID);
    auto* edid = kit.Find(IDD_EDID);
    const std::string file =
        std::string(HMC_EDID_TESTDATA) + "/accept_128__AOC_AOC1941_1941W__744FD0B70E16.BIN";
    kit.QueueFileChoice(file);
    edid->Click(IDC_EDID_FILE_OPEN);
    ASSERT_EQ(edid->Text(IDC_EDID_FILE_PATH), file);
    edid->ChooseListItem(IDC_EDID_FILE_TARGET, 1);
    ASSERT_TRUE(edid->Click(IDC_EDID_FILE_SET));  // returns when the busy popup has closed
    EXPECT_EQ(app->state.messageOpen, 0) << "no time-out";

    stop = true;
    poller.join();
    EXPECT_GE(polls.load(), 1);
    EXPECT_EQ(pollFailures.load(), 0);

    gw.Kill();  // lets go of the port; the switch's own state is the proof
    sim->RequestStop();
    simThread.join();
    EXPECT_EQ(sim->Model().State().route[1], 3);
    EXPECT_FALSE(sim->Model().State().uploadedEdid[1].empty());
    EXPECT_NE(gw.Log().find("EDID upload by client"), std::string::npos);
}

TEST_F(GatewayNamespaces, TwoControllersAtOnceEachGetsItsOwnAnswers) {
    // A second controller beside the first, on the same kit: its own sockets; its search binds
    // any free port (the first one holds 30600) and still reaches the gateway's port 30600.
    CSocketLayer sockets2;
    ScriptedSerial serial2;
    serial2.kit = &kit;
    ScriptedPorts ports2;
    CHDMIMatrixApp app2(kit, serial2, ports2);
    SNetworkSettings net2;
    net2.searchBindPort = 0;
    net2.configBindPort = 0;
    app2.SetNetwork(&sockets2, net2);
    auto dlg2 = std::make_unique<CHDMIMatrixDlg>(app2.Parts());
    ASSERT_TRUE(dlg2->Create());
    auto* main2 = static_cast<kit::virt::VirtualWindow*>(dlg2->Window());
    ASSERT_NE(main2, main);

    for (auto* w : {main, main2}) {
        ASSERT_TRUE(w->Click(IDC_TCP_MODE));
        ASSERT_TRUE(w->Click(IDC_SEARCH));
        ASSERT_TRUE(kit.PumpUntil([&] { return w->ListCount(IDC_SWITCHER_LIST) > 0; }, WAIT_MS))
            << gw.Log();
        ASSERT_TRUE(w->Click(IDC_TCP_CONNECT));
    }
    ASSERT_TRUE(kit.PumpUntil(
        [&] { return app->state.tcpConnected == 1 && app2.state.tcpConnected == 1; }, WAIT_MS));
    ASSERT_TRUE(main->Click(IDC_CLEAR_STATUS));
    ASSERT_TRUE(main2->Click(IDC_CLEAR_STATUS));

    // The second one opens its matrix page (its page-entry chain of queries runs by itself)
    // and the first one presses ステータス at once: their queries interleave on the one switch.
    const kit::Rect tab = main2->ControlRect(IDC_TAB_MATRIX);
    ASSERT_TRUE(main2->PressMouse(tab.x + tab.w / 2, tab.y + tab.h / 2));
    main->Click(IDC_STATUS);  // returns when the sequence has ended
    ASSERT_TRUE(kit.PumpUntil(
        [&] { return app->state.requestIdle == 1 && app2.state.requestIdle == 1; }, WAIT_MS));
    EXPECT_EQ(main->Text(IDC_LINE_IN1), "HDMI IN1: 接続");
    EXPECT_EQ(main->Text(IDC_LINE_IN2), "HDMI IN2: 未接続");
    EXPECT_EQ(main->Text(IDC_LINE_IN3), "HDMI IN3: 接続");
    EXPECT_EQ(main->Text(IDC_LINE_IN4), "HDMI IN4: 未接続");
    EXPECT_EQ(main->Text(IDC_LINE_OUTA), "HDMI OUTA: 接続");
    EXPECT_EQ(main->Text(IDC_LINE_OUTB), "HDMI OUTB: 未接続");
    // The second one's page shows the switch: input 1 on both outputs, inputs 1 and 3 there.
    // (The first one never opened its matrix page: the one page there is the second one's.)
    auto* matrix2 = kit.Find(IDD_MATRIX);
    ASSERT_NE(matrix2, nullptr);
    EXPECT_TRUE(matrix2->Checked(IDC_INPUTS_A[0]));
    EXPECT_TRUE(matrix2->Checked(IDC_INPUTS_B[0]));
    EXPECT_TRUE(matrix2->Enabled(IDC_INPUTS_A[2]));
    EXPECT_FALSE(matrix2->Enabled(IDC_INPUTS_A[1]));
    EXPECT_EQ(app->state.messageOpen, 0) << "no time-out";
    EXPECT_EQ(app2.state.messageOpen, 0) << "no time-out";
    dlg2.reset();
}

}  // namespace
}  // namespace hmc::gw::test

// The controller against the real hdmi-matrix-sim process over a pseudo-terminal: connect on
// the port list's COM201, read the status, disconnect, stop the simulator. Every wait is bounded.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ControllerRig.h"
#include "SimProcess.h"
#include "kit/qt/QtWindow.h"
#include "links/CPortEnumerator.h"
#include "links/CSerialPort.h"
#include "mainwindow/ControlIds.h"
#include "tests/support/Hex.h"
#include "tests/support/QtTestApplication.h"

namespace hmc::e2e {
namespace {

constexpr int WAIT_MS = 5000;
// The controller's own guard of one step is a retry after 3 s and a time-out 3 s later.
constexpr int STATUS_WAIT_MS = 10000;

// A frame from its first twelve bytes; the last byte makes the sum of all thirteen zero.
std::vector<std::uint8_t> Frame(std::vector<std::uint8_t> head) {
    unsigned sum = 0;
    for (auto b : head) sum += b;
    head.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    return head;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) { return hmc::test::ToHex(bytes); }

bool Listed(const std::string& portName) {
    CPortEnumerator ports;
    std::vector<SSerInfo> found;
    std::string error;
    if (!ports.Enumerate(found, error)) return false;
    for (const auto& p : found)
        if (p.portName == portName) return true;
    return false;
}

// The last "opened"/"closed" note the simulator logged for its pseudo-terminal.
std::string LastPtyChange(const std::string& log) {
    const auto opened = log.rfind(" COM201 opened");
    const auto closed = log.rfind(" COM201 closed");
    if (opened == std::string::npos && closed == std::string::npos) return "";
    if (opened == std::string::npos) return "closed";
    if (closed == std::string::npos) return "opened";
    return closed > opened ? "closed" : "opened";
}

class StatusOverPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Ok()) << "mkdtemp failed";
        ::setenv("HMC_PORT_DIR", sim.PortDir().c_str(), 1);
        std::string error;
        ASSERT_TRUE(sim.Start(HMC_SIM_EXE,
                              {"--com", "201", "--tcp-port", "0", "--connected-inputs", "2,3",
                               "--connected-outputs", "B"},
                              WAIT_MS, &error))
            << error;
        alias = sim.Field("pty");
        ASSERT_EQ(alias, sim.PortDir() + "/COM201") << sim.ReadyLine();
        rig = std::make_unique<ControllerRig>(serial);
    }
    void TearDown() override {
        rig.reset();  // the main window stops the serial monitor
        sim.Kill();   // by pid, whatever the test left behind
        ::unsetenv("HMC_PORT_DIR");
    }

    std::string LogForFailure() { return "\n--- simulator log ---\n" + sim.Log(); }

    SimProcess sim;
    std::string alias;
    CSerialPort serial;
    std::unique_ptr<ControllerRig> rig;
};

TEST_F(StatusOverPty, StatusReadsTheSwitchThenTheLinkIsReleasedAndTheAliasGoes) {
    // The switch's ARC state is set on the line before the controller takes the port; the
    // command-line options cover only the connections.
    const auto arcOnA =
        Frame({0xA5, 0x5B, 0x10, 0x01, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0F, 0x00});
    const auto ack = Exchange(alias, arcOnA, WAIT_MS);
    ASSERT_EQ(ack.size(), 13u) << Hex(ack) << LogForFailure();
    ASSERT_EQ(Hex({ack[2], ack[3]}), "10 01") << Hex(ack);

    ASSERT_TRUE(rig->Create());
    kit::qt::QtWindow& main = *rig->Main();
    ASSERT_TRUE(rig->SelectPort("COM201", WAIT_MS)) << "COM201 never listed";

    ASSERT_TRUE(rig->Click(IDC_COM_CONNECT, WAIT_MS)) << rig->LastError() << LogForFailure();
    EXPECT_EQ(main.Text(IDC_COM_CONNECT), "未接続");
    EXPECT_FALSE(main.Enabled(IDC_PORT_LIST));
    EXPECT_FALSE(Listed("COM201")) << "a port the controller holds is still offered";

    ASSERT_TRUE(rig->Click(IDC_STATUS, STATUS_WAIT_MS)) << rig->LastError() << LogForFailure();
    const std::map<int, std::string> expected{
        {IDC_LINE_IN1, "HDMI IN1: 未接続"},   {IDC_LINE_IN2, "HDMI IN2: 接続"},
        {IDC_LINE_IN3, "HDMI IN3: 接続"},     {IDC_LINE_IN4, "HDMI IN4: 未接続"},
        {IDC_LINE_OUTA, "HDMI OUTA: 未接続"}, {IDC_LINE_OUTB, "HDMI OUTB: 接続"},
        {IDC_LINE_ARC_A, "OUTA ARC: ON"},     {IDC_LINE_ARC_B, "OUTB ARC: OFF"},
    };
    for (int id = IDC_LINE_FIRST; id <= IDC_LINE_LAST; ++id) {
        const auto it = expected.find(id);
        EXPECT_EQ(main.Text(id), it == expected.end() ? "" : it->second) << "line " << id;
    }
    EXPECT_EQ(rig->App().busy.Window(), nullptr);
    EXPECT_EQ(rig->App().message.Window(), nullptr);
    EXPECT_EQ(rig->App().state.requestIdle, 1);

    // The simulator read the set-up frame, then the eight queries once each, in order.
    auto q = [](std::uint8_t c1, std::uint8_t c2, std::uint8_t p0, std::uint8_t p2) {
        return Hex(Frame({0xA5, 0x5B, c1, c2, p0, 0x00, p2, 0x00, 0x00, 0x00, 0x00, 0x00}));
    };
    const std::vector<std::string> wanted{
        Hex(arcOnA),         q(0x01, 0x04, 1, 0), q(0x01, 0x05, 1, 0),  // IN1, OUTA
        q(0x01, 0x04, 2, 0), q(0x01, 0x05, 2, 0),                       // IN2, OUTB
        q(0x01, 0x04, 3, 0), q(0x01, 0x04, 4, 0),                       // IN3, IN4
        q(0x10, 0x02, 0, 1), q(0x10, 0x02, 0, 2),                       // ARC A, ARC B
    };
    std::vector<std::string> frames;
    PollUntil(
        [&] {
            frames = FramesReadOn(sim.Log(), "COM201");
            return frames.size() >= wanted.size();
        },
        WAIT_MS);
    EXPECT_EQ(frames, wanted) << LogForFailure();

    ASSERT_TRUE(rig->Click(IDC_COM_CONNECT, WAIT_MS)) << rig->LastError();
    EXPECT_EQ(main.Text(IDC_COM_CONNECT), "接続");
    EXPECT_TRUE(main.Enabled(IDC_PORT_LIST));
    // Closing is the monitor's job and happens after the click returns.
    EXPECT_TRUE(PollUntil([] { return Listed("COM201"); }, WAIT_MS)) << "port never released";
    EXPECT_TRUE(PollUntil([&] { return LastPtyChange(sim.Log()) == "closed"; }, WAIT_MS))
        << LogForFailure();

    const pid_t pid = sim.Pid();
    EXPECT_EQ(sim.Terminate(WAIT_MS), 0) << "simulator " << pid << " did not end cleanly";
    struct stat st {};
    EXPECT_NE(::lstat(alias.c_str(), &st), 0) << alias << " left behind";
    EXPECT_TRUE(PollUntil([] { return !Listed("COM201"); }, WAIT_MS));
}

}  // namespace
}  // namespace hmc::e2e

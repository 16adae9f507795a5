// The matrix page on the Qt kit against the real hdmi-matrix-sim process over a pseudo-terminal:
// the page shows the switch's state, every input is routed to each output, ARC and output
// enable are switched, and the simulator is asked afterwards what it now has. Every wait is
// bounded.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ControllerRig.h"
#include "SimProcess.h"
#include "kit/qt/PictureWidget.h"
#include "kit/qt/QtWindow.h"
#include "links/CSerialPort.h"
#include "mainwindow/ControlIds.h"
#include "pages/CMatrixDlg.h"
#include "pages/CMessageDlg.h"
#include "tests/support/Hex.h"
#include "tests/support/QtTestApplication.h"

namespace hmc::e2e {
namespace {

constexpr int WAIT_MS = 5000;
// One page command: its answer, or the page's own time-out after 7 s.
constexpr int COMMAND_WAIT_MS = 9000;

std::vector<std::uint8_t> Frame(std::uint8_t c1, std::uint8_t c2, std::uint8_t p0,
                                std::uint8_t p2) {
    std::vector<std::uint8_t> f{0xA5, 0x5B, c1, c2, p0, 0x00, p2, 0x00, 0x00, 0x00, 0x00, 0x00};
    unsigned sum = 0;
    for (auto b : f) sum += b;
    f.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    return f;
}

class MatrixOverPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Ok()) << "mkdtemp failed";
        ::setenv("HMC_PORT_DIR", sim.PortDir().c_str(), 1);
        std::string error;
        ASSERT_TRUE(sim.Start(HMC_SIM_EXE,
                              {"--com", "202", "--tcp-port", "0", "--connected-inputs", "1,2,3,4",
                               "--route", "2,3", "--arc", "B", "--disabled-outputs", "A"},
                              WAIT_MS, &error))
            << error;
        alias = sim.Field("pty");
        ASSERT_EQ(alias, sim.PortDir() + "/COM202") << sim.ReadyLine();
        rig = std::make_unique<ControllerRig>(serial);
        // Any message popup is noted and closed, so that no wait hangs on it.
        watchdog.setInterval(100);
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            CMessageDlg& m = rig->App().message;
            if (!m.Window()) return;
            messages.push_back(rig->App().state.messageText);
            if (auto* ok = qobject_cast<QAbstractButton*>(
                    dynamic_cast<kit::qt::QtWindow*>(m.Window())->ControlWidget(IDC_MSG_OK)))
                ok->click();
        });
        watchdog.start();
    }
    void TearDown() override {
        watchdog.stop();
        rig.reset();
        sim.Kill();
        ::unsetenv("HMC_PORT_DIR");
    }

    std::string LogForFailure() { return "\n--- simulator log ---\n" + sim.Log(); }

    // A left press and release on a tab of the main window, as the window system delivers it.
    void PressTab(int tab) {
        QWidget* w = rig->Main()->Widget();
        const kit::Rect r = rig->Main()->ControlRect(tab);
        const QPointF at(r.x + r.w / 2.0, r.y + r.h / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &release);
    }

    kit::qt::QtWindow* Page() {
        return dynamic_cast<kit::qt::QtWindow*>(rig->App().matrixPage.Window());
    }
    // Clicks a box of the page through its widget and waits until the request has ended.
    bool ClickPage(int id) {
        auto* box = qobject_cast<QAbstractButton*>(Page()->ControlWidget(id));
        if (!box || !box->isEnabled()) return false;
        box->click();
        return PollUntil([this] { return Idle(); }, COMMAND_WAIT_MS);
    }
    bool Idle() {
        return rig->App().state.requestIdle == 1 && !Page()->TimerRunning(TIMER_MATRIX) &&
               !rig->Main()->TimerRunning(1000);
    }
    // The digit a picture shows: by its bitmap and by the name a screen reader reads.
    std::string Digit(int picture) {
        auto* w = Page()->ControlWidget(picture);
        auto* pw = dynamic_cast<kit::qt::PictureWidget*>(w);
        std::string s = "?";
        for (int n = 1; n <= 4; ++n)
            if (pw && pw->BitmapId() == BITMAP_DIGITS[n - 1]) s = std::to_string(n);
        return s + "/" + w->accessibleName().toStdString();
    }
    std::string Checked(std::initializer_list<int> ids) {
        std::string s;
        for (int id : ids) s += Page()->Checked(id) ? '1' : '0';
        return s;
    }

    SimProcess sim;
    std::string alias;
    CSerialPort serial;
    std::unique_ptr<ControllerRig> rig;
    QTimer watchdog;
    std::vector<std::string> messages;
};

TEST_F(MatrixOverPty, RoutesEveryInputToEachOutputSwitchesArcAndEnableAndTheSwitchKeepsIt) {
    ASSERT_TRUE(rig->Create());
    ASSERT_TRUE(rig->SelectPort("COM202", WAIT_MS)) << "COM202 never listed";
    ASSERT_TRUE(rig->Click(IDC_COM_CONNECT, WAIT_MS)) << rig->LastError() << LogForFailure();

    // Entering the page shows what the switch has.
    PressTab(IDC_TAB_MATRIX);
    ASSERT_NE(Page(), nullptr);
    ASSERT_TRUE(PollUntil([&] { return Idle() && Page()->Checked(IDC_INPUTS_B[2]); }, WAIT_MS))
        << LogForFailure();
    EXPECT_TRUE(Page()->IsWindowShown());
    EXPECT_EQ(Digit(IDC_PICTURE_A), "2/2");
    EXPECT_EQ(Digit(IDC_PICTURE_B), "3/3");
    EXPECT_EQ(Checked({IDC_ARC_ON_A, IDC_ARC_OFF_A, IDC_ARC_ON_B, IDC_ARC_OFF_B, IDC_ENABLE_A,
                       IDC_ENABLE_B}),
              "011001");
    EXPECT_EQ(Checked({1101, 1102, 1103, 1104, 1121, 1122, 1109, 1110}), "01000010");

    // Every input to each output: A ends on input 1, B on input 4.
    std::vector<std::string> routed;
    for (int o = 1; o <= 2; ++o) {
        const int* boxes = o == 1 ? IDC_INPUTS_A : IDC_INPUTS_B;
        for (int i = 0; i < 4; ++i) {
            const int n = o == 1 ? 4 - i : i + 1;
            SCOPED_TRACE("output " + std::to_string(o) + " input " + std::to_string(n));
            ASSERT_TRUE(ClickPage(boxes[n - 1])) << LogForFailure();
            const std::string d = std::to_string(n);
            EXPECT_EQ(Digit(o == 1 ? IDC_PICTURE_A : IDC_PICTURE_B), d + "/" + d);
            for (int i = 1; i <= 4; ++i) EXPECT_EQ(Page()->Checked(boxes[i - 1]), i == n) << i;
            routed.push_back(hmc::test::ToHex(
                Frame(0x02, 0x03, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(o))));
        }
    }
    // ARC of A on, of B off; output A on again, output B off.
    ASSERT_TRUE(ClickPage(IDC_ARC_ON_A));
    ASSERT_TRUE(ClickPage(IDC_ARC_OFF_B));
    ASSERT_TRUE(ClickPage(IDC_ENABLE_A));
    ASSERT_TRUE(ClickPage(IDC_ENABLE_B));
    EXPECT_EQ(Checked({IDC_ARC_ON_A, IDC_ARC_OFF_A, IDC_ARC_ON_B, IDC_ARC_OFF_B, IDC_ENABLE_A,
                       IDC_ENABLE_B}),
              "100110");
    EXPECT_TRUE(messages.empty()) << messages.front();

    // The switch read every routing command once, in order.
    std::vector<std::string> frames, routes;
    PollUntil(
        [&] {
            frames = FramesReadOn(sim.Log(), "COM202");
            routes.clear();
            for (const auto& f : frames)
                if (f.starts_with("A5 5B 02 03")) routes.push_back(f);
            return routes.size() >= routed.size();
        },
        WAIT_MS);
    EXPECT_EQ(routes, routed) << LogForFailure();

    // Let go of the port and ask the switch itself.
    PressTab(IDC_TAB_GENERAL);
    ASSERT_TRUE(rig->Click(IDC_COM_CONNECT, WAIT_MS)) << rig->LastError();
    ASSERT_TRUE(PollUntil(
        [&] {
            const auto log = sim.Log();
            return log.rfind(" COM202 closed") != std::string::npos &&
                   log.rfind(" COM202 closed") > log.rfind(" COM202 opened");
        },
        WAIT_MS))
        << LogForFailure();
    struct Query {
        std::vector<std::uint8_t> frame;
        std::string answer;  // code and P0..P3
    };
    const Query queries[] = {
        {Frame(0x02, 0x01, 1, 0), "02 01 01 00 01 00"},  // A: input 1
        {Frame(0x02, 0x01, 2, 0), "02 01 02 00 04 00"},  // B: input 4
        {Frame(0x10, 0x02, 0, 1), "10 02 0F 00 01 00"},  // ARC A on
        {Frame(0x10, 0x02, 0, 2), "10 02 F0 00 02 00"},  // ARC B off
        {Frame(0x38, 0x01, 0, 0), "38 01 00 00 00 01"},  // A enabled, B disabled
    };
    for (const Query& q : queries) {
        const auto a = Exchange(alias, q.frame, WAIT_MS);
        ASSERT_EQ(a.size(), 13u) << hmc::test::ToHex(q.frame) << LogForFailure();
        EXPECT_EQ(hmc::test::ToHex(a.data() + 2, 6), q.answer) << hmc::test::ToHex(q.frame);
    }
}

}  // namespace
}  // namespace hmc::e2e

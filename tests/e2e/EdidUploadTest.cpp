// An EDID file uploaded by the controller on the Qt kit to the hdmi-matrix-sim process over a
// pseudo-terminal, the simulator answering at the line rate: the file is chosen in the real
// open-file dialog, the switch receives it byte for byte and reports the input's new EDID. The
// upload's time is measured next to its floor and reported; nothing asserts a speed.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ControllerRig.h"
#include "SimProcess.h"
#include "kit/qt/QtWindow.h"
#include "links/CSerialPort.h"
#include "links/LinkMessages.h"
#include "mainwindow/ControlIds.h"
#include "pages/CEDIDDlg.h"
#include "pages/CStatusDlg.h"
#include "tests/support/Hex.h"
#include "tests/support/QtTestApplication.h"

namespace hmc::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int WAIT_MS = 5000;
constexpr int SETTING_WAIT_MS = 10000;
constexpr double BYTE_MS = 11 * 1000.0 / 19200;  // 19200 baud 8N2: 11 bits a byte
constexpr int BLOCK_PAUSE_MS = 100;              // between the last frame and the block

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The real serial link with the times of what the controller writes and of each reply's last
// byte as the window thread receives it.
class TimedSerialPort final : public ISerialPort, private kit::MessageTarget {
public:
    bool Open(kit::MessageTarget* owner, int com, int baud, char16_t parity, int dataBits,
              int stopBits, std::uint32_t events) override {
        owner_ = owner;
        return inner_.Open(this, com, baud, parity, dataBits, stopBits, events);
    }
    void StartMonitorThread() override { inner_.StartMonitorThread(); }
    void RequestStop() override { inner_.RequestStop(); }
    void QueueWrite(const std::uint8_t* bytes, std::size_t n) override {
        {
            std::lock_guard lock(mutex_);
            writes_.push_back({Clock::now(), n});
        }
        inner_.QueueWrite(bytes, n);
    }

    struct Write {
        Clock::time_point at;
        std::size_t n;
    };
    void Reset() {
        std::lock_guard lock(mutex_);
        writes_.clear();
        frameEnds_.clear();
        received_ = 0;
    }
    std::vector<Write> Writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    std::vector<Clock::time_point> FrameEnds() {
        std::lock_guard lock(mutex_);
        return frameEnds_;
    }

private:
    void PostMessage(unsigned msg, kit::WParam w, kit::LParam l) override {
        owner_->PostMessage(msg, w, l);
    }
    kit::LResult SendMessage(unsigned msg, kit::WParam w, kit::LParam l,
                             const std::atomic<bool>* abandon) override {
        if (msg == WM_SERIAL_RXCHAR) {
            std::lock_guard lock(mutex_);
            if (++received_ % 13 == 0) frameEnds_.push_back(Clock::now());
        }
        return owner_->SendMessage(msg, w, l, abandon);
    }

    CSerialPort inner_;
    kit::MessageTarget* owner_ = nullptr;
    std::mutex mutex_;
    std::vector<Write> writes_;
    std::vector<Clock::time_point> frameEnds_;
    std::size_t received_ = 0;
};

std::vector<std::uint8_t> ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class EdidUploadOverPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_directory(HMC_EDID_TESTDATA))
            << "EDID test data missing: " << HMC_EDID_TESTDATA;
        ASSERT_TRUE(sim.Ok()) << "mkdtemp failed";
        ::setenv("HMC_PORT_DIR", sim.PortDir().c_str(), 1);
        std::string error;
        ASSERT_TRUE(
            sim.Start(HMC_SIM_EXE, {"--com", "201", "--tcp-port", "0", "--pace"}, WAIT_MS, &error))
            << error;
        rig = std::make_unique<ControllerRig>(serial);
        ASSERT_TRUE(rig->Create());
        ASSERT_TRUE(rig->SelectPort("COM201", WAIT_MS)) << "COM201 never listed";
        ASSERT_TRUE(rig->Click(IDC_COM_CONNECT, WAIT_MS)) << rig->LastError() << Log();
    }
    void TearDown() override {
        rig.reset();
        sim.Kill();
        ::unsetenv("HMC_PORT_DIR");
    }

    std::string Log() { return "\n--- simulator log ---\n" + sim.Log(); }
    kit::qt::QtWindow* Page() {
        return dynamic_cast<kit::qt::QtWindow*>(rig->App().edidPage.Window());
    }

    // A left press and release on the main window's surface, as on a tab.
    void PressOnMain(int id) {
        QWidget* w = rig->Main()->Widget();
        const kit::Rect r = rig->Main()->ControlRect(id);
        const QPointF at(r.x + r.w / 2, r.y + r.h / 2);
        const QPointF global = w->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(w, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(w, &release);
    }

    // Clicks a page button; returns once the popups it opened have closed. A popup still open
    // after timeoutMs is ended and the click fails.
    bool ClickOnPage(int id, int timeoutMs) {
        auto* button = qobject_cast<QAbstractButton*>(Page()->ControlWidget(id));
        if (!button || !button->isEnabled()) return false;
        bool rescued = false;
        QTimer watchdog;
        watchdog.setInterval(timeoutMs);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            rescued = true;
            if (rig->App().busy.Window()) rig->App().busy.End(kit::ID_CANCEL);
            if (kit::Window* m = rig->App().message.Window()) m->EndModal(kit::ID_CANCEL);
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
        });
        watchdog.start();
        button->click();
        return !rescued;
    }

    // "..." with the operator typing path into the open-file dialog; returns the folder the
    // dialog started in (empty when no dialog came).
    QString OpenInDialog(const fs::path& path) {
        QString startedIn;
        QTimer::singleShot(0, [&] {
            QFileDialog* dialog = nullptr;
            PollUntil(
                [&] {
                    return (dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()));
                },
                WAIT_MS);
            if (!dialog) return;
            startedIn = dialog->directory().absolutePath();
            if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                edit->setText(QString::fromStdString(path.string()));
            static_cast<QDialog*>(dialog)->accept();  // as the "Open" button does
        });
        EXPECT_TRUE(ClickOnPage(IDC_EDID_FILE_OPEN, WAIT_MS));
        return startedIn;
    }

    SimProcess sim;
    TimedSerialPort serial;
    std::unique_ptr<ControllerRig> rig;
};

TEST_F(EdidUploadOverPty, UploadedFileReachesTheSwitchByteForByte) {
    SDeviceState& state = rig->App().state;
    PressOnMain(IDC_TAB_EDID);
    ASSERT_NE(Page(), nullptr);
    ASSERT_TRUE(PollUntil(
        [&] {
            return state.requestIdle == 1 && !Page()->Text(1112).empty() &&
                   Page()->Text(1112) != TEXT_EDID_DEFAULT;
        },
        WAIT_MS))
        << Log();
    EXPECT_EQ(Page()->Text(1111), "EDID_AUTO");

    // Two files: the second dialog starts in the folder of the first.
    const fs::path folder = fs::path(HMC_EDID_TESTDATA).lexically_normal();
    const fs::path first = folder / "accept_128__Eizo_ENC1844_CG211__3D2C8CA38AF0.BIN";
    const fs::path file = folder / "accept_256-cea__Vestel_VES3700_43UHD-LCD-TV__FD1DD4C8B9E5.BIN";
    OpenInDialog(first);
    ASSERT_EQ(Page()->Text(IDC_EDID_FILE_PATH), first.string());
    const QString startedIn = OpenInDialog(file);
    EXPECT_EQ(fs::path(startedIn.toStdString()), folder);
    ASSERT_EQ(Page()->Text(IDC_EDID_FILE_PATH), file.string());

    Page()->ListSelect(IDC_EDID_FILE_TARGET, 2);  // IN3
    serial.Reset();
    ASSERT_TRUE(ClickOnPage(IDC_EDID_FILE_SET, SETTING_WAIT_MS)) << Log();
    EXPECT_EQ(state.requestIdle, 1);
    EXPECT_EQ(rig->App().message.Window(), nullptr) << state.messageText;

    // The switch read the announcement, both steps and the block, which is the file.
    const auto data = ReadBytes(file);
    ASSERT_EQ(data.size(), 256u);
    std::vector<std::string> frames;
    PollUntil(
        [&] {
            frames = FramesReadOn(sim.Log(), "COM201");
            return !frames.empty() && test::FromHex(frames.back()).size() == 257;
        },
        WAIT_MS);
    ASSERT_GE(frames.size(), 4u) << Log();
    const auto block = test::FromHex(frames.back());
    ASSERT_EQ(block.size(), 257u) << Log();
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 1, block.end()), data);
    EXPECT_EQ(block[0], BlockChecksum(data.data()));
    const std::size_t n = frames.size();
    EXPECT_EQ(frames[n - 4].substr(0, 17), "A5 5B 03 08 F0 00");
    EXPECT_EQ(frames[n - 3].substr(0, 17), "A5 5B 03 07 03 F0");
    EXPECT_EQ(frames[n - 2].substr(0, 29), "A5 5B 03 07 56 00 00 01 00 00");

    // The time from the first frame written to the last byte of the switch's final answer, and
    // its floor on a real line: every byte both ways at 11 bits a byte plus the pause before
    // the block. The pseudo-terminal carries the controller's bytes at once; the simulator
    // sends at the line rate, so the measured time can only be above the answers' wire time
    // plus the pause.
    const auto writes = serial.Writes();
    const auto ends = serial.FrameEnds();
    ASSERT_EQ(writes.size(), 4u);
    ASSERT_EQ(ends.size(), 3u);
    const double measured = Ms(ends.back() - writes.front().at);
    const std::size_t out = 3 * 13 + 257, back = 3 * 13;
    const double floor = (out + back) * BYTE_MS + BLOCK_PAUSE_MS;
    const double pacedFloor = back * BYTE_MS + BLOCK_PAUSE_MS;
    std::printf(
        "EDID upload: %.1f ms measured; floor %.1f ms on a real line (%zu bytes out, "
        "%zu back, %d ms pause); %.1f ms for the paced direction and the pause\n",
        measured, floor, out, back, BLOCK_PAUSE_MS, pacedFloor);
    RecordProperty("upload_ms", std::to_string(measured));
    RecordProperty("floor_ms", std::to_string(floor));
    EXPECT_GE(Ms(writes[3].at - writes[2].at), BLOCK_PAUSE_MS - 1) << "the block left too early";
    // Three answers of 13 bytes each cannot arrive faster than their bytes after the first.
    EXPECT_GE(measured, BLOCK_PAUSE_MS + 3 * 12 * BYTE_MS - 1);

    // The status sequence reads what input 3 presents now: the switch reports its uploaded EDID
    // (13), which the list leaves as it was.
    ASSERT_TRUE(ClickOnPage(IDC_EDID_STATUS, WAIT_MS));
    ASSERT_TRUE(PollUntil([&] { return state.requestIdle == 1; }, WAIT_MS));
    EXPECT_TRUE(PollUntil(
        [&] { return sim.Log().find("COM201 -> A5 5B 01 0C 03 00 13") != std::string::npos; },
        WAIT_MS))
        << Log();
    EXPECT_EQ(Page()->Text(1111), "EDID_AUTO");
    EXPECT_EQ(Page()->Text(1110), "EDID_AUTO");
}

}  // namespace
}  // namespace hmc::e2e

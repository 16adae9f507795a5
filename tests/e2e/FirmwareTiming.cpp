// hmc-firmware-timing: how long a firmware upgrade takes with the real controller on the Qt kit
// (offscreen) and the real serial link, against hdmi-matrix-sim paced at the line rate, compared
// with the protocol's floor: per block 500 ms plus the wire time of header, block and
// acknowledgement (13 + 257 + 13 bytes at 19200 baud 8N2).
//
//   hmc-firmware-timing [image bytes] [simulator option]...
//
// The transfer is timed on the controller's side from the first block header queued to the
// restart query queued (which happens as the last acknowledgement is handled). Not a test: it
// asserts nothing about speed; it fails only when the upgrade itself fails.

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ControllerRig.h"
#include "FirmwareDriver.h"
#include "SimProcess.h"
#include "kit/qt/QtWindow.h"
#include "links/CSerialPort.h"
#include "mainwindow/ControlIds.h"
#include "pages/CFWDlg.h"

namespace {

using Clock = std::chrono::steady_clock;
using hmc::e2e::ControllerRig;
using hmc::e2e::FirmwareDriver;
using hmc::e2e::SimProcess;

constexpr int WAIT_MS = 5000;
constexpr double BYTE_MS = 11 * 1000.0 / 19200.0;  // 8N2: 11 bits a byte
constexpr double BLOCK_FLOOR_MS = 500.0 + (13 + 257 + 13) * BYTE_MS;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The real serial link, noting when the first block header and the restart query are queued.
class TimedSerialPort final : public hmc::ISerialPort {
public:
    bool Open(kit::MessageTarget* owner, int comNumber, int baud, char16_t parity, int dataBits,
              int stopBits, std::uint32_t eventMask) override {
        return inner_.Open(owner, comNumber, baud, parity, dataBits, stopBits, eventMask);
    }
    void StartMonitorThread() override { inner_.StartMonitorThread(); }
    void RequestStop() override { inner_.RequestStop(); }
    void QueueWrite(const std::uint8_t* b, std::size_t n) override {
        const auto now = Clock::now();
        {
            std::lock_guard lock(mutex_);
            const bool header = n == 13 && b[2] == 0x20 && b[3] == 0x01 &&
                                (b[4] == 0xAA || b[4] == 0x56) && b[7] == 1 && b[8] == 1;
            const bool query = n == 13 && b[2] == 0x01 && b[3] == 0x01 && b[10] == 0;
            if (header && !sawHeader_) {
                sawHeader_ = true;
                firstHeader_ = now;
            }
            if (n == 257) ++blocks_;
            if (query && sawHeader_ && !sawQuery_) {
                sawQuery_ = true;
                query_ = now;
            }
        }
        inner_.QueueWrite(b, n);
    }
    bool Done(double* ms, int* blocks) {
        std::lock_guard lock(mutex_);
        *ms = Ms(query_ - firstHeader_);
        *blocks = blocks_;
        return sawHeader_ && sawQuery_;
    }

private:
    hmc::CSerialPort inner_;
    std::mutex mutex_;
    bool sawHeader_ = false, sawQuery_ = false;
    int blocks_ = 0;
    Clock::time_point firstHeader_{}, query_{};
};

int Fail(const std::string& why) {
    std::fprintf(stderr, "hmc-firmware-timing: %s\n", why.c_str());
    return 1;
}

int Measure(std::size_t imageBytes, const std::vector<std::string>& extraSimArgs) {
    SimProcess sim;
    if (!sim.Ok()) return Fail("cannot make a temporary directory");
    ::setenv("HMC_PORT_DIR", sim.PortDir().c_str(), 1);
    const std::string received = sim.Dir() + "/received.bin";
    std::vector<std::string> args{"--com",  "204", "--tcp-port",     "0",
                                  "--pace", "-q",  "--firmware-out", received};
    args.insert(args.end(), extraSimArgs.begin(), extraSimArgs.end());
    std::string error;
    if (!sim.Start(HMC_SIM_EXE, args, WAIT_MS, &error)) return Fail("simulator: " + error);

    std::vector<std::uint8_t> plain(imageBytes);
    std::uint32_t x = 12345;
    for (auto& b : plain) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    const std::string file = sim.Dir() + "/timing.fw";
    if (!hmc::e2e::MakeFirmwareFile(HMC_FW_SCRAMBLE_EXE, plain, sim.Dir(), file, &error))
        return Fail(error);

    TimedSerialPort serial;
    ControllerRig rig(serial);
    if (!rig.Create()) return Fail("the main window could not be made");
    if (!rig.SelectPort("COM204", WAIT_MS)) return Fail("COM204 is not listed");
    if (!rig.Click(hmc::IDC_COM_CONNECT, WAIT_MS)) return Fail("cannot connect");
    FirmwareDriver fw(rig);
    if (!fw.ShowPage(WAIT_MS)) return Fail("no identification on the firmware page");
    if (!fw.OpenFile(file, WAIT_MS)) return Fail("the file could not be opened");
    const int expectedBlocks = static_cast<int>((imageBytes - 2 + 255) / 256);
    if (!fw.Start()) return Fail("the upgrade did not start");
    const int budgetMs = static_cast<int>(expectedBlocks * 2 * BLOCK_FLOOR_MS) + 60000;
    if (!fw.WaitForEnd(budgetMs)) return Fail("the upgrade did not end in time");
    if (fw.Log().find("->ファームウェアアップグレード完了") == std::string::npos)
        return Fail("the upgrade failed:\n" + fw.Log());

    double ms = 0;
    int blocks = 0;
    if (!serial.Done(&ms, &blocks)) return Fail("no transfer was seen");
    const double floorMs = blocks * BLOCK_FLOOR_MS;
    std::printf("image                               %zu bytes, %d blocks sent (%d expected)\n",
                imageBytes, blocks, expectedBlocks);
    std::printf("transfer, first header to restart   %.1f ms (%.2f ms a block)\n", ms, ms / blocks);
    std::printf("floor, blocks x (500 ms + wire)     %.1f ms (%.2f ms a block: 500 + %.2f)\n",
                floorMs, BLOCK_FLOOR_MS, BLOCK_FLOOR_MS - 500.0);
    std::printf("ratio to the floor                  %.4f\n", ms / floorMs);
    std::printf(
        "  (the header's wire time overlaps the 500 ms pause, so a ratio below 1 is\n"
        "   possible; the simulator's turnaround, 0-5 ms by default, is included)\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    std::size_t bytes = hmc::FW_IMAGE_CAPACITY;
    std::vector<std::string> simArgs;
    for (int i = 1; i < argc; ++i) {
        if (i == 1 && argv[1][0] != '-') {
            char* end = nullptr;
            const unsigned long v = std::strtoul(argv[1], &end, 10);
            if (*end != '\0' || v < 3 || v > hmc::FW_IMAGE_CAPACITY)
                return Fail("image bytes: 3 to 100000");
            bytes = v;
            continue;
        }
        simArgs.emplace_back(argv[i]);
    }
    return Measure(bytes, simArgs);
}

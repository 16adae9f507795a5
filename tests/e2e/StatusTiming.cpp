// hmc-status-timing: how long the status sequence takes with the real controller on the Qt kit
// (offscreen) and the real serial link, against hdmi-matrix-sim paced at the line rate.
//
//   hmc-status-timing [runs] [simulator option]...
//
// A thin wrapper around the serial link timestamps, on the controller's side, the delivery of
// each reply's thirteenth byte and each queued command. Reported: the sequence time (first
// command queued to last reply byte delivered), its ratio to the wire time, and the turnaround
// from a reply's last byte to the next command. Not a test: it asserts nothing about speed.

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ControllerRig.h"
#include "SimProcess.h"
#include "kit/qt/QtWindow.h"
#include "links/CSerialPort.h"
#include "links/LinkMessages.h"
#include "mainwindow/ControlIds.h"

namespace {

using Clock = std::chrono::steady_clock;
using hmc::e2e::ControllerRig;
using hmc::e2e::SimProcess;

// The length of one frame in bytes, both commands and replies.
constexpr int FRAME = 13;
// The number of commands a status sequence should send.
constexpr int QUERIES = 8;
constexpr double BIT_S = 1.0 / 19200.0;
// 13 bytes × 11 bits / 19200 bit/s = 7.45 ms per frame.
constexpr double FRAME_WIRE_MS = FRAME * 11 * BIT_S * 1000.0;  // 8N2: 11 bits a byte
constexpr int WAIT_MS = 5000;
constexpr int STATUS_WAIT_MS = 10000;

// Converts a clock duration to fractional milliseconds.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The real serial link with timestamps on what passes through it.
class TimedSerialPort final : public hmc::ISerialPort, private kit::MessageTarget {
public:
    // The inner port gets this object as its owner, so each received byte passes through
    // SendMessage here and is then forwarded to the real owner stored in owner_.
    bool Open(kit::MessageTarget* owner, int comNumber, int baud, char16_t parity, int dataBits,
              int stopBits, std::uint32_t eventMask) override {
        owner_ = owner;
        return inner_.Open(this, comNumber, baud, parity, dataBits, stopBits, eventMask);
    }
    void StartMonitorThread() override { inner_.StartMonitorThread(); }
    void RequestStop() override { inner_.RequestStop(); }
    // The turnaround is recorded only when a whole reply has ended since the last command, so the
    // first command of a run adds none; eight commands give at most seven turnarounds.
    void QueueWrite(const std::uint8_t* bytes, std::size_t n) override {
        const auto now = Clock::now();
        {
            std::lock_guard lock(mutex_);
            if (writes_ == 0) firstWrite_ = now;
            ++writes_;
            if (replyEnded_) turnarounds_.push_back(Ms(now - lastReplyEnd_));
            replyEnded_ = false;
        }
        inner_.QueueWrite(bytes, n);
    }

    // One run's counts and times as taken from the wrapper.
    struct Run {
        int writes = 0;
        int received = 0;
        double sequenceMs = 0;
        std::vector<double> turnarounds;
    };
    // The time stamps are not cleared; firstWrite_ is set again by the first write, because
    // writes_ is back to 0.
    void Reset() {
        std::lock_guard lock(mutex_);
        writes_ = 0;
        received_ = 0;
        replyEnded_ = false;
        turnarounds_.clear();
    }
    // sequenceMs spans the first command queued to the last completed reply; the mutex keeps the
    // copy consistent with the monitor thread.
    Run Take() {
        std::lock_guard lock(mutex_);
        return Run{writes_, received_, Ms(lastReplyEnd_ - firstWrite_), turnarounds_};
    }

private:
    // The monitor thread delivers every received byte through here.
    void PostMessage(unsigned msg, kit::WParam w, kit::LParam l) override {
        // Posted messages are forwarded unchanged, without time stamps.
        owner_->PostMessage(msg, w, l);
    }
    kit::LResult SendMessage(unsigned msg, kit::WParam w, kit::LParam l,
                             const std::atomic<bool>* abandon) override {
        // Every thirteenth byte counted since Reset is taken as the end of a reply, so byte 26
        // ends the second reply; this relies on replies being whole 13-byte frames. The lock is
        // needed because bytes arrive on the monitor thread while commands are queued from the UI.
        if (msg == hmc::WM_SERIAL_RXCHAR) {
            const auto now = Clock::now();
            std::lock_guard lock(mutex_);
            if (++received_ % FRAME == 0) {
                lastReplyEnd_ = now;
                replyEnded_ = true;
            }
        }
        return owner_->SendMessage(msg, w, l, abandon);
    }

    hmc::CSerialPort inner_;
    kit::MessageTarget* owner_ = nullptr;
    std::mutex mutex_;
    int writes_ = 0;
    int received_ = 0;
    bool replyEnded_ = false;
    Clock::time_point firstWrite_{};
    Clock::time_point lastReplyEnd_{};
    std::vector<double> turnarounds_;
};

// {3, 1, 2, 4} sorts to 1 2 3 4, m = 2, and the median is (2 + 3) / 2 = 2.5; an empty list gives
// 0.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The largest value, or 0 for an empty list.
double Max(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

int Measure(int runs, const std::vector<std::string>& extraSimArgs) {
    SimProcess sim;
    if (!sim.Ok()) {
        std::fprintf(stderr, "hmc-status-timing: cannot make a temporary directory\n");
        return 1;
    }
    ::setenv("HMC_PORT_DIR", sim.PortDir().c_str(), 1);
    std::vector<std::string> args{"--com",
                                  "201",
                                  "--tcp-port",
                                  "0",
                                  "--pace",
                                  "-q",
                                  "--connected-inputs",
                                  "1,3",
                                  "--connected-outputs",
                                  "A"};
    args.insert(args.end(), extraSimArgs.begin(), extraSimArgs.end());
    std::string error;
    if (!sim.Start(HMC_SIM_EXE, args, WAIT_MS, &error)) {
        std::fprintf(stderr, "hmc-status-timing: simulator: %s\n", error.c_str());
        return 1;
    }

    // serial outlives the rig in the block below, which uses it and is destroyed at the block's
    // end.
    TimedSerialPort serial;
    int rc = 0;
    {
        ControllerRig rig(serial);
        auto fail = [&](const std::string& why) {
            std::fprintf(stderr, "hmc-status-timing: %s\n", why.c_str());
            return 1;
        };
        if (!rig.Create()) return fail("the main window could not be made");
        if (!rig.SelectPort("COM201", WAIT_MS)) return fail("COM201 is not listed");
        if (!rig.Click(hmc::IDC_COM_CONNECT, WAIT_MS) ||
            rig.Main()->Text(hmc::IDC_COM_CONNECT) != "未接続")
            return fail("cannot connect: " + rig.LastError());

        std::vector<double> sequences, clicks, turnarounds;
        // The loop stops at the first incomplete run, and then no summary is printed.
        for (int i = 0; i < runs && rc == 0; ++i) {
            serial.Reset();
            const auto t0 = Clock::now();
            const bool ok = rig.Click(hmc::IDC_STATUS, STATUS_WAIT_MS);
            const auto t1 = Clock::now();
            const auto run = serial.Take();
            // A run counts only with exactly 8 commands, 8 × 13 = 104 bytes received, and the last
            // status line filled in.
            if (!ok || run.writes != QUERIES || run.received != QUERIES * FRAME ||
                rig.Main()->Text(hmc::IDC_LINE_ARC_B).empty()) {
                rc = fail("run " + std::to_string(i + 1) +
                          " incomplete: " + std::to_string(run.writes) + " commands, " +
                          std::to_string(run.received) + " bytes received; " + rig.LastError());
                break;
            }
            sequences.push_back(run.sequenceMs);
            // The click time also includes the rig's handling around the sequence, not only the
            // traffic on the line.
            clicks.push_back(Ms(t1 - t0));
            turnarounds.insert(turnarounds.end(), run.turnarounds.begin(), run.turnarounds.end());
            // A short pause between runs, as an operator's clicks would have.
            hmc::e2e::PollUntil([] { return false; }, 20);
        }
        // The port is released before the rig is destroyed.
        rig.Click(hmc::IDC_COM_CONNECT, WAIT_MS);

        if (rc == 0) {
            // With pacing in both directions, 16 frames take 16 × 7.45 = 119.2 ms; one direction
            // alone takes 59.6 ms.
            const double wire16 = 2 * QUERIES * FRAME_WIRE_MS;
            const double wire8 = QUERIES * FRAME_WIRE_MS;
            std::printf("runs                               %d\n", runs);
            std::printf("status sequence, median            %.1f ms\n", Median(sequences));
            std::printf("status sequence, max               %.1f ms\n", Max(sequences));
            std::printf("wire time of the 16 frames         %.1f ms (16 x 13 x 11 / 19200)\n",
                        wire16);
            std::printf("ratio median / wire time           %.2f\n", Median(sequences) / wire16);
            std::printf("ratio max / wire time              %.2f\n", Max(sequences) / wire16);
            std::printf(
                "  (the simulator paces both directions of the pty; one direction alone "
                "is %.1f ms)\n",
                wire8);
            std::printf("click to popup closed, median      %.1f ms (max %.1f)\n", Median(clicks),
                        Max(clicks));
            std::printf("turnaround reply end -> next command, median %.3f ms (max %.3f, n=%zu)\n",
                        Median(turnarounds), Max(turnarounds), turnarounds.size());
        }
    }
    // A failure from the runs keeps its code; an unclean simulator end only sets 1 when everything
    // else passed.
    if (sim.Terminate(WAIT_MS) != 0) {
        std::fprintf(stderr, "hmc-status-timing: the simulator did not end cleanly\n");
        rc = rc ? rc : 1;
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    std::vector<std::string> simArgs;
    if (argc > 1) {
        // atoi returns 0 for text that is not a number, which is then rejected with exit code 2;
        // since simulator options start at argv[2], a run count must be given before them.
        runs = std::atoi(argv[1]);
        if (runs <= 0) {
            std::fprintf(stderr, "usage: hmc-status-timing [runs] [simulator option]...\n");
            return 2;
        }
    }
    for (int i = 2; i < argc; ++i) simArgs.emplace_back(argv[i]);
    // The offscreen platform is only a default: it is set before QApplication is made and only
    // when the variable is unset.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return Measure(runs, simArgs);
}

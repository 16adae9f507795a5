// hmc-soak: the real controller on the Qt kit (offscreen) and the real serial link, against
// hdmi-matrix-sim paced at the line rate over a pseudo-terminal, kept busy for a set time.
//
//   hmc-soak [seconds] [simulator option]...
//
// The operator asks for the status over and over, clears the lines, and every tenth round lets
// go of the port and connects again. Reported: rounds, failed clicks, the resident set size after
// the first round, every minute and at the end, and the CPU time used. Not a test: it asserts
// nothing.

#include <sys/resource.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ControllerRig.h"
#include "SimProcess.h"
#include "kit/qt/QtWindow.h"
#include "links/CSerialPort.h"
#include "mainwindow/ControlIds.h"

namespace {

using Clock = std::chrono::steady_clock;
using hmc::e2e::ControllerRig;
using hmc::e2e::SimProcess;

// The bound for each plain click; a status click gets the longer STATUS_WAIT_MS.
constexpr int WAIT_MS = 5000;
constexpr int STATUS_WAIT_MS = 15000;

// Resident set size of this process in kB, from /proc.
long RssKb() {
    // The number after "VmRSS:" is parsed by atol, which skips the spaces and stops at " kB"; -1
    // means the line was not found.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// User plus system CPU time of this process, the Qt main thread and any serial threads together.
double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int Soak(int seconds, const std::vector<std::string>& extraSimArgs) {
    SimProcess sim;
    if (!sim.Ok()) {
        std::fprintf(stderr, "hmc-soak: cannot make a temporary directory\n");
        return 1;
    }
    ::setenv("HMC_PORT_DIR", sim.PortDir().c_str(), 1);
    std::vector<std::string> args{"--com",
                                  "202",
                                  "--tcp-port",
                                  "0",
                                  "--pace",
                                  "-q",
                                  "--connected-inputs",
                                  "2,4",
                                  "--connected-outputs",
                                  "B"};
    // Options from the command line are appended after the defaults.
    args.insert(args.end(), extraSimArgs.begin(), extraSimArgs.end());
    std::string error;
    if (!sim.Start(HMC_SIM_EXE, args, WAIT_MS, &error)) {
        std::fprintf(stderr, "hmc-soak: simulator: %s\n", error.c_str());
        return 1;
    }

    // serial is declared outside the block, so it outlives the rig that uses it; the rig is
    // destroyed at the block's end, before the simulator is stopped.
    hmc::CSerialPort serial;
    int rc = 0;
    {
        ControllerRig rig(serial);
        // A `return fail(...)` leaves Soak with 1 and skips Terminate; the SimProcess destructor
        // then kills the simulator.
        auto fail = [&](const std::string& why) {
            std::fprintf(stderr, "hmc-soak: %s\n", why.c_str());
            return 1;
        };
        if (!rig.Create()) return fail("the main window could not be made");
        if (!rig.SelectPort("COM202", WAIT_MS)) return fail("COM202 is not listed");
        // Connection is judged by the exact text on the connect button after a click.
        auto connected = [&] { return rig.Main()->Text(hmc::IDC_COM_CONNECT) == "未接続"; };
        if (!rig.Click(hmc::IDC_COM_CONNECT, WAIT_MS) || !connected())
            return fail("cannot connect: " + rig.LastError());
        if (!rig.Click(hmc::IDC_STATUS, STATUS_WAIT_MS))
            return fail("the first status failed: " + rig.LastError());

        // The baseline is taken after one full status, so growth from the first round's
        // allocations is not counted in the final difference.
        const long rssStart = RssKb();
        const double cpuStart = CpuSeconds();
        const auto t0 = Clock::now();
        const auto end = t0 + std::chrono::seconds(seconds);
        long rounds = 0, failed = 0;
        std::string lastError;
        // Reports are due once per elapsed minute but are only checked between rounds, so one can
        // print late; the label shows the scheduled time, not the actual one.
        auto nextReport = t0 + std::chrono::seconds(60);
        while (Clock::now() < end) {
            if (Clock::now() >= nextReport) {
                std::printf(
                    "RSS after %3lld s            %ld kB\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::seconds>(nextReport - t0).count()),
                    RssKb());
                std::fflush(stdout);
                nextReport += std::chrono::seconds(60);
            }
            ++rounds;
            // The comma operator counts the failure and keeps its message in one statement.
            if (!rig.Click(hmc::IDC_STATUS, STATUS_WAIT_MS)) ++failed, lastError = rig.LastError();
            if (!rig.Click(hmc::IDC_CLEAR_STATUS, WAIT_MS)) ++failed, lastError = rig.LastError();
            // Every tenth round the first click disconnects without its result being checked, and
            // PollUntil with a predicate that is never true serves as a 50 ms pause before
            // reconnecting.
            if (rounds % 10 == 0) {
                // Let go of the port and take it again.
                rig.Click(hmc::IDC_COM_CONNECT, WAIT_MS);
                hmc::e2e::PollUntil([] { return false; }, 50);
                if (!rig.Click(hmc::IDC_COM_CONNECT, WAIT_MS) || !connected()) {
                    ++failed;
                    lastError = "reconnect: " + rig.LastError();
                    // After a failed reconnect, the loop waits up to WAIT_MS for the link to come
                    // back before the next round.
                    hmc::e2e::PollUntil(connected, WAIT_MS);
                }
            }
        }
        // Wall time and CPU are measured from t0, after the first status, so start-up cost is left
        // out.
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = CpuSeconds() - cpuStart;
        const long rssEnd = RssKb();
        // The port is released before the rig is destroyed.
        rig.Click(hmc::IDC_COM_CONNECT, WAIT_MS);

        std::printf("wall time                 %.1f s\n", wall);
        std::printf("rounds                    %ld (status, clear; reconnect every 10th)\n",
                    rounds);
        std::printf("failed clicks             %ld%s%s\n", failed, failed ? ", last: " : "",
                    lastError.c_str());
        std::printf("RSS after the first round %ld kB\n", rssStart);
        // %+ld prints the sign, so growth reads as +n kB and shrinkage as -n kB.
        std::printf("RSS at the end            %ld kB (%+ld kB)\n", rssEnd, rssEnd - rssStart);
        std::printf("CPU used                  %.2f s (%.1f %% of one core)\n", cpu,
                    wall > 0 ? 100.0 * cpu / wall : 0.0);
        if (failed) rc = 1;
    }
    // A failure from the block keeps its code; an unclean simulator end only sets 1 when
    // everything else passed.
    if (sim.Terminate(WAIT_MS) != 0) {
        std::fprintf(stderr, "hmc-soak: the simulator did not end cleanly\n");
        rc = rc ? rc : 1;
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 600;
    std::vector<std::string> simArgs;
    if (argc > 1) {
        // atoi returns 0 for text that is not a number, which is then rejected with exit code 2;
        // since simulator options start at argv[2], a time in seconds must be given before them.
        seconds = std::atoi(argv[1]);
        if (seconds <= 0) {
            std::fprintf(stderr, "usage: hmc-soak [seconds] [simulator option]...\n");
            return 2;
        }
    }
    for (int i = 2; i < argc; ++i) simArgs.emplace_back(argv[i]);
    // The offscreen platform is only a default: it is set before QApplication is made and only
    // when the variable is unset.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return Soak(seconds, simArgs);
}

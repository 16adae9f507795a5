// Measures the gateway (not a test; scripts/measure-gateway.sh runs it):
//   1. added latency per command: the same queries straight to the simulator's TCP service and
//      through a gateway in front of it (the gateway reaching the simulator over TCP too), with
//      the simulator answering at once;
//   2. CPU of the gateway with 100 idle clients, with and without the status poll;
//   3. RSS of the gateway with 10 switches (simulators on pseudo-terminals) and 100 clients.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "GatewayProcess.h"
#include "SimProcess.h"
#include "protocol/CommandCatalogue.h"
#include "protocol/ReplyMatch.h"

using namespace hmc;
using namespace hmc::gw::test;
using Clock = std::chrono::steady_clock;

namespace {

// Picks by nearest rank without interpolation: the index is p times (size - 1), truncated. For
// 2000 samples the median is element 999 and p90 is element 1799 of the sorted copy; no samples
// gives 0.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Round trips in milliseconds of n queries on one connection.
std::vector<double> RoundTrips(int port, int n) {
    // A failed connect returns no samples. A query with no matching answer within 5 s ends the run
    // early with the samples so far, so the callers' percentiles cover only what was measured.
    std::vector<double> ms;
    RawClient c(port);
    if (!c.Ok()) return ms;
    for (int i = 0; i < n; ++i) {
        SCmdFrame q, r;
        // Cycles the queried input through 1 to 4: query 0 asks input 1, query 5 asks input 2.
        BuildInputStatus(q, static_cast<std::uint8_t>(1 + i % 4));
        q.CompleteChecksum();
        // The clock starts after the frame is built and its checksum set, so only the send and the
        // wait for the answer are timed.
        const auto t0 = Clock::now();
        if (!c.Exchange(q, r, 5000) || !ReplyAnswers(q, r)) {
            std::fprintf(stderr, "no answer to query %d\n", i);
            return ms;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return ms;
}

// User + system CPU seconds of a process so far.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    // The name in parentheses may itself hold spaces or parentheses, so the last ')' marks its
    // end; skipping it and the following space leaves the state field first.
    const auto close = s.rfind(')');
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    std::vector<std::string> f;
    while (rest >> field) f.push_back(field);
    // After the name: state(0) ... utime is field 14 of stat, index 11 here.
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    // Sums utime and stime (the next field), both in clock ticks, and converts them with the
    // system tick rate, e.g. 250 ticks at 100 per second is 2.5 s.
    return (std::stod(f[11]) + std::stod(f[12])) / ticks;
}

long RssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

bool StartSim(e2e::SimProcess& sim, std::vector<std::string> args) {
    std::string error;
    // Every simulator gets quiet output and a zero turnaround, so it answers at once and the
    // timings reflect the path rather than the device.
    args.insert(args.end(), {"--quiet", "--turnaround-ms", "0"});
    if (!sim.Start(HMC_SIM_EXE, args, 10000, &error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Optional arguments are queries per latency run (2000 by default) and idle seconds per CPU
    // run (20); a non-numeric argument becomes 0 through atoi.
    const int queries = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 20;

    // 1. Latency.
    {
        e2e::SimProcess sim;
        if (!StartSim(sim, {"--no-pty", "--tcp-port", "auto"})) return 1;
        // This simulator has no pseudo-terminal and listens on a TCP port it picks. The gateway
        // reaches it over that port, so both paths in the comparison are TCP.
        const int simPort = std::stoi(sim.Field("tcp"));
        std::string error;
        GatewayProcess gw2;
        if (!gw2.Start(HMC_GATEWAY_EXE,
                       {"--host", "127.0.0.1:" + std::to_string(simPort), "--listen", "127.0.0.1:0",
                        "--poll", "0"},
                       {}, 10000, &error)) {
            std::fprintf(stderr, "gateway: %s\n", error.c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the line opens
        // The 200 warm-up queries on each path are discarded.
        RoundTrips(simPort, 200);                                     // warm up both
        RoundTrips(gw2.PortOf("switch"), 200);
        // The two runs are sequential, not interleaved, each on a fresh connection. The added
        // figure is the difference of the two medians, not the median of per-query differences.
        const auto direct = RoundTrips(simPort, queries);
        const auto via = RoundTrips(gw2.PortOf("switch"), queries);
        std::printf(
            "latency, %d queries each (ms): direct median %.3f p90 %.3f; "
            "through the gateway median %.3f p90 %.3f; added at the median %.3f\n",
            queries, Percentile(direct, 0.5), Percentile(direct, 0.9), Percentile(via, 0.5),
            Percentile(via, 0.9), Percentile(via, 0.5) - Percentile(direct, 0.5));
    }

    // 2. CPU with 100 idle clients.
    for (const char* poll : {"0", "5"}) {
        e2e::SimProcess sim;
        if (!StartSim(sim, {"--tcp-port", "0"})) return 1;
        GatewayProcess gw;
        std::string error;
        // Resolves the simulator's pty field, a symbolic link, to the terminal device the gateway
        // is given.
        const auto pty = std::filesystem::read_symlink(sim.Field("pty")).string();
        if (!gw.Start(HMC_GATEWAY_EXE, {"--port", pty, "--listen", "127.0.0.1:0", "--poll", poll},
                      {}, 10000, &error)) {
            std::fprintf(stderr, "gateway: %s\n", error.c_str());
            return 1;
        }
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 100; ++i)
            clients.push_back(std::make_unique<RawClient>(gw.PortOf("switch")));
        // One second lets the 100 connections settle before the first CPU sample, so their setup
        // is not counted in the idle figure.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double c0 = CpuSeconds(gw.Pid());
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const double cpu = CpuSeconds(gw.Pid()) - c0;
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        // Reports the percentage of one CPU over the idle span: 0.02 s used in 20 s prints 0.100
        // %.
        std::printf("CPU, 100 idle clients, poll %s s: %.3f s in %.1f s (%.3f %%)\n", poll, cpu,
                    wall, 100.0 * cpu / wall);
    }

    // 3. RSS with 10 switches and 100 clients.
    {
        std::vector<std::unique_ptr<e2e::SimProcess>> sims;
        GatewayProcess gw;
        // The config goes in the gateway's own temporary directory and is removed with it. Each
        // switch section names a simulator's terminal and a free loopback port, polled every 5 s.
        const std::string conf = gw.Dir() + "/gateway.conf";
        std::ofstream out(conf);
        out << "[gateway]\nlog-level = info\n";
        for (int i = 0; i < 10; ++i) {
            sims.push_back(std::make_unique<e2e::SimProcess>());
            // Ten simulators with numbers 240 to 249, one per section s0 to s9.
            if (!StartSim(*sims.back(), {"--com", std::to_string(240 + i), "--tcp-port", "0"}))
                return 1;
            out << "[s" << i
                << "]\nport = " << std::filesystem::read_symlink(sims.back()->Field("pty")).string()
                << "\nlisten = 127.0.0.1:0\npoll = 5\n";
        }
        // Closed before Start so the gateway reads the whole config.
        out.close();
        std::string error;
        if (!gw.Start(HMC_GATEWAY_EXE, {"--config", conf}, {}, 10000, &error)) {
            std::fprintf(stderr, "gateway: %s\n", error.c_str());
            return 1;
        }
        // Sampled right after start, before any client connects.
        const long before = RssKiB(gw.Pid());
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 100; ++i) {
            // Spreads the clients evenly by i modulo 10, so each switch gets ten.
            const int port = gw.PortOf("s" + std::to_string(i % 10));
            clients.push_back(std::make_unique<RawClient>(port));
            SCmdFrame q, r;
            BuildBeepStatus(q);
            // One beep-status exchange per client, result ignored, so each connection has been
            // served at least once before the second sample.
            clients.back()->Exchange(q, r, 5000);
        }
        std::this_thread::sleep_for(std::chrono::seconds(6));  // a poll round each
        std::printf("RSS, 10 switches: %ld KiB with no client, %ld KiB with 100 clients\n", before,
                    RssKiB(gw.Pid()));
    }
    return 0;
}

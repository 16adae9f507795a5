// Cost of the port enumeration: on this machine, and on a made-up one with 100 tty entries and
// a desktop's worth of processes and open descriptors (a fake /proc), to show that only the
// first enumeration of a program walks the descriptors and the ones after it stay flat.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "links/CPortEnumerator.h"
#include "links/CWatchedPortEnumerator.h"

namespace {

namespace fs = std::filesystem;

// 100 tty entries (virtual consoles and four serial ports with drivers), a /dev for them, and a
// /proc of `processes` processes holding `descriptors` descriptors between them.
class FakeMachine {
public:
    // The tree lives in a fresh temporary directory. Descriptors are dealt out in turn, process p
    // holding p, p+processes and so on: with 30 and 1000, process 1000 holds 0, 30, … 990 (34
    // links) and process 1029 holds 29 … 989 (33). Every one links to dev/other, so none of them
    // points at a serial node.
    FakeMachine(int processes, int descriptors) {
        std::string pattern = (fs::temp_directory_path() / "hmc-bench-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, which is why the pattern is passed through data().
        root_ = ::mkdtemp(pattern.data());
        // Ninety-six plain entries without a device link; the four serial ports below bring the
        // count to 100.
        for (int i = 0; i < 96; ++i) fs::create_directories(root_ / "sys/class/tty" / Tty(i));
        for (const char* name : {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM0"}) {
            const fs::path device = root_ / "sys/devices" / name;
            fs::create_directories(device);
            fs::create_directories(root_ / "sys/bus/drivers/serial");
            // Each serial port's device has a driver link into the shared driver directory, and
            // its tty entry links back to the device; create_directories on a directory that is
            // already there does nothing.
            fs::create_symlink(root_ / "sys/bus/drivers/serial", device / "driver");
            fs::create_directories(root_ / "sys/class/tty" / name);
            fs::create_symlink(device, root_ / "sys/class/tty" / name / "device");
        }
        fs::create_directories(root_ / "dev");
        for (const char* name : {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM0"})
            std::ofstream(root_ / "dev" / name);
        std::ofstream(root_ / "dev/other");
        for (int p = 0; p < processes; ++p) {
            const fs::path fd = root_ / "proc" / std::to_string(1000 + p) / "fd";
            fs::create_directories(fd);
            for (int d = p; d < descriptors; d += processes)
                fs::create_symlink(root_ / "dev/other", fd / std::to_string(d));
        }
        std::ofstream(root_ / "proc/locks");
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~FakeMachine() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    hmc::CPortEnumerator Enumerator() const {
        // The enumerator is given the fake sys, dev and proc roots and a ports directory that this
        // machine never creates.
        return hmc::CPortEnumerator((root_ / "sys").string(), (root_ / "dev").string(),
                                    (root_ / "proc").string(), (root_ / "ports").string());
    }

private:
    static std::string Tty(int i) { return "tty" + std::to_string(i); }
    fs::path root_;
};

// A new enumerator in every round, so each round pays for a program's first enumeration.
void LiveFirst(benchmark::State& state) {
    std::vector<hmc::SSerInfo> ports;
    std::string error;
    for (auto _ : state) {
        hmc::CPortEnumerator enumerator;
        benchmark::DoNotOptimize(enumerator.Enumerate(ports, error));
    }
}
BENCHMARK(LiveFirst)->Name("live/first enumeration of a program")->Unit(benchmark::kMicrosecond);

// One untimed enumeration first, then repeated full ones on the same enumerator; the counter shows
// how many ports were found.
void LiveAgain(benchmark::State& state) {
    std::vector<hmc::SSerInfo> ports;
    std::string error;
    hmc::CPortEnumerator enumerator;
    enumerator.Enumerate(ports, error);
    for (auto _ : state) benchmark::DoNotOptimize(enumerator.Enumerate(ports, error));
    state.counters["ports"] = static_cast<double>(ports.size());
}
BENCHMARK(LiveAgain)->Name("live/full enumeration")->Unit(benchmark::kMicrosecond);

void LiveRecheck(benchmark::State& state) {
    std::vector<hmc::SSerInfo> ports;
    std::string error;
    hmc::CPortEnumerator enumerator;
    enumerator.Enumerate(ports, error);
    for (auto _ : state) benchmark::DoNotOptimize(enumerator.Recheck(ports, error));
}
BENCHMARK(LiveRecheck)->Name("live/re-check of the ports' nodes")->Unit(benchmark::kMicrosecond);

void LiveIdleRefresh(benchmark::State& state) {
    std::vector<hmc::SSerInfo> ports;
    std::string error;
    hmc::CPortEnumerator inner;
    hmc::CWatchedPortEnumerator watched(inner);
    // Two untimed refreshes come first, so only the refreshes after them are timed.
    for (int i = 0; i < 2; ++i) watched.Enumerate(ports, error);
    for (auto _ : state) benchmark::DoNotOptimize(watched.Enumerate(ports, error));
}
BENCHMARK(LiveIdleRefresh)->Name("live/refresh, nothing changed")->Unit(benchmark::kMicrosecond);

// Arguments: processes, descriptors.
void FakeFirst(benchmark::State& state) {
    // The machine is built once, outside the timed loop, from the Args pair.
    const FakeMachine machine(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<hmc::SSerInfo> ports;
    std::string error;
    for (auto _ : state) {
        // A fresh enumerator on the same tree in every round repeats the first enumeration.
        hmc::CPortEnumerator enumerator = machine.Enumerator();
        benchmark::DoNotOptimize(enumerator.Enumerate(ports, error));
    }
}
// {300, 20000} deals 20000 descriptors over 300 processes: the first 200 hold 67 each and the
// other 100 hold 66.
BENCHMARK(FakeFirst)
    ->Name("100 ttys/first enumeration")
    ->Args({30, 1000})
    ->Args({300, 20000})
    ->Unit(benchmark::kMicrosecond);

void FakeAgain(benchmark::State& state) {
    const FakeMachine machine(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<hmc::SSerInfo> ports;
    std::string error;
    hmc::CPortEnumerator enumerator = machine.Enumerator();
    enumerator.Enumerate(ports, error);
    for (auto _ : state) benchmark::DoNotOptimize(enumerator.Enumerate(ports, error));
    // The counter reads the enumerator's walk count after every timed round.
    state.counters["walks"] = static_cast<double>(enumerator.DescriptorWalks());
}
BENCHMARK(FakeAgain)
    ->Name("100 ttys/full enumeration")
    ->Args({30, 1000})
    ->Args({300, 20000})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Prints the cost of a port enumeration on this machine: the first one of a program (which walks
// the open descriptors of every process once), the ones after it (which know who holds what),
// and one refresh of the watched list while nothing changes (the panel's 600 ms tick).
// Times are CPU time per call. Usage: hmc_enum_cost [rounds]

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "links/CPortEnumerator.h"
#include "links/CWatchedPortEnumerator.h"

namespace {

// CPU time of this process, not the wall clock: on a busy machine the wall clock mostly
// measures the wait for a core.
double CpuMicros() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

template <typename Fn>
double MicrosPer(int rounds, Fn fn) {
    const double start = CpuMicros();
    for (int i = 0; i < rounds; ++i) fn();
    return (CpuMicros() - start) / rounds;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    std::vector<hmc::SSerInfo> ports;
    std::string error;

    // A fresh enumerator each time: what a program pays at its start.
    const int coldRounds = std::max(1, rounds / 10);
    const double cold = MicrosPer(coldRounds, [&] {
        hmc::CPortEnumerator fresh;
        fresh.Enumerate(ports, error);
    });

    hmc::CPortEnumerator enumerator;
    if (!enumerator.Enumerate(ports, error)) {  // the first look, and the list to show
        std::fprintf(stderr, "enumeration failed: %s\n", error.c_str());
        return 1;
    }
    const std::uint64_t walks = enumerator.DescriptorWalks();
    const double warm = MicrosPer(rounds, [&] { enumerator.Enumerate(ports, error); });
    const double recheck = MicrosPer(rounds, [&] { enumerator.Recheck(ports, error); });

    for (const hmc::SSerInfo& p : ports)
        std::printf("%-8s %-40s %s\n", p.portName.c_str(), p.friendlyName.c_str(),
                    p.devicePath.c_str());
    std::printf("ports: %zu  rounds: %d\n", ports.size(), rounds);
    std::printf("first enumeration of a program: %.1f us\n", cold);
    std::printf("full enumeration after it:      %.1f us (descriptor walks in %d rounds: %llu)\n",
                warm, rounds,
                static_cast<unsigned long long>(enumerator.DescriptorWalks() - walks));
    std::printf("re-check of the ports' nodes:   %.1f us\n", recheck);

    hmc::CPortEnumerator inner;
    hmc::CWatchedPortEnumerator watched(inner);
    for (int i = 0; i < 2; ++i) watched.Enumerate(ports, error);  // the first look and its recheck
    const std::uint64_t before = watched.Recomputes() + watched.Rechecks();
    const double idle = MicrosPer(rounds * 20, [&] { watched.Enumerate(ports, error); });
    std::printf("watched list, nothing changed:  %.2f us per refresh (%llu looked again of %d)\n",
                idle,
                static_cast<unsigned long long>(watched.Recomputes() + watched.Rechecks() - before),
                rounds * 20);
    return 0;
}

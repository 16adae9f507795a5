// Prints the cost of one port enumeration on this machine (the panel runs one every 600 ms),
// and of one refresh of the watched list while nothing changes.
// Usage: hmc_enum_cost [rounds]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "links/CPortEnumerator.h"
#include "links/CWatchedPortEnumerator.h"

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    hmc::CPortEnumerator enumerator;
    std::vector<hmc::SSerInfo> ports;
    std::string error;
    if (!enumerator.Enumerate(ports, error)) {  // warm-up, and the list to show
        std::fprintf(stderr, "enumeration failed: %s\n", error.c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) enumerator.Enumerate(ports, error);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const double us = std::chrono::duration<double, std::micro>(elapsed).count() / rounds;

    for (const hmc::SSerInfo& p : ports)
        std::printf("%-8s %-40s %s\n", p.portName.c_str(), p.friendlyName.c_str(),
                    p.devicePath.c_str());
    std::printf("ports: %zu  rounds: %d  per enumeration: %.1f us\n", ports.size(), rounds, us);

    // The same sysfs walked by hand instead of through udev, for comparison.
    hmc::CPortEnumerator walker("/sys/.");
    const auto kstart = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) walker.Enumerate(ports, error);
    const double kus =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - kstart)
            .count() /
        rounds;
    std::printf("the same by walking sysfs: %.1f us\n", kus);

    hmc::CWatchedPortEnumerator watched(enumerator);
    for (int i = 0; i < 2; ++i) watched.Enumerate(ports, error);  // the first look and its recheck
    const std::uint64_t before = watched.Recomputes();
    const auto wstart = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds * 20; ++i) watched.Enumerate(ports, error);
    const auto welapsed = std::chrono::steady_clock::now() - wstart;
    const double wus = std::chrono::duration<double, std::micro>(welapsed).count() / (rounds * 20);
    std::printf("watched list, nothing changed: %.2f us per refresh (%llu recomputed of %d)\n", wus,
                static_cast<unsigned long long>(watched.Recomputes() - before), rounds * 20);
    return 0;
}

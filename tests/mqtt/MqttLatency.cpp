// hmc-mqtt-latency: measures the MQTT front end against Debian's mosquitto and the simulator
// (paced at the line rate unless --fast): the time from a command message to the new retained
// state, and the messages published per poll at rest. A measurement, not a test
// (scripts/measure-mqtt.sh).
//
//   hmc-mqtt-latency [--commands N] [--polls N] [--fast]

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BrokerRig.h"
#include "gateway/CMqttBridge.h"
#include "gateway/CSwitchService.h"
#include "gateway/GatewayLog.h"
#include "gateway/QtTimers.h"

using namespace hmc::gw;
using namespace hmc::test;

// Measures the MQTT front end end to end: a local broker and the switch simulator are started, a
// CSwitchService drives the simulator's pseudo-terminal, and a CMqttBridge publishes that service
// to the broker, watched by a Subscriber. Setup runs broker and simulator first, then the service,
// then the bridge. The subscriber waits for the firmware topic before any timing, so no sample
// includes startup. The first phase times route commands to their retained state; the second
// counts what the bridge publishes over a number of polls while nothing changes. Results go to
// stdout; any failure goes to stderr with exit status 1.
int main(int argc, char** argv) {
    int commands = 50;
    int polls = 10;
    bool paced = true;
    for (int i = 1; i < argc; ++i) {
        // Each option takes its number from the next argument; atoi yields 0 for text that is not
        // a number.
        if (!std::strcmp(argv[i], "--commands") && i + 1 < argc) commands = std::atoi(argv[++i]);
        if (!std::strcmp(argv[i], "--polls") && i + 1 < argc) polls = std::atoi(argv[++i]);
        if (!std::strcmp(argv[i], "--fast")) paced = false;
    }
    QCoreApplication app(argc, argv);
    SetLogLevel(LOG_WARNING);
    std::string error;
    BrokerProcess broker;
    SimControl sim;
    std::vector<std::string> simArgs = {"--connected-inputs", "1,2,3,4", "-q"};
    // With --pace the simulator answers at the line rate, so the timings include serial transfer;
    // --fast leaves it out.
    if (paced) simArgs.push_back("--pace");
    if (!broker.Start(&error) || !sim.Start(simArgs, &error)) {
        std::fprintf(stderr, "hmc-mqtt-latency: %s\n", error.c_str());
        return 1;
    }
    CQtTimers timers;
    SSwitchConfig c;
    c.name = "hall";
    c.serialPort = sim.PtyPath();
    c.listenPort = 0;
    c.pollMs = DEFAULT_POLL_MS;
    CSwitchService service(c, timers);
    if (!service.Start(&error)) {
        std::fprintf(stderr, "hmc-mqtt-latency: %s\n", error.c_str());
        return 1;
    }
    // The bridge obtains its switches through a callback that returns the current list, here the
    // single service.
    CMqttBridge bridge([&] { return std::vector<CSwitchService*>{&service}; });
    SMqttConfig m;
    m.host = "127.0.0.1";
    m.port = broker.Port();
    m.clientId = "latency";
    if (!bridge.Start(m, &error)) {
        std::fprintf(stderr, "hmc-mqtt-latency: %s\n", error.c_str());
        return 1;
    }
    Subscriber s;
    // Subscribes to every topic under the switch and waits up to 20 s for firmware 1.16, which
    // shows the bridge is connected and has published the switch.
    if (!s.Connect(broker.Port(), {"hdmi-matrix/hall/#"}, &error) ||
        !s.WaitValue("hdmi-matrix/hall/firmware", "1.16", 20000)) {
        std::fprintf(stderr, "hmc-mqtt-latency: the gateway did not publish (%s)\n", error.c_str());
        return 1;
    }

    // Command message -> new retained state, alternating inputs so that each one changes.
    std::vector<double> ms;
    for (int i = 0; i < commands; ++i) {
        // Odd i asks for IN2 and even i for IN3, so every command changes the route and yields a
        // new retained message.
        const std::string want = "IN" + std::to_string(i % 2 ? 2 : 3);
        const auto t0 = std::chrono::steady_clock::now();
        s.Publish("hdmi-matrix/hall/output/b/route/set", want);
        if (!s.WaitValue("hdmi-matrix/hall/output/b/route", want, 20000)) {
            std::fprintf(stderr, "hmc-mqtt-latency: no answer to command %d\n", i);
            return 1;
        }
        // The time comes from the recorded message rather than from WaitValue's return; the loop
        // keeps the last match, because the same payload was already received two commands
        // earlier.
        std::chrono::steady_clock::time_point at{};
        for (const auto& r : s.Messages())
            if (r.topic == "hdmi-matrix/hall/output/b/route" && r.payload == want) at = r.at;
        ms.push_back(std::chrono::duration<double, std::milli>(at - t0).count());
        // Waits 0, 37, 74 and on up to 222 ms after each answer, repeating every 7 commands, so
        // commands start at different points of the poll cycle.
        RunFor(37 * (i % 7));  // land at different points of the poll
    }
    std::sort(ms.begin(), ms.end());
    std::printf("switch line: %s\n", paced ? "paced at 19200 baud" : "unpaced");
    // Percentiles are read by index from the sorted samples: with 50 commands the median is ms[25]
    // and the 90% value ms[45].
    std::printf(
        "command message -> new retained state (%d commands): median %.1f ms, 90%% %.1f "
        "ms, max %.1f ms\n",
        commands, ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());

    // At rest: nothing changes, the poll keeps running.
    RunFor(500);
    // Both counters are sampled after half a second of quiet, so the last command's messages are
    // not counted as traffic at rest.
    const auto published = bridge.Published();
    const auto received = s.Count();
    const auto p0 = service.PollsDone();
    // Waits for the requested number of further polls, up to (polls + 2) times (poll interval + 3
    // s); the count actually reached is used below, so a timeout gives fewer polls rather than a
    // wrong rate.
    WaitFor([&] { return service.PollsDone() >= p0 + static_cast<unsigned>(polls); },
            (polls + 2) * (DEFAULT_POLL_MS + 3000));
    const auto done = service.PollsDone() - p0;
    // The rate per poll is printed as 0 when no poll completed, which avoids dividing by zero.
    std::printf(
        "at rest: %llu messages published over %llu polls (%.2f per poll); the "
        "subscriber received %llu\n",
        static_cast<unsigned long long>(bridge.Published() - published),
        static_cast<unsigned long long>(done),
        done ? double(bridge.Published() - published) / double(done) : 0.0,
        static_cast<unsigned long long>(s.Count() - received));
    // The bridge stops before the service whose state it publishes.
    bridge.Stop();
    service.Stop();
    return 0;
}

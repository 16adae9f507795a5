// The gateway process with simulated switches on pseudo-terminals, reached by many clients over
// loopback: raw protocol clients and the command-line tool at once. Every wait is bounded.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "GatewayProcess.h"
#include "SimProcess.h"
#include "ToolProcess.h"
#include "protocol/CommandCatalogue.h"
#include "protocol/ReplyMatch.h"

namespace hmc::gw::test {
namespace {

using e2e::SimProcess;

// START_MS bounds each process start-up. ANSWER_MS bounds each single exchange with the gateway.
constexpr int START_MS = 10000;
constexpr int ANSWER_MS = 8000;

// A query of client c, step i: each client asks about its own ports, so crossed answers show.
SCmdFrame QueryFor(int c, int i) {
    // Step i of client c picks one of four status queries by (c + i) % 4, so each client rotates
    // through all four. The port arguments are built from c and i. For example, c = 1 and i = 0
    // gives case 1, an EDID status query for port 1 + (3 + 0) % 4 = 4. c = 5 and i = 2 gives case
    // 3, an ARC status query for port 1 + 5 % 2 = 2.
    SCmdFrame f;
    switch ((c + i) % 4) {
        case 0:
            BuildInputStatus(f, static_cast<std::uint8_t>(1 + (c + i) % 4));
            break;
        case 1:
            BuildEdidStatus(f, static_cast<std::uint8_t>(1 + (c * 3 + i) % 4));
            break;
        case 2:
            BuildRouteStatus(f, static_cast<std::uint8_t>(1 + (c + i) % 2));
            break;
        default:
            BuildArcStatus(f, static_cast<std::uint8_t>(1 + c % 2));
            break;
    }
    // The checksum is completed only after the builder has set every payload byte.
    f.CompleteChecksum();
    return f;
}

int FreeUdpPort() {
    // sin_port stays 0 from the zero-initialisation, so bind lets the kernel choose a free
    // loopback port. getsockname reads that port back. The socket is closed before the number is
    // returned in host byte order.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// Each test owns one gateway process, gw. Simulators are locals of the test, so a test can start
// several or replace one.
class GatewayRun : public ::testing::Test {
protected:
    // Extra simulator options are appended after the defaults, which include COM 231 and an
    // automatic TCP port.
    void StartSim(SimProcess& sim, std::vector<std::string> extra = {}) {
        ASSERT_TRUE(sim.Ok());
        std::vector<std::string> args{"--com", "231", "--tcp-port", "auto", "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(sim.Start(HMC_SIM_EXE, args, START_MS, &error)) << error;
    }
    // The pseudo-terminal behind the simulator's alias, through a link of our own that a
    // replug can point at the next simulator.
    std::string PlugLink(const SimProcess& sim) {
        // The link lives in the gateway's own directory. It is removed first, with an error_code,
        // so that a missing link is not an error. Removal is needed because create_symlink fails
        // when the link path already exists, as on a replug.
        const std::string link = gw.Dir() + "/switch-port";
        // The simulator's "pty" field is itself a symbolic link. read_symlink takes its target, so
        // our link points straight at the pseudo-terminal.
        const auto target = std::filesystem::read_symlink(sim.Field("pty"));
        std::error_code ec;
        std::filesystem::remove(link, ec);
        std::filesystem::create_symlink(target, link);
        return link;
    }
    void StartGateway(const std::vector<std::string>& args) {
        std::string error;
        ASSERT_TRUE(gw.Start(HMC_GATEWAY_EXE, args, {}, START_MS, &error)) << error;
    }

    GatewayProcess gw;
};

// Fifty threads each open their own raw connection and run 200 exchanges one after another, while
// the gateway also polls the switch every half second. A client that cannot connect counts all 200
// of its commands as lost. The three counters are atomic because every thread adds to them. A
// reply that ReplyAnswers does not accept for its own query counts as crossed. The full pass is 50
// × 200 = 10000 answers, none crossed and none lost.
TEST_F(GatewayRun, FiftyClientsTwoHundredCommandsEachNoAnswerCrossed) {
    SimProcess sim;
    StartSim(sim);
    StartGateway({"--port", PlugLink(sim), "--listen", "127.0.0.1:0", "--poll", "0.5"});
    // The gateway listens on port 0, so the actual port is read back by the switch's name. A port
    // of 0 or less means it never started listening.
    const int port = gw.PortOf("switch");
    ASSERT_GT(port, 0) << gw.Log();

    constexpr int CLIENTS = 50, COMMANDS = 200;
    std::atomic<int> answered{0}, crossed{0}, lost{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < CLIENTS; ++c)
        threads.emplace_back([&, c] {
            RawClient client(port);
            if (!client.Ok()) {
                lost += COMMANDS;
                return;
            }
            for (int i = 0; i < COMMANDS; ++i) {
                const SCmdFrame q = QueryFor(c, i);
                SCmdFrame r;
                if (!client.Exchange(q, r, ANSWER_MS)) {
                    ++lost;
                    continue;
                }
                if (ReplyAnswers(q, r))
                    ++answered;
                else
                    ++crossed;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(crossed.load(), 0);
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(answered.load(), CLIENTS * COMMANDS);
}

// Three well-behaved pollers, 150 queries each, share the gateway with a client sending random
// text, one sending 200 frames in one burst, and one that stays quiet. Polling is off ("--poll
// 0"), so only client traffic reaches the switch. The pollers must get all 3 × 150 = 450 correct
// answers while the other two are disconnected.
TEST_F(GatewayRun, GarbageAndFloodsCutOffOnlyTheirSenders) {
    SimProcess sim;
    StartSim(sim);
    StartGateway({"--port", PlugLink(sim), "--listen", "127.0.0.1:0", "--poll", "0"});
    const int port = gw.PortOf("switch");

    std::atomic<int> good{0}, bad{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> pollers;
    for (int c = 0; c < 3; ++c)
        pollers.emplace_back([&, c] {
            RawClient client(port);
            // The loop also stops if the connection is lost, so a dropped poller finishes early
            // and `good` ends short of 450.
            for (int i = 0; i < 150 && client.Ok(); ++i) {
                const SCmdFrame q = QueryFor(c, i);
                SCmdFrame r;
                if (client.Exchange(q, r, ANSWER_MS) && ReplyAnswers(q, r))
                    ++good;
                else
                    ++bad;
            }
        });

    RawClient garbage(port), flood(port), quiet(port);
    ASSERT_TRUE(garbage.Ok() && flood.Ok() && quiet.Ok());
    std::vector<std::uint8_t> text(4096);
    std::mt19937 rng(3);
    // Masking with 0x7F keeps every byte below 0x80. The seed is fixed, so each run sends the same
    // text.
    for (auto& b : text) b = static_cast<std::uint8_t>(rng() & 0x7F);  // never A5
    garbage.Send(text);
    std::vector<std::uint8_t> many;
    for (int i = 0; i < 200; ++i) {
        SCmdFrame f;
        BuildEdidStatus(f, static_cast<std::uint8_t>(1 + i % 4));
        // Parameter 7 carries the index, so the 200 EDID status frames all differ, while their
        // ports cycle 1 to 4.
        f.SetP(7, static_cast<std::uint8_t>(i));
        f.CompleteChecksum();
        many.insert(many.end(), f.bytes.begin(), f.bytes.end());
    }
    flood.Send(many);
    EXPECT_TRUE(garbage.ClosedByPeer(5000));
    EXPECT_TRUE(flood.ClosedByPeer(5000));
    for (auto& t : pollers) t.join();
    stop = true;
    EXPECT_EQ(good.load(), 450);
    EXPECT_EQ(bad.load(), 0);
    // A client that only listens is left alone.
    SCmdFrame q, r;
    BuildBeepStatus(q);
    // The quiet client sent nothing before this point. A working exchange here shows it was not
    // cut off with the other two.
    EXPECT_TRUE(quiet.Exchange(q, r, ANSWER_MS));
    EXPECT_NE(gw.Log().find("not the switch's protocol"), std::string::npos);
    EXPECT_NE(gw.Log().find("commands waiting"), std::string::npos);
}

// The command-line tool runs in two phases while two raw pollers keep querying. In the first
// phase, four tool runs go at once: reads, a route and an EDID upload. The second phase is a
// firmware upgrade. Each poller exchange may wait up to 20 s, because queries queue behind the
// upgrade.
TEST_F(GatewayRun, CommandLineClientsUploadAndUpgradeWhileOthersPoll) {
    SimProcess sim;
    StartSim(sim, {"--connected-outputs", "A"});
    StartGateway({"--port", PlugLink(sim), "--listen", "127.0.0.1:0", "--poll", "1"});
    const std::string host = "127.0.0.1:" + std::to_string(gw.PortOf("switch"));

    // A firmware file of 3000 bytes.
    const std::string image = gw.Dir() + "/image.bin", fw = gw.Dir() + "/new.fw";
    {
        std::ofstream out(image, std::ios::binary);
        // The 3000 bytes are i * 13 cast to char. The firmware tool turns this image into new.fw
        // and must exit with 0 within 5 s.
        for (int i = 0; i < 3000; ++i) out.put(static_cast<char>(i * 13));
    }
    ASSERT_EQ(cli::test::RunTool(HMC_FW_SCRAMBLE_EXE, {image, fw}, {}, 5000).status, 0);
    const std::string edid =
        std::string(HMC_EDID_TESTDATA) + "/accept_128__AOC_AOC1941_1941W__744FD0B70E16.BIN";

    std::atomic<int> pollFailures{0}, polls{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> pollers;
    for (int c = 0; c < 2; ++c)
        pollers.emplace_back([&, c] {
            RawClient client(gw.PortOf("switch"));
            // Pollers run until `stop` is set after both phases, or until their connection drops.
            for (int i = 0; !stop && client.Ok(); ++i) {
                const SCmdFrame q = QueryFor(c, i);
                SCmdFrame r;
                // A query waiting behind an upgrade is answered once the switch has restarted;
                // until then the client keeps waiting, as a controller re-sends.
                if (!client.Exchange(q, r, 20000) || !ReplyAnswers(q, r)) ++pollFailures;
                ++polls;
            }
        });
    // First the command-line tool's reads, a route and an EDID upload, all at once; then a
    // firmware upgrade (the pollers wait behind it, as the switch answers nobody meanwhile).
    const std::vector<std::vector<std::vector<std::string>>> phases = {
        {{"--host", host, "status"},
         {"--host", host, "edid", "status"},
         {"--host", host, "route", "B", "3"},
         {"--host", host, "edid", "upload", "2", edid}},
        {{"--host", host, "firmware", "upgrade", fw}}};
    std::vector<cli::test::SToolRun> runs;
    std::vector<std::vector<std::string>> commands;
    for (const auto& phase : phases) {
        // Each tool thread writes only its own slot of phaseRuns, so no lock is needed. Joining
        // all of them before the next phase makes the upgrade start only after the four
        // first-phase runs have ended.
        std::vector<cli::test::SToolRun> phaseRuns(phase.size());
        std::vector<std::thread> tools;
        for (std::size_t i = 0; i < phase.size(); ++i)
            tools.emplace_back(
                [&, i] { phaseRuns[i] = cli::test::RunTool(HMC_CLI_EXE, phase[i], {}, 90000); });
        for (auto& t : tools) t.join();
        // runs and commands grow in step, so index i of one matches index i of the other. The
        // failure message can therefore name the last argument of the command that failed.
        runs.insert(runs.end(), phaseRuns.begin(), phaseRuns.end());
        commands.insert(commands.end(), phase.begin(), phase.end());
    }
    stop = true;
    for (auto& t : pollers) t.join();
    for (std::size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ(runs[i].status, 0)
            << commands[i].back() << ": " << runs[i].out << runs[i].err << "\n"
            << gw.Log();
    // runs[0] is the first phase's plain "status" run.
    EXPECT_NE(runs[0].out.find("input 1"), std::string::npos) << runs[0].out;
    EXPECT_EQ(pollFailures.load(), 0);
    // More than ten polls shows the raw clients really ran alongside the tool.
    EXPECT_GT(polls.load(), 10);
    EXPECT_NE(gw.Log().find("EDID upload by client"), std::string::npos);
    EXPECT_NE(gw.Log().find("firmware upgrade by client"), std::string::npos);

    // The route is in the switch and in the gateway's own reading.
    auto after = cli::test::RunTool(HMC_CLI_EXE, {"--host", host, "status"}, {}, 20000);
    EXPECT_NE(after.out.find("output B: "), std::string::npos);
    EXPECT_NE(after.out.find("from input 3"), std::string::npos) << after.out;
}

// The simulator is held through unique_ptr so a second one can replace it. The gateway is given
// the link path, and PlugLink later re-points that same link. "--reopen 0.2" sets how often the
// gateway retries the port.
TEST_F(GatewayRun, AnUnpluggedPortIsReopenedAndClientsStayConnected) {
    auto sim = std::make_unique<SimProcess>();
    StartSim(*sim);
    const std::string link = PlugLink(*sim);
    StartGateway({"--port", link, "--listen", "127.0.0.1:0", "--poll", "0.3", "--reopen", "0.2"});
    RawClient client(gw.PortOf("switch"));
    ASSERT_TRUE(client.Ok());
    SCmdFrame q, r;
    BuildBeepStatus(q);
    ASSERT_TRUE(client.Exchange(q, r, ANSWER_MS));

    // mark is the log length before the cable is pulled. Both later waits are given it, with the
    // aim that lines logged earlier, such as the first open, do not satisfy them.
    const std::size_t mark = gw.Log().size();
    ASSERT_EQ(sim->Terminate(5000), 0);  // the cable is pulled
    EXPECT_TRUE(gw.WaitForLog(" lost: ", 5000, mark)) << gw.Log();
    BuildInputStatus(q, INPUT_1);
    // The send itself succeeds because the client's TCP connection stays up. Only the answer is
    // missing.
    EXPECT_TRUE(client.Send(q));
    EXPECT_FALSE(client.Next(r, 500)) << "nobody answers while the switch is away";

    sim = std::make_unique<SimProcess>();  // and plugged back in
    // The new simulator reports input 1 as connected, so the answer below must carry CONNECTED.
    // This tells it apart from a stale reading.
    StartSim(*sim, {"--connected-inputs", "1"});
    PlugLink(*sim);
    EXPECT_TRUE(gw.WaitForLog(" open", 5000, mark)) << gw.Log();
    BuildInputStatus(q, INPUT_1);
    ASSERT_TRUE(client.Exchange(q, r, ANSWER_MS)) << gw.Log();
    EXPECT_TRUE(ReplyAnswers(q, r));
    EXPECT_EQ(r.P(2), CONNECTED);
}

// Two simulators on COM 232 and 233 are served by one gateway from a configuration file. Each gets
// its own link in the gateway's directory, since PlugLink always uses the single name
// "switch-port". Both sections listen on port 0, so the ports must come back positive and
// different.
TEST_F(GatewayRun, TwoSwitchesInOneGatewayAndAReloadAddingNone) {
    SimProcess simA, simB;
    StartSim(simA, {"--com", "232"});
    StartSim(simB, {"--com", "233"});
    const std::string linkA = gw.Dir() + "/a", linkB = gw.Dir() + "/b";
    std::filesystem::create_symlink(std::filesystem::read_symlink(simA.Field("pty")), linkA);
    std::filesystem::create_symlink(std::filesystem::read_symlink(simB.Field("pty")), linkB);
    const std::string conf = gw.Dir() + "/gateway.conf";
    // The stream is a temporary that is destroyed at the end of this statement. The file is
    // therefore complete and closed before the gateway reads it.
    std::ofstream(conf) << "[gateway]\nlog-level = info\n"
                        << "[hall]\nport = " << linkA << "\nlisten = 127.0.0.1:0\npoll = 1\n"
                        << "[stage]\nport = " << linkB << "\nlisten = 127.0.0.1:0\npoll = 1\n";
    StartGateway({"--config", conf});
    const int hall = gw.PortOf("hall"), stage = gw.PortOf("stage");
    ASSERT_GT(hall, 0);
    ASSERT_GT(stage, 0);
    ASSERT_NE(hall, stage);
    auto route = [](int port, const char* out, const char* in) {
        return cli::test::RunTool(HMC_CLI_EXE,
                                  {"--host", "127.0.0.1:" + std::to_string(port), "route", out, in},
                                  {}, 20000);
    };
    // The two switches route output A to different inputs, 2 and 4. Reading route status back
    // through each port then shows which switch answered.
    EXPECT_EQ(route(hall, "A", "2").status, 0);
    EXPECT_EQ(route(stage, "A", "4").status, 0);
    SCmdFrame q, r;
    BuildRouteStatus(q, OUTPUT_A);
    RawClient a(hall), b(stage);
    ASSERT_TRUE(a.Exchange(q, r, ANSWER_MS));
    EXPECT_EQ(r.P(2), 2) << "hall";
    ASSERT_TRUE(b.Exchange(q, r, ANSWER_MS));
    EXPECT_EQ(r.P(2), 4) << "stage";

    // SIGHUP with the file unchanged keeps both switches and their clients.
    const std::size_t mark = gw.Log().size();
    gw.Signal(SIGHUP);
    EXPECT_TRUE(gw.WaitForLog("configuration read again", 5000, mark)) << gw.Log();
    ASSERT_TRUE(a.Exchange(q, r, ANSWER_MS));
    // SIGTERM ends it cleanly.
    gw.Signal(SIGTERM);
    // A clean end means exit status 0 within 5 s, and the open client sees its connection closed
    // by the gateway.
    EXPECT_EQ(gw.Wait(5000), 0) << gw.Log();
    EXPECT_TRUE(a.ClosedByPeer(1000));
}

TEST_F(GatewayRun, DiscoveryAnswersTheSearchOnLoopbackAndIgnoresConfiguration) {
    SimProcess sim;
    StartSim(sim);
    // An address of its own inside 127/8, on the switch's port 8000; free UDP ports.
    const int searchFree = FreeUdpPort(), configFree = FreeUdpPort();
    StartGateway({"--port", PlugLink(sim), "--listen", "127.77.0.9:8000", "--mac",
                  "02:AA:BB:CC:DD:EE", "--discovery", "on", "--discovery-bind", "127.0.0.1",
                  "--search-port", std::to_string(searchFree), "--config-port",
                  std::to_string(configFree), "--log-level", "debug"});
    std::smatch m;
    const std::string log = gw.Log();
    ASSERT_TRUE(std::regex_search(log, m, std::regex("switcher search on UDP 127.0.0.1:([0-9]+)")))
        << log;
    const int searchPort = std::stoi(m[1]);

    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(searchPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::uint8_t request = 0x61;
    ASSERT_EQ(::sendto(s, &request, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);
    pollfd p{s, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 3000), 1) << gw.Log();
    std::uint8_t buf[1024];
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    ::close(s);
    // The reply is 50 bytes long. Byte 0 and byte 5 are the first and last bytes of the MAC given
    // with "--mac". Bytes 6 to 9 are 127, 77, 0, 9, the listen address.
    ASSERT_EQ(n, 50);
    EXPECT_EQ(buf[0], 0x02);
    EXPECT_EQ(buf[5], 0xEE);
    EXPECT_EQ(buf[6], 127);
    EXPECT_EQ(buf[7], 77);
    EXPECT_EQ(buf[8], 0);
    EXPECT_EQ(buf[9], 9);
    EXPECT_EQ(buf[18], 0x77);
    EXPECT_EQ(buf[19], 0x88);

    // A network configuration request for it is logged and not applied (no answer).
    std::vector<std::uint8_t> config(76, 0);
    const std::uint8_t mac[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    std::copy(mac, mac + 6, config.begin());
    const int c = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    to.sin_port = htons(static_cast<std::uint16_t>(configFree));
    ASSERT_EQ(
        ::sendto(c, config.data(), config.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        76);
    EXPECT_TRUE(gw.WaitForLog("network configuration request", 3000)) << gw.Log();
    pollfd pc{c, POLLIN, 0};
    // A poll that returns 0 after 300 ms means no datagram came back on this socket.
    EXPECT_EQ(::poll(&pc, 1, 300), 0) << "nothing answers a configuration request";
    ::close(c);
}

}  // namespace
}  // namespace hmc::gw::test

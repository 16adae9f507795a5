// One switch served in this process (the Qt event loop, as in the gateway) with the simulator
// process on a pseudo-terminal: the state cache follows commands, the poll and the line; the
// command API answers as the front ends will see it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <functional>

#include "GatewayProcess.h"
#include "SimProcess.h"
#include "gateway/CSwitchService.h"
#include "gateway/QtTimers.h"
#include "protocol/CommandCatalogue.h"

namespace hmc::gw::test {
namespace {

// The QCoreApplication is a function-local static, created once on first use and shared by all
// tests. argc and argv are static because Qt requires them to stay valid for the application's
// whole life.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "gateway_service_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until pred holds, at most ms.
bool RunUntil(const std::function<bool()>& pred, int ms) {
    App();
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        // Each round processes events for at most 20 ms. The deadline is checked only between
        // rounds, so a wait can overrun ms by about one round.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class Service : public ::testing::Test {
protected:
    // The simulator reports input 2 and output A as connected. The service is given the
    // pseudo-terminal's real path rather than a link, and polls every 500 ms. Every change set it
    // publishes is OR-ed into `heard`, so tests reset `heard` before the step they examine.
    void SetUp() override {
        App();
        std::string error;
        ASSERT_TRUE(sim.Start(HMC_SIM_EXE,
                              {"--com", "234", "--tcp-port", "auto", "--quiet",
                               "--connected-inputs", "2", "--connected-outputs", "A"},
                              10000, &error))
            << error;
        SSwitchConfig c;
        c.name = "hall";
        c.serialPort = std::filesystem::read_symlink(sim.Field("pty")).string();
        c.listenPort = 0;
        c.pollMs = 500;
        c.reopenMs = 200;
        service = std::make_unique<CSwitchService>(c, timers);
        ASSERT_TRUE(service->Start(&error)) << error;
        listener =
            service->Subscribe([this](const SSwitchState&, StateChanges what) { heard |= what; });
    }
    void TearDown() override {
        // The service is destroyed before the simulator is killed.
        service.reset();
        sim.Kill();
    }
    // Run submits one command and spins the event loop until its callback fires, for at most 15 s.
    // On timeout it returns a default SCommandResult after a failed expectation.
    SCommandResult Run(const SSwitchCommand& command) {
        std::optional<SCommandResult> r;
        service->Submit(command, [&](const SCommandResult& x) { r = x; });
        EXPECT_TRUE(RunUntil([&] { return r.has_value(); }, 15000));
        return r.value_or(SCommandResult{});
    }

    e2e::SimProcess sim;
    CQtTimers timers;
    std::unique_ptr<CSwitchService> service;
    int listener = 0;
    StateChanges heard = CHANGE_NONE;
};

TEST_F(Service, TheFirstPollFillsTheCache) {
    ASSERT_TRUE(RunUntil([&] { return service->PollsDone() >= 1; }, 10000));
    const SSwitchState& s = service->State();
    EXPECT_TRUE(s.online);
    EXPECT_EQ(s.VersionText(), "1.16");
    EXPECT_EQ(s.DeviceTypeText(), "HDMIマトリックス");
    // Input 2 and output A, as configured in SetUp, show up in sourceConnected[1] and
    // displayConnected[0].
    EXPECT_EQ(s.sourceConnected[1], true);
    EXPECT_EQ(s.sourceConnected[0], false);
    EXPECT_EQ(s.displayConnected[0], true);
    EXPECT_EQ(s.route[0], 1);
    EXPECT_EQ(s.arcOn[1], false);
    EXPECT_EQ(s.outputEnabled[0], true);
    EXPECT_TRUE(s.beepOn.has_value());
    EXPECT_FALSE(s.EdidText(4).empty());
    EXPECT_TRUE(heard & CHANGE_ONLINE);
    EXPECT_TRUE(heard & CHANGE_IDENTITY);
}

TEST_F(Service, CommandsAreConfirmedAndShowInTheCacheAtOnce) {
    ASSERT_TRUE(RunUntil([&] { return service->PollsDone() >= 1; }, 10000));
    heard = CHANGE_NONE;
    // Route(3, 2) sends input 3 to output B, so route[1] must read 3 as soon as the command is
    // confirmed, without waiting for a poll.
    const SCommandResult r = Run(SSwitchCommand::Route(3, 2));
    EXPECT_EQ(r.kind, ResultKind::Confirmed) << r.message;
    EXPECT_EQ(service->State().route[1], 3);
    EXPECT_TRUE(heard & CHANGE_ROUTING);

    EXPECT_EQ(Run(SSwitchCommand::Route(0, 2)).kind, ResultKind::BadRequest);
    EXPECT_EQ(Run(SSwitchCommand::CopyEdid(1, 2)).kind, ResultKind::Refused)
        << "no display on output B to copy from";

    std::vector<std::string> steps;
    std::optional<SSequenceResult> done;
    // ResetSequence runs as five steps, each reported by index, and all must be confirmed.
    // Afterwards output B is back on input 1 and output A's EDID is "EDID_AUTO".
    service->SubmitSequence(
        ResetSequence(),
        [&](std::size_t i, const SCommandResult& x) {
            steps.push_back(std::to_string(i) + ":" + ResultKindName(x.kind));
        },
        [&](const SSequenceResult& x) { done = x; });
    ASSERT_TRUE(RunUntil([&] { return done.has_value(); }, 20000));
    EXPECT_TRUE(done->Ok());
    EXPECT_EQ(steps, (std::vector<std::string>{"0:confirmed", "1:confirmed", "2:confirmed",
                                               "3:confirmed", "4:confirmed"}));
    EXPECT_EQ(service->State().route[1], 1);
    EXPECT_EQ(service->State().EdidText(1), "EDID_AUTO");
}

TEST_F(Service, AFrontPanelChangeShowsWithinThePollPeriod) {
    ASSERT_TRUE(RunUntil([&] { return service->PollsDone() >= 1; }, 10000));
    heard = CHANGE_NONE;
    // The switch changes without the gateway's doing: through the simulator's own TCP service.
    RawClient panel(std::stoi(sim.Field("tcp")));
    ASSERT_TRUE(panel.Ok());
    SCmdFrame f, r;
    BuildRouteSet(f, INPUT_4, OUTPUT_A);
    ASSERT_TRUE(panel.Exchange(f, r, 3000));
    // With a 500 ms poll, a change made behind the gateway's back must reach the cache within 3 s.
    // Only routing may be reported.
    ASSERT_TRUE(RunUntil([&] { return service->State().route[0] == 4; }, 3000));
    EXPECT_TRUE(heard & CHANGE_ROUTING);
    EXPECT_FALSE(heard & CHANGE_INPUTS) << "nothing else changed";
}

TEST_F(Service, OfflineWhenTheLineGoesAndCommandsSayOffline) {
    ASSERT_TRUE(RunUntil([&] { return service->PollsDone() >= 1; }, 10000));
    // Terminating the simulator removes the pseudo-terminal. The cache must go offline, and
    // commands must come back as Offline.
    ASSERT_EQ(sim.Terminate(5000), 0);
    ASSERT_TRUE(RunUntil([&] { return !service->State().online; }, 5000));
    EXPECT_EQ(Run(SSwitchCommand::Beep(true)).kind, ResultKind::Offline);
    // The configuration named the pseudo-terminal itself: it does not come back, and the
    // service keeps trying without a busy loop (the reopen timer).
    EXPECT_FALSE(RunUntil([&] { return service->State().online; }, 500));
}

}  // namespace
}  // namespace hmc::gw::test

// The MQTT front end against a real broker (Debian's mosquitto, started here on a free loopback
// port) and the simulator process on a pseudo-terminal: discovery and retained states as a
// subscriber sees them, commands that reach the simulator, front-panel changes published within
// the poll period, nothing published at rest, malformed commands that reach nothing, and the
// broker going away and coming back.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "BrokerRig.h"
#include "gateway/CMqttBridge.h"
#include "gateway/CSwitchService.h"
#include "gateway/GatewayLog.h"
#include "gateway/Presets.h"
#include "gateway/QtTimers.h"
#include "tests/support/QtCoreTestApplication.h"

namespace hmc::gw {
namespace {

using hmc::test::BrokerProcess;
using hmc::test::RunFor;
using hmc::test::SimControl;
using hmc::test::Subscriber;
using hmc::test::WaitFor;

// The gateway's poll period for every switch added by these tests; the waiting bounds below are
// derived from it.
constexpr int POLL_MS = 500;
// The poll period plus a full poll at the simulator's pace, with room for a loaded machine.
constexpr int WITHIN_POLL_MS = 4 * POLL_MS + 3000;

// Quiet unless asked for: the gateway's log at debug level with HMC_TEST_DEBUG.
const bool logLevelSet =
    (SetLogLevel(std::getenv("HMC_TEST_DEBUG") ? LOG_DEBUG : LOG_WARNING), true);

// Every test gets a fresh broker on a free port and a fresh simulator, so retained messages and
// switch state never carry over from one test to the next.
class MqttBroker : public ::testing::Test {
protected:
    // The simulator starts with inputs 1 and 2 connected, output A connected, route 1,2 and ARC on
    // B. The tests below read this back as output a on IN1, output b on IN2, output b ARC ON,
    // output a display ON and output b display OFF.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(broker.Start(&error)) << error;
        ASSERT_TRUE(sim.Start({"--connected-inputs", "1,2", "--connected-outputs", "A", "--route",
                               "1,2", "--arc", "B"},
                              &error))
            << error;
    }
    // The bridge is destroyed first because its switch provider hands out raw pointers into
    // services; then each service is stopped before it is freed.
    void TearDown() override {
        bridge.reset();
        for (auto& s : services) s->Stop();
        services.clear();
    }

    // A non-empty host points the switch at port 1 on that host. Every switch polls at POLL_MS and
    // reopens after 200 ms. A failed Start is recorded with EXPECT, so the test goes on and a
    // switch is still returned.
    CSwitchService& AddSwitch(const std::string& name, const std::string& serialPort,
                              const std::string& host = {}) {
        SSwitchConfig c;
        c.name = name;
        c.serialPort = serialPort;
        if (!host.empty()) {
            c.host = host;
            c.hostPort = 1;  // nothing listens there: the switch stays offline
        }
        c.listenPort = 0;
        c.pollMs = POLL_MS;
        c.reopenMs = 200;
        // Each service sits in its own heap object, so the reference returned below stays valid
        // when later push_back calls grow the vector.
        services.push_back(std::make_unique<CSwitchService>(c, timers));
        std::string error;
        EXPECT_TRUE(services.back()->Start(&error)) << error;
        return *services.back();
    }

    // The client id is fixed, so each bridge built from this config connects to the broker as the
    // same client.
    SMqttConfig Config() const {
        SMqttConfig m;
        m.host = "127.0.0.1";
        m.port = broker.Port();
        m.clientId = "gateway-under-test";
        return m;
    }

    // The provider lambda reads services each time it is called, so switches added or popped later
    // are seen, once the bridge is told through SwitchesChanged or is started again.
    void StartBridge(const SMqttConfig& m) {
        bridge = std::make_unique<CMqttBridge>([this] {
            std::vector<CSwitchService*> v;
            for (auto& s : services) v.push_back(s.get());
            return v;
        });
        std::string error;
        // ASSERT only ends this helper; callers that must stop on failure check the bridge's state
        // again.
        ASSERT_TRUE(bridge->Start(m, &error)) << error;
    }

    // The gateway with the simulator as switch "hall", connected and fully polled.
    void StartHall() {
        AddSwitch("hall", sim.PtyPath());
        StartBridge(Config());
        // Both waits allow 10 s, so when this returns the bridge is connected and the switch has
        // finished at least one full poll.
        ASSERT_TRUE(WaitFor([&] { return bridge->Client().Connected(); }, 10000));
        ASSERT_TRUE(WaitFor([&] { return services[0]->PollsDone() >= 1; }, 10000));
    }

    void Watch(Subscriber& s,
               const std::vector<std::string>& patterns = {"hdmi-matrix/#", "homeassistant/#"}) {
        std::string error;
        ASSERT_TRUE(s.Connect(broker.Port(), patterns, &error)) << error;
    }

    // Setting frames (not queries) the simulator read since `from`.
    std::vector<std::string> SettingsRead(std::size_t from) {
        std::vector<std::string> out;
        const auto frames = sim.FramesRead();
        for (std::size_t i = from; i < frames.size(); ++i) {
            const std::string code = frames[i].substr(6, 5);
            // Frames whose code starts with "01 " or is one of these three are counted as queries
            // and skipped; all other frames count as settings.
            if (code.rfind("01 ", 0) == 0 || code == "02 01" || code == "10 02" || code == "38 01")
                continue;
            out.push_back(frames[i]);
        }
        return out;
    }

    BrokerProcess broker;
    SimControl sim;
    CQtTimers timers;
    std::vector<std::unique_ptr<CSwitchService>> services;
    std::unique_ptr<CMqttBridge> bridge;
};

TEST_F(MqttBroker, DiscoveryAndRetainedStatesAsASubscriberSeesThem) {
    StartHall();
    // The half second lets the results of the first poll reach the broker before the late
    // subscriber connects.
    RunFor(500);  // what the first poll found is at the broker
    // A subscriber that comes later gets everything from the broker's retained store.
    Subscriber s;
    Watch(s);
    ASSERT_TRUE(s.WaitValue("hdmi-matrix/hall/firmware", "1.16"));
    // The homeassistant share of this count is checked below as 2 + 5 + 6 + 4 + 1 = 18 discovery
    // entities.
    ASSERT_TRUE(WaitFor([&] { return s.Latest().size() >= 18 + 16; }));
    const auto latest = s.Latest();
    const std::map<std::string, std::string> want = {
        {"hdmi-matrix/gateway/status", "online"},
        {"hdmi-matrix/hall/availability", "online"},
        {"hdmi-matrix/hall/model", "HDMIマトリックス"},
        {"hdmi-matrix/hall/firmware", "1.16"},
        {"hdmi-matrix/hall/beep", "ON"},
        {"hdmi-matrix/hall/output/a/route", "IN1"},
        {"hdmi-matrix/hall/output/b/route", "IN2"},
        {"hdmi-matrix/hall/output/a/arc", "OFF"},
        {"hdmi-matrix/hall/output/b/arc", "ON"},
        {"hdmi-matrix/hall/output/a/enable", "ON"},
        {"hdmi-matrix/hall/output/b/enable", "ON"},
        {"hdmi-matrix/hall/output/a/display", "ON"},
        {"hdmi-matrix/hall/output/b/display", "OFF"},
        {"hdmi-matrix/hall/input/1/source", "ON"},
        {"hdmi-matrix/hall/input/2/source", "ON"},
        {"hdmi-matrix/hall/input/3/source", "OFF"},
        {"hdmi-matrix/hall/input/4/source", "OFF"},
        {"hdmi-matrix/hall/input/1/edid", "EDID_AUTO"},
    };
    for (const auto& [topic, payload] : want) {
        auto it = latest.find(topic);
        ASSERT_NE(it, latest.end()) << topic;
        EXPECT_EQ(it->second, payload) << topic;
    }
    // Every retained state came as retained.
    for (const auto& m : s.Messages()) EXPECT_TRUE(m.retained) << m.topic;

    std::map<std::string, int> components;
    for (const auto& [topic, payload] : latest) {
        if (topic.rfind("homeassistant/", 0) != 0) continue;
        SCOPED_TRACE(topic);
        // "homeassistant/" is 14 characters, so the component is the next path segment:
        // "homeassistant/select/hdmi-matrix/annex_output_a/config" gives "select".
        const std::string component = topic.substr(14, topic.find('/', 14) - 14);
        ++components[component];
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
        // An empty object means the payload was not a JSON object, since fromJson returns an empty
        // document on a parse error.
        ASSERT_FALSE(o.isEmpty());
        EXPECT_EQ(o["device"].toObject()["sw_version"].toString(), "1.16");
        EXPECT_EQ(o["availability_mode"].toString(), "all");
        // The state topic it names holds a value at the broker (the reset button has none).
        if (o.contains("state_topic")) {
            const std::string st = o["state_topic"].toString().toStdString();
            EXPECT_TRUE(latest.count(st)) << st;
        }
    }
    EXPECT_EQ(
        components,
        (std::map<std::string, int>{
            {"select", 2}, {"switch", 5}, {"binary_sensor", 6}, {"sensor", 4}, {"button", 1}}));
}

// Besides the assertions, the test prints the time from publishing the command to the arrival of
// the new state.
TEST_F(MqttBroker, CommandRoutesTheSimulatorAndIsAnsweredByTheRetainedState) {
    StartHall();
    Subscriber s;
    Watch(s);
    ASSERT_TRUE(s.WaitValue("hdmi-matrix/hall/output/b/route", "IN2"));
    // The count before the commands is kept so the final check can show that the commands produced
    // new messages.
    const auto before = s.Count();
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.Publish("hdmi-matrix/hall/output/b/route/set", "IN3"));
    ASSERT_TRUE(s.WaitValue("hdmi-matrix/hall/output/b/route", "IN3"));
    // This stays at the clock's epoch if nothing matches. The loop keeps the last message that
    // carries the new value.
    std::chrono::steady_clock::time_point answered{};
    for (const auto& m : s.Messages())
        if (m.topic == "hdmi-matrix/hall/output/b/route" && m.payload == "IN3") answered = m.at;
    std::printf("[ figure ] command message to new retained state: %.1f ms\n",
                std::chrono::duration<double, std::milli>(answered - sent).count());
    // The simulator's own state is asked for, so the check does not rest on what the gateway
    // published.
    EXPECT_NE(sim.Command("state").find("route=1,3"), std::string::npos);

    // The result message names the outcome; the state message came retained.
    ASSERT_TRUE(WaitFor([&] {
        std::string r;
        return s.Last("hdmi-matrix/hall/result", &r) && r.find("confirmed") != std::string::npos;
    }));
    {
        // This subscriber connects after the new state was set, so the value can only come from
        // the broker's retained store, and the check below on its last message depends on that.
        Subscriber later;
        Watch(later, {"hdmi-matrix/hall/output/b/route"});
        ASSERT_TRUE(later.WaitValue("hdmi-matrix/hall/output/b/route", "IN3"));
        EXPECT_TRUE(later.Messages().back().retained);
    }

    // ARC, enable and beep the same way.
    const std::vector<std::tuple<std::string, std::string, std::string>> more = {
        {"output/a/arc", "ON", "arc=on,on"},
        {"output/b/enable", "OFF", "outputs=on,off"},
        {"beep", "OFF", "beep=off"},
    };
    // Each entry gives the command topic below the switch, the payload, and the text that must
    // then appear in the simulator's state line.
    for (const auto& [sub, payload, simState] : more) {
        ASSERT_TRUE(s.Publish("hdmi-matrix/hall/" + sub + "/set", payload));
        EXPECT_TRUE(s.WaitValue("hdmi-matrix/hall/" + sub, payload)) << sub;
        EXPECT_NE(sim.Command("state").find(simState), std::string::npos) << sub;
    }
    EXPECT_GT(s.Count(), before);
}

TEST_F(MqttBroker, FixedEdidAndResetReachTheSimulator) {
    StartHall();
    Subscriber s;
    Watch(s);
    // Input 2 must first show EDID_AUTO, so the later change to the fixed value can be told apart
    // from the initial state.
    ASSERT_TRUE(s.WaitValue("hdmi-matrix/hall/input/2/edid", "EDID_AUTO"));
    ASSERT_TRUE(s.Publish("hdmi-matrix/hall/input/2/edid/set", "4K2K60,HD Audio 7.1"));
    EXPECT_TRUE(s.WaitValue("hdmi-matrix/hall/input/2/edid", "4K2K60,HD Audio 7.1"));
    // On failure the simulator's whole state line is printed.
    EXPECT_NE(sim.Command("state").find("edid=12,0E,12,12"), std::string::npos)
        << sim.Command("state");

    // Output b is moved to IN4 first, so the reset has a visible change to undo: output b returns
    // to IN1 and its ARC, set ON at start-up, goes OFF.
    ASSERT_TRUE(s.Publish("hdmi-matrix/hall/output/b/route/set", "IN4"));
    ASSERT_TRUE(s.WaitValue("hdmi-matrix/hall/output/b/route", "IN4"));
    ASSERT_TRUE(s.Publish("hdmi-matrix/hall/reset/set", "PRESS"));
    EXPECT_TRUE(s.WaitValue("hdmi-matrix/hall/output/b/route", "IN1"));
    EXPECT_TRUE(s.WaitValue("hdmi-matrix/hall/output/b/arc", "OFF"));
    EXPECT_TRUE(WaitFor([&] {
        std::string r;
        // The result must name "reset" in quotes and be confirmed, so a leftover result from the
        // earlier route command does not satisfy the wait.
        return s.Last("hdmi-matrix/hall/result", &r) && r.find("\"reset\"") != std::string::npos &&
               r.find("confirmed") != std::string::npos;
    }));
    const std::string st = sim.Command("state");
    EXPECT_NE(st.find("route=1,1"), std::string::npos) << st;
    EXPECT_NE(st.find("arc=off,off"), std::string::npos) << st;
}

TEST_F(MqttBroker, FrontPanelChangeIsPublishedWithinThePollPeriod) {
    StartHall();
    Subscriber s;
    Watch(s);
    ASSERT_TRUE(s.WaitValue("hdmi-matrix/hall/output/a/route", "IN1"));
    // The change is made through the simulator's control channel, not through MQTT, so the gateway
    // can only learn of it from its own poll.
    ASSERT_EQ(sim.Command("route A 4"), "OK");
    ASSERT_EQ(sim.Command("source 3 on"), "OK");
    // The route and the input source are both bounded by WITHIN_POLL_MS, each counted from the
    // start of its own wait.
    EXPECT_TRUE(s.WaitValue("hdmi-matrix/hall/output/a/route", "IN4", WITHIN_POLL_MS));
    EXPECT_TRUE(s.WaitValue("hdmi-matrix/hall/input/3/source", "ON", WITHIN_POLL_MS));
}

TEST_F(MqttBroker, NothingIsPublishedAtRest) {
    StartHall();
    Subscriber s;
    Watch(s, {"hdmi-matrix/#"});
    // Only the gateway's own tree is watched here, so the count below is not disturbed by messages
    // under homeassistant/.
    ASSERT_TRUE(s.WaitValue("hdmi-matrix/hall/firmware", "1.16"));
    // This lets the initial burst settle before the counters are sampled.
    RunFor(300);
    const auto published = bridge->Published();
    const auto received = s.Count();
    const auto polls = services[0]->PollsDone();
    // The four extra polls are counted from the sample; the 20 s bound leaves room for a slow
    // simulator.
    ASSERT_TRUE(WaitFor([&] { return services[0]->PollsDone() >= polls + 4; }, 20000));
    const auto pollsRun = services[0]->PollsDone() - polls;
    std::printf("[ figure ] messages published over %llu polls at rest: %llu\n",
                static_cast<unsigned long long>(pollsRun),
                static_cast<unsigned long long>(bridge->Published() - published));
    // The bridge's own publish counter and the subscriber's count must both stay unchanged across
    // these polls.
    EXPECT_EQ(bridge->Published(), published);
    EXPECT_EQ(s.Count(), received);
}

// One malformed command for the table in the next test.
struct SBadMessage {
    std::string topic;  // below hdmi-matrix/
    std::string payload;
};

TEST_F(MqttBroker, MalformedCommandsReachNothing) {
    // The subscriber connects before the gateway, so it can leave a retained command at the broker
    // that is already there when the gateway subscribes.
    Subscriber s;
    Watch(s);
    // A command left retained at the broker is not run when the gateway connects.
    ASSERT_TRUE(s.Publish("hdmi-matrix/hall/output/a/route/set", "IN4", true));
    StartHall();
    ASSERT_TRUE(s.WaitValue("hdmi-matrix/hall/beep", "ON"));
    // Two poll periods pass, so a retained command that was acted on would have reached the
    // simulator before its state is sampled.
    RunFor(2 * POLL_MS);
    const std::string simBefore = sim.Command("state");
    // Only frames after this index count as caused by the table below.
    const std::size_t framesBefore = sim.FramesRead().size();
    const std::vector<SBadMessage> bad = {
        {"hall/output/a/route/set", "IN5"},
        {"hall/output/a/route/set", ""},
        {"hall/output/a/route/set", "{\"input\": 3}"},
        {"hall/output/a/route/set", std::string("IN\0"
                                                "2",
                                                4)},
        {"hall/output/c/route/set", "IN2"},
        {"hall/output/a/arc/set", "yes please"},
        {"hall/output/b/enable/set", "\xff\xfe"},
        {"hall/beep/set", std::string(1000, 'O')},
        {"hall/input/9/edid/set", "EDID_AUTO"},
        {"hall/input/1/edid/set", "COPY TX B"},
        {"hall/reset/set", "now"},
        {"hall/factory-reset/set", "PRESS"},
        {"hall/output/a/route/get", "IN2"},
        {"elsewhere/output/a/route/set", "IN2"},
        {"hall/preset/set", ""},
    };
    // Each publish is asserted, so every malformed message was accepted by the broker before the
    // good one is sent.
    for (const auto& b : bad) ASSERT_TRUE(s.Publish("hdmi-matrix/" + b.topic, b.payload));
    // A good command last: once it is answered, every earlier message has been handled.
    ASSERT_TRUE(s.Publish("hdmi-matrix/hall/beep/set", "OFF"));
    ASSERT_TRUE(s.WaitValue("hdmi-matrix/hall/beep", "OFF"));
    const auto settings = SettingsRead(framesBefore);
    std::string all;
    for (const auto& f : settings) all += f + "\n";
    // Exactly one setting frame is allowed, the one from the beep command; on failure all of them
    // are printed.
    ASSERT_EQ(settings.size(), 1u) << all;
    // The first 17 characters are the first six bytes in the three-characters-per-byte hex form.
    EXPECT_EQ(settings[0].substr(0, 17), "A5 5B 06 01 F0 00");
    std::string st = simBefore;
    // The expected state is the earlier state with only the beep changed; 7 is the length of
    // "beep=on".
    st.replace(st.find("beep=on"), 7, "beep=off");
    EXPECT_EQ(sim.Command("state"), st);
    EXPECT_NE(st.find("route=1,2"), std::string::npos) << st;
    std::string route;
    ASSERT_TRUE(s.Last("hdmi-matrix/hall/output/a/route", &route));
    // The command retained before start asked for IN4; IN1 shows it was never run.
    EXPECT_EQ(route, "IN1");
}

TEST_F(MqttBroker, AFloodOfCommandsIsBounded) {
    StartHall();
    Subscriber s;
    Watch(s);
    ASSERT_TRUE(s.WaitValue("hdmi-matrix/hall/output/a/route", "IN1"));
    // With this fault in place the commands pile up faster than the simulator answers them.
    ASSERT_EQ(sim.Command("fault all=late:200"), "OK");
    const std::size_t framesBefore = sim.FramesRead().size();
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(s.Publish("hdmi-matrix/hall/output/a/route/set", i % 2 ? "IN2" : "IN3"));
    // The ones taken run out; the rest were dropped.
    RunFor(2000);
    // The fault is cleared before waiting on the arbiter's queue, so the commands that were
    // accepted can finish.
    ASSERT_EQ(sim.Command("faults clear"), "OK");
    ASSERT_TRUE(WaitFor([&] { return services[0]->Arbiter().QueueLength() == 0; }, 20000));
    // This lets the last frames reach the simulator before they are counted.
    RunFor(500);
    const auto settings = SettingsRead(framesBefore);
    EXPECT_GE(settings.size(), 1u);
    // At least one command and at most MAX_PENDING_COMMANDS of the hundred reached the simulator
    // as setting frames.
    EXPECT_LE(settings.size(), static_cast<std::size_t>(CMqttBridge::MAX_PENDING_COMMANDS));
    // And the gateway takes commands again.
    ASSERT_TRUE(s.Publish("hdmi-matrix/hall/output/a/route/set", "IN4"));
    EXPECT_TRUE(s.WaitValue("hdmi-matrix/hall/output/a/route", "IN4", 10000));
}

TEST_F(MqttBroker, OfflineSwitchLeavesTheStateAsItWas) {
    StartHall();
    Subscriber s;
    Watch(s);
    ASSERT_TRUE(s.WaitValue("hdmi-matrix/hall/output/a/route", "IN1"));
    // The simulator is made silent, and the gateway must mark the switch offline before the
    // command is sent.
    ASSERT_EQ(sim.Command("fault all=silent"), "OK");
    ASSERT_TRUE(s.WaitValue("hdmi-matrix/hall/availability", "offline", 20000));
    const auto before = s.Count();
    ASSERT_TRUE(s.Publish("hdmi-matrix/hall/output/a/route/set", "IN2"));
    // The result is accepted if it names either outcome, offline or timeout, within 15 s.
    ASSERT_TRUE(WaitFor(
        [&] {
            std::string r;
            return s.Last("hdmi-matrix/hall/result", &r) &&
                   (r.find("offline") != std::string::npos ||
                    r.find("timeout") != std::string::npos);
        },
        15000));
    // Answered with the unchanged state, published again.
    bool republished = false;
    const auto msgs = s.Messages();
    // Message indices match counts, so this scans only what arrived after the command.
    for (std::size_t i = before; i < msgs.size(); ++i)
        if (msgs[i].topic == "hdmi-matrix/hall/output/a/route") {
            republished = true;
            EXPECT_EQ(msgs[i].payload, "IN1");
        }
    EXPECT_TRUE(republished);
    ASSERT_EQ(sim.Command("faults clear"), "OK");
    // After the fault is cleared the switch must come back online within 20 s.
    EXPECT_TRUE(s.WaitValue("hdmi-matrix/hall/availability", "online", 20000));
}

TEST_F(MqttBroker, PresetRecalledByName) {
    // The preset file lives in its own temporary folder, so it is removed at the end of this test.
    QTemporaryDir dir;
    CPresetStore store(dir.filePath("presets.json").toStdString());
    std::string error;
    ASSERT_TRUE(store.Load(&error)) << error;
    SPreset p;
    p.name = "会議";
    p.route = {3, 4};
    p.arc = {true, false};
    // The preset maps output a to IN3 and output b to IN4, with ARC on for a and off for b.
    ASSERT_EQ(store.Save("hall", p, &error), CPresetStore::Result::Ok) << error;

    AddSwitch("hall", sim.PtyPath());
    bridge = std::make_unique<CMqttBridge>([this] {
        std::vector<CSwitchService*> v;
        for (auto& s : services) v.push_back(s.get());
        return v;
    });
    // Preset recall is set before Start, the same way it would be for the gateway program.
    bridge->SetPresetRecall(PresetRecallFrom(store));
    ASSERT_TRUE(bridge->Start(Config(), &error)) << error;
    Subscriber s;
    Watch(s);
    ASSERT_TRUE(s.WaitValue("hdmi-matrix/hall/output/a/route", "IN1", 10000));

    const std::size_t framesBefore = sim.FramesRead().size();
    // An unknown preset name must give a bad-request result and no setting frame at the simulator.
    ASSERT_TRUE(s.Publish("hdmi-matrix/hall/preset/set", "no such preset"));
    ASSERT_TRUE(WaitFor([&] {
        std::string r;
        return s.Last("hdmi-matrix/hall/result", &r) && r.find("bad-request") != std::string::npos;
    }));
    EXPECT_TRUE(SettingsRead(framesBefore).empty());

    ASSERT_TRUE(s.Publish("hdmi-matrix/hall/preset/set", "会議"));
    // The route and ARC waits check the preset's values as the subscriber sees them; the
    // simulator's state is checked below.
    EXPECT_TRUE(s.WaitValue("hdmi-matrix/hall/output/a/route", "IN3"));
    EXPECT_TRUE(s.WaitValue("hdmi-matrix/hall/output/b/route", "IN4"));
    EXPECT_TRUE(s.WaitValue("hdmi-matrix/hall/output/a/arc", "ON"));
    EXPECT_TRUE(WaitFor([&] {
        std::string r;
        return s.Last("hdmi-matrix/hall/result", &r) && r.find("confirmed") != std::string::npos;
    }));
    const std::string st = sim.Command("state");
    EXPECT_NE(st.find("route=3,4"), std::string::npos) << st;
    EXPECT_NE(st.find("arc=on,off"), std::string::npos) << st;
}

TEST_F(MqttBroker, BrokerStoppedAndStartedAgain) {
    StartHall();
    {
        Subscriber s;
        Watch(s);
        ASSERT_TRUE(s.WaitValue("hdmi-matrix/hall/output/a/route", "IN1"));
    }
    // The connection count tells that a new connection was made after the broker restart, even if
    // the client's connected flag was already true when the count is read.
    const auto connections = bridge->Client().Connections();
    broker.Stop();
    ASSERT_TRUE(WaitFor([&] { return !bridge->Client().Connected(); }, 10000));
    // The gateway goes on serving the switch meanwhile, and a change happens.
    ASSERT_EQ(sim.Command("route A 3"), "OK");
    // The first output's new route reaches the switch service while the bridge has no broker, so
    // it has to be published after the bridge reconnects.
    ASSERT_TRUE(WaitFor([&] { return services[0]->State().route[0] == 3; }, WITHIN_POLL_MS));
    std::string error;
    ASSERT_TRUE(broker.Start(&error)) << error;  // same port, nothing retained
    ASSERT_TRUE(WaitFor([&] { return bridge->Client().Connections() > connections; }, 20000));
    Subscriber s;
    Watch(s);
    // The restarted broker holds nothing retained, so every value seen here was published again
    // after the bridge reconnected.
    EXPECT_TRUE(s.WaitValue("hdmi-matrix/gateway/status", "online"));
    EXPECT_TRUE(s.WaitValue("hdmi-matrix/hall/output/a/route", "IN3"));
    EXPECT_TRUE(s.WaitValue("hdmi-matrix/hall/firmware", "1.16"));
    // The restarted broker must again hold at least as many topics as in the first discovery test.
    EXPECT_TRUE(WaitFor([&] { return s.Latest().size() >= 18 + 16; }));
    // And commands work again.
    ASSERT_TRUE(s.Publish("hdmi-matrix/hall/output/a/route/set", "IN2"));
    EXPECT_TRUE(s.WaitValue("hdmi-matrix/hall/output/a/route", "IN2"));
}

TEST_F(MqttBroker, GatewayStopMarksItOfflineAndRemovedSwitchesAreCleared) {
    AddSwitch("hall", sim.PtyPath());
    // This switch has no serial port and its host port has no listener, so it exists only to be
    // offline and then removed.
    AddSwitch("annex", "", "127.0.0.1");
    StartBridge(Config());
    ASSERT_TRUE(WaitFor([&] { return bridge->Client().Connected(); }, 10000));
    Subscriber s;
    Watch(s);
    const std::string annexSelect = "homeassistant/select/hdmi-matrix/annex_output_a/config";
    // A non-empty payload is needed, since an empty one on a config topic is a deletion.
    ASSERT_TRUE(WaitFor([&] {
        std::string p;
        return s.Last(annexSelect, &p) && !p.empty();
    }));
    EXPECT_TRUE(s.WaitValue("hdmi-matrix/annex/availability", "offline"));

    // A reload drops "annex": its entities and states are emptied at the broker.
    services[1]->Stop();
    services.pop_back();
    bridge->SwitchesChanged();
    // Empty payloads mean the entity's config and its availability are cleared from the broker's
    // retained store.
    EXPECT_TRUE(s.WaitValue(annexSelect, ""));
    EXPECT_TRUE(s.WaitValue("hdmi-matrix/annex/availability", ""));

    // A switch removed while the gateway was down goes at the next start.
    bridge.reset();  // says goodbye: the gateway is offline
    {
        Subscriber late;
        Watch(late, {"hdmi-matrix/gateway/status"});
        // This subscriber connects after the bridge is destroyed, so "offline" comes from the
        // retained store.
        EXPECT_TRUE(late.WaitValue("hdmi-matrix/gateway/status", "offline"));
    }
    AddSwitch("attic", "", "127.0.0.1");
    StartBridge(Config());
    const std::string atticSelect = "homeassistant/select/hdmi-matrix/attic_output_a/config";
    ASSERT_TRUE(WaitFor([&] {
        std::string p;
        return s.Last(atticSelect, &p) && !p.empty();
    }));
    bridge.reset();
    // "attic" is now services[1], since "annex" was popped earlier.
    services[1]->Stop();
    services.pop_back();
    StartBridge(Config());
    // The new bridge was never told about "attic", yet its config must be emptied at the broker
    // after this start.
    EXPECT_TRUE(s.WaitValue(atticSelect, "", 10000));
    EXPECT_TRUE(s.WaitValue("hdmi-matrix/gateway/status", "online"));
    // The hall's entities stay.
    Subscriber fresh;
    Watch(fresh);
    RunFor(500);
    const auto latest = fresh.Latest();
    int hall = 0, others = 0;
    for (const auto& [topic, payload] : latest) {
        // An empty payload is a deletion still on its way.
        if (topic.rfind("homeassistant/", 0) != 0 || payload.empty()) continue;
        if (topic.find("/hall_") != std::string::npos) {
            ++hall;
        } else {
            ++others;
            ADD_FAILURE() << "left at the broker: " << topic << " = " << payload;
        }
    }
    // 18 is the same entity total as the component counts in the first test.
    EXPECT_EQ(hall, 18);
    EXPECT_EQ(others, 0);
}

TEST_F(MqttBroker, NewBaseTopicOnReloadLeavesNothingUnderTheOld) {
    StartHall();
    {
        Subscriber s;
        Watch(s);
        ASSERT_TRUE(s.WaitValue("hdmi-matrix/hall/firmware", "1.16"));
    }
    SMqttConfig m = Config();
    m.baseTopic = "av";
    std::string error;
    // The bridge is switched to the new base topic while it runs; the wait below needs it
    // connected again.
    ASSERT_TRUE(bridge->Reconfigure(m, &error)) << error;
    ASSERT_TRUE(WaitFor([&] { return bridge->Client().Connected(); }, 10000));
    Subscriber s;
    // "#" covers every topic, so anything left under the old base topic would show here.
    Watch(s, {"#"});
    EXPECT_TRUE(s.WaitValue("av/hall/output/a/route", "IN1"));
    EXPECT_TRUE(WaitFor([&] {
        std::string p;
        return s.Last("homeassistant/select/av/hall_output_a/config", &p) && !p.empty();
    }));
    RunFor(300);
    for (const auto& [topic, payload] : s.Latest()) {
        // Empty payloads are deletions of old topics and are not counted as left over.
        if (payload.empty()) continue;
        EXPECT_EQ(topic.find("hdmi-matrix"), std::string::npos) << topic << " = " << payload;
        EXPECT_TRUE(topic.rfind("av/", 0) == 0 || topic.rfind("homeassistant/", 0) == 0) << topic;
    }
}

TEST_F(MqttBroker, BrokerLoginWithAPasswordFile) {
    // A broker that wants a user and password.
    broker.Stop();
    const std::string dir = broker.Dir();
    const std::string users = dir + "/users";
    // mosquitto_passwd creates the file with user gw; the password contains a space, hence the
    // single quotes.
    ASSERT_EQ(
        std::system(
            ("mosquitto_passwd -b -c " + users + " gw 's3cret pass' >/dev/null 2>&1").c_str()),
        0);
    ::chmod(users.c_str(), 0644);  // the broker runs as us and reads it
    std::string error;
    // The extra lines are added to the broker's configuration, so it refuses anonymous clients and
    // reads the file just made.
    ASSERT_TRUE(broker.Start(&error, "allow_anonymous false\npassword_file " + users + "\n"))
        << error;
    const std::string pwFile = dir + "/gw-password";
    FILE* f = std::fopen(pwFile.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("s3cret pass\n", f);
    std::fclose(f);
    ::chmod(pwFile.c_str(), 0600);

    AddSwitch("hall", sim.PtyPath());
    SMqttConfig m = Config();
    m.user = "gw";
    m.passwordFile = pwFile;
    StartBridge(m);
    EXPECT_TRUE(WaitFor([&] { return bridge->Client().Connected(); }, 10000));
    bridge.reset();

    // A password file others may read is refused before anything is sent.
    ::chmod(pwFile.c_str(), 0644);
    // An empty switch list is enough, since Start must fail before anything is sent to the broker.
    bridge = std::make_unique<CMqttBridge>([] { return std::vector<CSwitchService*>{}; });
    EXPECT_FALSE(bridge->Start(m, &error));
    EXPECT_NE(error.find("group or others"), std::string::npos) << error;

    // A wrong password: refused by the broker, tried again later, never connected.
    ::chmod(pwFile.c_str(), 0600);
    f = std::fopen(pwFile.c_str(), "w");
    std::fputs("wrong\n", f);
    std::fclose(f);
    StartBridge(m);
    RunFor(1500);
    EXPECT_FALSE(bridge->Client().Connected());
    // A backoff above zero shows a reconnect is scheduled after the refusal.
    EXPECT_GT(bridge->Client().BackoffMs(), 0);
}

// The gateway program itself: a broker named on its command line; a clean stop says it is
// offline, and when it dies without a goodbye the broker publishes its last will.
TEST_F(MqttBroker, GatewayProgramLastWillAndCleanStop) {
    // The program is killed in the first pass and stopped with SIGTERM in the second, each against
    // the same broker.
    for (const bool kill : {true, false}) {
        SCOPED_TRACE(kill ? "killed" : "SIGTERM");
        Subscriber s;
        Watch(s, {"hdmi-matrix/#"});
        RunFor(200);  // what an earlier run left retained has come
        // A retained message with an empty payload deletes it at the broker, so the "online"
        // waited for below comes from this run, not from an earlier pass.
        s.Publish("hdmi-matrix/hall/availability", "", true);
        ASSERT_TRUE(s.WaitValue("hdmi-matrix/hall/availability", ""));
        QProcess gw;
        gw.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The gateway program gets the simulator's port, the broker's address and its own client
        // id, which differs from the fixture's.
        gw.start(HMC_GATEWAY_EXE,
                 {"--port", QString::fromStdString(sim.PtyPath()), "--name", "hall", "--listen",
                  "127.0.0.1:0", "--poll", "0.5", "--mqtt",
                  QString::fromStdString("127.0.0.1:" + std::to_string(broker.Port())),
                  "--mqtt-client-id", "gateway-program", "--log-level", "notice"});
        ASSERT_TRUE(gw.waitForStarted(5000));
        ASSERT_TRUE(s.WaitValue("hdmi-matrix/gateway/status", "online", 10000));
        ASSERT_TRUE(s.WaitValue("hdmi-matrix/hall/availability", "online", 10000));
        if (kill) {
            gw.kill();  // SIGKILL to its pid: no goodbye
        } else {
            gw.terminate();
        }
        ASSERT_TRUE(gw.waitForFinished(10000));
        // After a kill this "offline" can only come from the broker publishing the last will;
        // after SIGTERM it comes from the program itself.
        EXPECT_TRUE(s.WaitValue("hdmi-matrix/gateway/status", "offline", 10000));
        if (!kill) {
            EXPECT_EQ(gw.exitCode(), 0);
            // Only the clean stop also marks the switch offline; after a kill this test checks
            // only the gateway status.
            EXPECT_TRUE(s.WaitValue("hdmi-matrix/hall/availability", "offline"));
        }
    }
}

}  // namespace
}  // namespace hmc::gw

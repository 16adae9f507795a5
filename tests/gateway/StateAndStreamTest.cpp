// The state cache's update rules, the client stream cutter and the configuration, as tables.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <fstream>

#include "gateway/ClientStream.h"
#include "gateway/GatewayConfig.h"
#include "gateway/SwitchState.h"
#include "protocol/CommandCatalogue.h"

namespace hmc::gw {
namespace {

// F builds a frame from the two command bytes, at indexes 2 and 3, and the parameters from P(0)
// on, then completes the checksum. For example, F(2, 1, {2, 0, 4}) sets command bytes 2 and 1 and
// parameters P(0) = 2, P(1) = 0, P(2) = 4.
SCmdFrame F(std::uint8_t c1, std::uint8_t c2, std::initializer_list<std::uint8_t> p) {
    SCmdFrame f;
    f.bytes[2] = c1;
    f.bytes[3] = c2;
    int i = 0;
    for (auto v : p) f.SetP(i++, v);
    f.CompleteChecksum();
    return f;
}

// --- State cache -------------------------------------------------------------------------------

struct SStateCase {
    const char* name;
    SCmdFrame command;
    SCmdFrame reply;
    StateChanges expected;
    std::function<bool(const SSwitchState&)> check;
};

class StateRules : public ::testing::TestWithParam<SStateCase> {};

// Change sets are compared through StateChangeNames so that a failure prints names rather than
// bits. Each case starts from a fresh SSwitchState.
TEST_P(StateRules, Apply) {
    const auto& c = GetParam();
    SSwitchState s;
    EXPECT_EQ(StateChangeNames(ApplyExchange(c.command, c.reply, s)), StateChangeNames(c.expected));
    EXPECT_TRUE(c.check(s));
    // The same exchange again changes nothing.
    EXPECT_EQ(ApplyExchange(c.command, c.reply, s), CHANGE_NONE);
}

// Ports are 1-based in the frames and 0-based in the state arrays. Input 3 lands in
// sourceConnected[2], and output 2 in route[1]. In input and output status replies, P(2) = 0 means
// connected and any non-zero value, such as 5, means not. In the route cases, the input comes from
// reply P(2) for status queries and from command P(0) for sets, but only when the reply's P(0) is
// 0. Values out of range, like route 9 or ARC 0x33, leave the state unchanged.
INSTANTIATE_TEST_SUITE_P(
    Exchanges, StateRules,
    ::testing::Values(
        SStateCase{"InputConnected", F(1, 4, {3}), F(1, 4, {3, 0, 0}), CHANGE_INPUTS,
                   [](const SSwitchState& s) { return s.sourceConnected[2] == true; }},
        SStateCase{"InputNotConnectedAnyNonZero", F(1, 4, {1}), F(1, 4, {1, 0, 5}), CHANGE_INPUTS,
                   [](const SSwitchState& s) { return s.sourceConnected[0] == false; }},
        SStateCase{"OutputConnected", F(1, 5, {2}), F(1, 5, {2, 0, 0}), CHANGE_OUTPUTS,
                   [](const SSwitchState& s) { return s.displayConnected[1] == true; }},
        SStateCase{"Route", F(2, 1, {2}), F(2, 1, {2, 0, 4}), CHANGE_ROUTING,
                   [](const SSwitchState& s) { return s.route[1] == 4; }},
        SStateCase{"RouteOutOfRangeIgnored", F(2, 1, {2}), F(2, 1, {2, 0, 9}), CHANGE_NONE,
                   [](const SSwitchState& s) { return !s.route[1]; }},
        SStateCase{"ArcOn", F(0x10, 2, {0, 0, 1}), F(0x10, 2, {0x0F, 0, 1}), CHANGE_ARC,
                   [](const SSwitchState& s) { return s.arcOn[0] == true; }},
        SStateCase{"ArcOddValueIgnored", F(0x10, 2, {0, 0, 1}), F(0x10, 2, {0x33, 0, 1}),
                   CHANGE_NONE, [](const SSwitchState& s) { return !s.arcOn[0]; }},
        SStateCase{"EnableStatus", F(0x38, 1, {}), F(0x38, 1, {0, 0, 0, 1}), CHANGE_ENABLE,
                   [](const SSwitchState& s) {
                       // This reply sets P(3) to 1. The check requires output A enabled and output
                       // B not.
                       return s.outputEnabled[0] == true && s.outputEnabled[1] == false;
                   }},
        SStateCase{"BeepStatus", F(1, 0x0B, {}), F(1, 0x0B, {0, 0, 0}), CHANGE_BEEP,
                   [](const SSwitchState& s) { return s.beepOn == true; }},
        SStateCase{"EdidStatusCopyB", F(1, 0x0C, {2}), F(1, 0x0C, {2, 0, 0x10}), CHANGE_EDID,
                   [](const SSwitchState& s) { return s.EdidText(2) == "COPY TX B"; }},
        SStateCase{"Version", F(1, 3, {0, 0, 0, 0, 0, 0, 0xCC}), F(1, 3, {1, 0, 16, 0, 0, 0, 0xCC}),
                   CHANGE_IDENTITY,
                   [](const SSwitchState& s) { return s.VersionText() == "1.16"; }},
        SStateCase{"RouteSetAcknowledged", F(2, 3, {3, 0, 2}), F(2, 3, {0, 0, 2}), CHANGE_ROUTING,
                   [](const SSwitchState& s) { return s.route[1] == 3; }},
        SStateCase{"RouteSetRefused", F(2, 3, {3, 0, 2}), F(2, 3, {1, 0, 2}), CHANGE_NONE,
                   [](const SSwitchState& s) { return !s.route[1]; }},
        SStateCase{"ArcSetOff", F(0x10, 1, {0xF0, 0, 2, 0, 0, 0, 0xF0}),
                   F(0x10, 1, {0, 0, 2, 0, 0, 0, 0xF0}), CHANGE_ARC,
                   [](const SSwitchState& s) { return s.arcOn[1] == false; }},
        SStateCase{"OutputDisableB", F(0x36, 0xF0, {0, 0, 0, 1}), F(0x36, 0xF0, {0}), CHANGE_ENABLE,
                   [](const SSwitchState& s) { return s.outputEnabled[1] == false; }},
        SStateCase{"BeepSetOn", F(6, 1, {0x0F, 0, 0xDD}), F(6, 1, {0, 0, 0xDD}), CHANGE_BEEP,
                   [](const SSwitchState& s) { return s.beepOn == true; }},
        SStateCase{"FixedEdidAutoAll", F(3, 1, {0x12, 0xF0}), F(3, 1, {0}), CHANGE_EDID,
                   [](const SSwitchState& s) { return s.EdidText(4) == "EDID_AUTO"; }},
        SStateCase{"FixedEdidOne", F(3, 2, {0x09, 0xF0, 3}), F(3, 2, {0, 0, 3}), CHANGE_EDID,
                   [](const SSwitchState& s) {
                       // Only output 3 is named (P(2) = 3). The check also requires that output
                       // 1's EDID stays unreported.
                       return s.EdidText(3) == "3D,HD Audio 7.1" && !s.edidReported[0];
                   }},
        SStateCase{"CopyEdidFromA", F(3, 4, {1, 0, 2}), F(3, 4, {0, 0, 2}), CHANGE_EDID,
                   [](const SSwitchState& s) { return s.EdidText(2) == "COPY TX A"; }}),
    [](const auto& info) { return std::string(info.param.name); });

// The listener unsubscribes itself from inside its own second call, which must be allowed. The
// repeated SetOnline(true) changes nothing, so nobody is called. The route reply is heard as
// "routing", and SetOnline(false) comes after the unsubscribe. So exactly two entries are heard,
// each tagged "+" because the switch was online at the time.
TEST(StateCache, ListenersHearChangesOnlyAndMayLeave) {
    CSwitchStateCache cache;
    std::vector<std::string> heard;
    int id = 0;
    id = cache.Subscribe([&](const SSwitchState& s, StateChanges c) {
        heard.push_back(StateChangeNames(c) + (s.online ? "+" : "-"));
        if (heard.size() == 2) cache.Unsubscribe(id);
    });
    cache.SetOnline(true);
    cache.SetOnline(true);
    cache.ApplyExchange(F(2, 1, {1}), F(2, 1, {1, 0, 3}));
    cache.SetOnline(false);
    EXPECT_EQ(heard, (std::vector<std::string>{"online+", "routing+"}));
}

// --- Client stream -----------------------------------------------------------------------------

struct SStreamCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int frames;
    int blocks;
    bool ok;
};

std::vector<std::uint8_t> Bytes(const SCmdFrame& f) { return {f.bytes.begin(), f.bytes.end()}; }
std::vector<std::uint8_t> Cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// Step2 is the frame that the stream's predicate, in the test below, recognises as announcing a
// data block.
SCmdFrame Step2() {
    SCmdFrame f;
    BuildUploadEdidStep2(f);
    f.CompleteChecksum();
    return f;
}

class Stream : public ::testing::TestWithParam<SStreamCase> {};

// Every split point from 0 to the full length is tried, so an empty first or second feed is
// covered too. The second feed happens only if the first succeeded. The third constructor argument
// tells the stream which frames are followed by a data block: EDID upload frames whose P(0) is
// EDID_UPLOAD_BLOCK.
TEST_P(Stream, CutAtEveryBoundary) {
    const auto& c = GetParam();
    // The same bytes give the same result whether they come at once or split anywhere.
    for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
        int frames = 0, blocks = 0;
        CClientStream s([&](const SCmdFrame&) { ++frames; }, [&](const SDataBlock&) { ++blocks; },
                        [](const SCmdFrame& f) {
                            return HasCode(f, CMD_UPLOAD_EDID) && f.P(0) == EDID_UPLOAD_BLOCK;
                        });
        bool ok = s.Feed(c.bytes.data(), split);
        if (ok) ok = s.Feed(c.bytes.data() + split, c.bytes.size() - split);
        EXPECT_EQ(ok, c.ok) << "split at " << split;
        if (c.ok) {
            EXPECT_EQ(frames, c.frames) << "split at " << split;
            EXPECT_EQ(blocks, c.blocks) << "split at " << split;
        }
    }
}

// In BlockAfterItsAnnouncement, the 257 bytes after Step2 are taken as one block, and the final
// frame still counts, giving 2 frames and 1 block. Three noise bytes before a good frame are
// tolerated. Six frames with byte 12 flipped make the stream fail, as does HTTP text.
INSTANTIATE_TEST_SUITE_P(
    Cases, Stream,
    ::testing::Values(
        SStreamCase{"TwoFrames", Cat({Bytes(F(1, 4, {1})), Bytes(F(1, 4, {2}))}), 2, 0, true},
        SStreamCase{"BlockAfterItsAnnouncement",
                    Cat({Bytes(Step2()), std::vector<std::uint8_t>(257, 0xA5), Bytes(F(1, 4, {1}))}),
                    2, 1, true},
        SStreamCase{"ALittleNoiseIsTolerated",
                    Cat({std::vector<std::uint8_t>{0, 0xFF, 0x5B}, Bytes(F(1, 4, {1}))}), 1, 0,
                    true},
        SStreamCase{"BadChecksumsSpendTheBudget",
                    [] {
                        std::vector<std::uint8_t> v;
                        for (int i = 0; i < 6; ++i) {
                            auto f = Bytes(F(1, 4, {1}));
                            f[12] ^= 1;
                            v.insert(v.end(), f.begin(), f.end());
                        }
                        return v;
                    }(),
                    0, 0, false},
        SStreamCase{"TextIsGarbage",
                    std::vector<std::uint8_t>(std::string_view("GET / HTTP/1.1\r\nHost: x\r\n\r\n"
                                                               "more more more more more more "
                                                               "more more more more more")
                                                  .begin(),
                                              std::string_view("GET / HTTP/1.1\r\nHost: x\r\n\r\n"
                                                               "more more more more more more "
                                                               "more more more more more")
                                                  .end()),
                    0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Configuration -----------------------------------------------------------------------------

struct SArgsCase {
    const char* name;
    std::vector<const char*> args;
    bool ok;
    const char* errorPart;
};

class Args : public ::testing::TestWithParam<SArgsCase> {};

// A program name is put in front as argv[0]. A failing case must also mention errorPart in its
// error message.
TEST_P(Args, Parse) {
    const auto& c = GetParam();
    std::vector<const char*> argv{"hdmi-matrix-gateway"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string error;
    auto cfg = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &error);
    EXPECT_EQ(cfg.has_value(), c.ok) << error;
    if (!c.ok) {
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
}

// A switch is needed, given either by "--port" or by "--host", but not both. "--config" excludes
// "--port" and must name a readable file.
INSTANTIATE_TEST_SUITE_P(
    Cases, Args,
    ::testing::Values(
        SArgsCase{"SerialDefaults", {"--port", "COM3"}, true, ""},
        SArgsCase{"HostWithPort", {"--host", "192.0.2.5:8001"}, true, ""},
        SArgsCase{"NoSwitch", {}, false, "no switch"},
        SArgsCase{"PortAndHost", {"--port", "COM3", "--host", "192.0.2.5"}, false, "either"},
        SArgsCase{"BadListen", {"--port", "COM3", "--listen", "nowhere:80"}, false, "--listen"},
        SArgsCase{"BadAllow", {"--port", "COM3", "--allow", "10.0.0.0/99"}, false, "allow"},
        SArgsCase{"BadPoll", {"--port", "COM3", "--poll", "soon"}, false, "--poll"},
        SArgsCase{"UnknownOption", {"--port", "COM3", "--frobnicate"}, false, "unknown"},
        SArgsCase{
            "ConfigAndPort", {"--config", "/nonexistent", "--port", "COM3"}, false, "--config"},
        SArgsCase{"MissingConfig", {"--config", "/nonexistent/gw.conf"}, false, "cannot read"}),
    [](const auto& info) { return std::string(info.param.name); });

// With only "--port", the switch listens on loopback port 8000 and discovery stays off. The MAC's
// first byte must have the low two bits 10: locally administered and unicast.
TEST(Config, DefaultsAreLoopbackOnlyWithoutDiscovery) {
    const char* argv[] = {"gw", "--port", "COM3"};
    std::string error;
    auto c = ParseCommandLine(3, argv, &error);
    ASSERT_TRUE(c) << error;
    ASSERT_EQ(c->switches.size(), 1u);
    EXPECT_TRUE(c->switches[0].listenAddress.isLoopback());
    EXPECT_EQ(c->switches[0].listenPort, 8000);
    EXPECT_FALSE(c->DiscoveryEnabled());
    EXPECT_EQ(c->switches[0].mac[0] & 0x03, 0x02) << "locally administered, unicast";
}

TEST(Config, FileWithSeveralSwitchesAndAnAllowList) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("gw.conf").toStdString();
    std::ofstream(path) << "[gateway]\n"
                           "allow = 127.0.0.0/8, 192.168.10.0/24\n"
                           "log-level = debug\n"
                           "[hall]\n"
                           "port = COM3\n"
                           "listen = 0.0.0.0:8000\n"
                           "poll = 2.5\n"
                           "[stage]\n"
                           "host = 192.0.2.7\n"
                           "listen = 127.0.0.2:8000\n"
                           "mac = 02:11:22:33:44:55\n";
    const char* argv[] = {"gw", "--config", path.c_str()};
    std::string error;
    auto c = ParseCommandLine(3, argv, &error);
    ASSERT_TRUE(c) << error;
    ASSERT_EQ(c->switches.size(), 2u);
    EXPECT_EQ(c->logLevel, 7);
    const auto& hall = c->switches[0].name == "hall" ? c->switches[0] : c->switches[1];
    const auto& stage = c->switches[0].name == "hall" ? c->switches[1] : c->switches[0];
    EXPECT_EQ(hall.serialPort, "COM3");
    EXPECT_EQ(hall.pollMs, 2500);
    EXPECT_EQ(stage.host, "192.0.2.7");
    EXPECT_EQ(stage.hostPort, 8000);
    EXPECT_EQ(stage.mac[5], 0x55);
    EXPECT_TRUE(c->DiscoveryEnabled()) << "a switch on 0.0.0.0:8000";
    EXPECT_TRUE(AddressAllowed(QHostAddress("192.168.10.9"), hall.allow));
    EXPECT_TRUE(AddressAllowed(QHostAddress("::ffff:127.0.0.1"), hall.allow));
    EXPECT_FALSE(AddressAllowed(QHostAddress("192.168.11.9"), hall.allow));
}

// Neither section gives "listen", so both default to the same address and port, and the parse must
// fail.
TEST(Config, TwoSwitchesOnOneAddressAndPortAreRefused) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("gw.conf").toStdString();
    std::ofstream(path) << "[a]\nport = COM3\n[b]\nport = COM4\n";
    const char* argv[] = {"gw", "--config", path.c_str()};
    std::string error;
    EXPECT_FALSE(ParseCommandLine(3, argv, &error));
    EXPECT_NE(error.find("already served"), std::string::npos) << error;
}

}  // namespace
}  // namespace hmc::gw

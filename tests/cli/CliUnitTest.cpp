// The tool's pieces that need no switch: the command line and the JSON writer.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <vector>

#include "cli/CliCommands.h"
#include "cli/CliOptions.h"
#include "cli/JsonWriter.h"
#include "protocol/SwitchDatagrams.h"

namespace hmc::cli {
namespace {

// The values FakeEnv hands out, where nullptr means unset. They are reset within the test so later
// tests see an empty environment.
const char* g_envPort = nullptr;
const char* g_envHost = nullptr;
// Stands in for the environment lookup given to ParseCliOptions and answers only the port and host
// variables.
const char* FakeEnv(const char* name) {
    if (std::strcmp(name, PORT_ENV) == 0) return g_envPort;
    if (std::strcmp(name, HOST_ENV) == 0) return g_envHost;
    return nullptr;
}

std::optional<SCliOptions> Parse(std::vector<const char*> args, std::string* error) {
    // Puts argv[0] in front, as a real command line has, so operands start at index 1.
    args.insert(args.begin(), "hdmi-matrix");
    return ParseCliOptions(static_cast<int>(args.size()), args.data(), FakeEnv, error);
}

TEST(CliOptions, OptionsAnywhereAndTheEnvironmentOnlyWhenNothingIsGiven) {
    std::string error;
    g_envPort = "COM7";
    g_envHost = "192.0.2.1";
    // Options may sit between operands. -p on the command line wins over the port variable, and
    // only the operands remain in args.
    auto o = Parse({"route", "--json", "A", "-p", "/dev/ttyUSB0", "2"}, &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->port, "/dev/ttyUSB0");
    EXPECT_TRUE(o->json);
    EXPECT_EQ(o->args, (std::vector<std::string>{"route", "A", "2"}));

    o = Parse({"--host=192.0.2.9:8001", "status"}, &error);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->host, "192.0.2.9:8001");
    EXPECT_TRUE(o->port.empty()) << "a --host on the command line wins over $" << PORT_ENV;

    // With nothing on the command line the port variable is used, and the host variable is not,
    // even though it is set.
    o = Parse({"status"}, &error);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->port, "COM7");
    EXPECT_TRUE(o->host.empty());

    // "--" ends the options: a negative-looking operand stays an operand.
    o = Parse({"send", "--", "-1"}, &error);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->args.back(), "-1");
    // Reset so the bad cases and later tests parse with no environment.
    g_envPort = g_envHost = nullptr;

    // Each must fail with a message: an option missing its value, an unknown option, both -p and
    // -H, and a monitor timeout that is zero or not a number.
    for (const auto& bad :
         std::vector<std::vector<const char*>>{{"status", "--port"},
                                               {"--frob", "status"},
                                               {"-p", "COM1", "-H", "x", "status"},
                                               {"monitor", "--timeout", "0"},
                                               {"monitor", "--timeout", "soon"}}) {
        error.clear();
        EXPECT_FALSE(Parse(bad, &error)) << bad[0];
        EXPECT_FALSE(error.empty());
    }
}

TEST(CliJson, NestedContainersAndEscapes) {
    JsonWriter j;
    // Each call returns the writer, so calls chain. The value holds a quote, a backslash, a
    // newline, the control byte 0x01 and a UTF-8 é.
    j.BeginObject().Field("a", "q\"b\\\n\x01é").Key("l").BeginArray();
    j.BeginObject().Field("n", 1).EndObject().Int(-2).Bool(false).Null();
    j.EndArray().Key("e").BeginObject().EndObject().EndObject();
    EXPECT_EQ(j.Text(), R"({"a":"q\"b\\\n\u0001é","l":[{"n":1},-2,false,null],"e":{}})");
}

TEST(SwitchDatagrams, ConfigRequestAndSearchReplyLayouts) {
    const auto r = udp::BuildAutoConfigRequest({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E},
                                               {0x02, 0x00, 0x5E, 0x00, 0x00, 0x01});
    // Every byte not set below must be zero: the first address in 0-5, 01 at 18, the second
    // address in 19-24, 16 at 25, FF at 74 and the sum at 75.
    std::array<std::uint8_t, udp::CONFIG_SIZE> want{};
    const std::uint8_t head[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::copy(std::begin(head), std::end(head), want.begin());
    want[18] = 0x01;
    const std::uint8_t next[] = {0x02, 0x00, 0x5E, 0x00, 0x00, 0x01};
    std::copy(std::begin(next), std::end(next), want.begin() + 19);
    want[25] = 0x16;
    want[74] = 0xFF;
    // A plain sum, not its two's complement: 00+1A+2B+3C+4D+5E + 01 + 02+5E+01 + 16 + FF.
    want[75] = static_cast<std::uint8_t>(0x00 + 0x1A + 0x2B + 0x3C + 0x4D + 0x5E + 0x01 + 0x02 +
                                         0x5E + 0x01 + 0x16 + 0xFF);
    EXPECT_EQ(r, want);

    // The address sits in bytes 0-5 and the IPv4 address in bytes 6-9; the rest stays zero.
    std::uint8_t reply[50] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 192, 168, 1, 100};
    udp::SSearchAnswer a;
    // 49 bytes, one short of 50, is refused.
    EXPECT_FALSE(udp::DecodeSearchReply(reply, 49, a));
    ASSERT_TRUE(udp::DecodeSearchReply(reply, 50, a));
    EXPECT_FALSE(a.marked);
    EXPECT_EQ(a.ip, (udp::Ipv4{192, 168, 1, 100}));
    // Setting bytes 18 and 19 to 77 88 turns marked on.
    reply[18] = 0x77;
    reply[19] = 0x88;
    ASSERT_TRUE(udp::DecodeSearchReply(reply, 50, a));
    EXPECT_TRUE(a.marked);
    EXPECT_EQ(a.mac[5], 0x5E);

    // A 76-byte reply of zeros counts as success; a 75-byte reply, or a nonzero byte 74, does not.
    std::uint8_t ok[76] = {};
    EXPECT_TRUE(udp::ConfigReplyOk(ok, 76));
    EXPECT_FALSE(udp::ConfigReplyOk(ok, 75));
    ok[74] = 1;
    EXPECT_FALSE(udp::ConfigReplyOk(ok, 76));
}

// The scramble constant: 0xC3 unless given; given in hex with 0x or in decimal, and refused
// otherwise before anything is sent.
TEST(CliOptions, ScrambleKey) {
    struct Case {
        std::vector<const char*> args;
        std::optional<int> key;  // nullopt: refused
    };
    // Default 0xC3, the same value decimal 195 gives. The 0x prefix is case-insensitive and the
    // option may come before or after the subcommand. Values over 255, bare hex digits, a sign, an
    // empty value, the prefix alone and a missing value are all refused.
    const Case cases[] = {
        {{"firmware", "upgrade", "f.fw"}, 0xC3},
        {{"--scramble-key", "0x5A", "firmware", "upgrade", "f.fw"}, 0x5A},
        {{"firmware", "upgrade", "f.fw", "--scramble-key=0XfF"}, 0xFF},
        {{"--scramble-key=195", "firmware"}, 0xC3},
        {{"--scramble-key=0", "firmware"}, 0x00},
        {{"--scramble-key=256", "firmware"}, std::nullopt},
        {{"--scramble-key=0x100", "firmware"}, std::nullopt},
        {{"--scramble-key=C3", "firmware"}, std::nullopt},
        {{"--scramble-key=-1", "firmware"}, std::nullopt},
        {{"--scramble-key=", "firmware"}, std::nullopt},
        {{"--scramble-key=0x", "firmware"}, std::nullopt},
        {{"firmware", "--scramble-key"}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto o = Parse(c.args, &error);
        std::string text;
        for (const char* a : c.args) text += std::string(a) + " ";
        // Parsing must succeed exactly when a key is expected; text lists the arguments in any
        // failure message.
        ASSERT_EQ(o.has_value(), c.key.has_value()) << text << error;
        if (o) {
            EXPECT_EQ(o->scrambleKey, *c.key) << text;
        }
        if (!o) {
            // The refusal message must name the option.
            EXPECT_NE(error.find("--scramble-key"), std::string::npos) << error;
        }
    }
    // The option must be documented in both the general and the firmware help.
    EXPECT_NE(GeneralHelp().find("--scramble-key"), std::string::npos);
    EXPECT_NE(CommandHelp("firmware").find("--scramble-key"), std::string::npos);
}

}  // namespace
}  // namespace hmc::cli

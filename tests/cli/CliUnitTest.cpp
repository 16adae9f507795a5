// The tool's pieces that need no switch: the command line and the JSON writer.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/JsonWriter.h"

namespace hmc::cli {
namespace {

const char* g_envPort = nullptr;
const char* g_envHost = nullptr;
const char* FakeEnv(const char* name) {
    if (std::strcmp(name, PORT_ENV) == 0) return g_envPort;
    if (std::strcmp(name, HOST_ENV) == 0) return g_envHost;
    return nullptr;
}

std::optional<SCliOptions> Parse(std::vector<const char*> args, std::string* error) {
    args.insert(args.begin(), "hdmi-matrix");
    return ParseCliOptions(static_cast<int>(args.size()), args.data(), FakeEnv, error);
}

TEST(CliOptions, OptionsAnywhereAndTheEnvironmentOnlyWhenNothingIsGiven) {
    std::string error;
    g_envPort = "COM7";
    g_envHost = "192.0.2.1";
    auto o = Parse({"route", "--json", "A", "-p", "/dev/ttyUSB0", "2"}, &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->port, "/dev/ttyUSB0");
    EXPECT_TRUE(o->json);
    EXPECT_EQ(o->args, (std::vector<std::string>{"route", "A", "2"}));

    o = Parse({"--host=192.0.2.9:8001", "status"}, &error);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->host, "192.0.2.9:8001");
    EXPECT_TRUE(o->port.empty()) << "a --host on the command line wins over $" << PORT_ENV;

    o = Parse({"status"}, &error);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->port, "COM7");
    EXPECT_TRUE(o->host.empty());

    // "--" ends the options: a negative-looking operand stays an operand.
    o = Parse({"send", "--", "-1"}, &error);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->args.back(), "-1");
    g_envPort = g_envHost = nullptr;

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
    j.BeginObject().Field("a", "q\"b\\\n\x01é").Key("l").BeginArray();
    j.BeginObject().Field("n", 1).EndObject().Int(-2).Bool(false).Null();
    j.EndArray().Key("e").BeginObject().EndObject().EndObject();
    EXPECT_EQ(j.Text(), R"({"a":"q\"b\\\n\u0001é","l":[{"n":1},-2,false,null],"e":{}})");
}

}  // namespace
}  // namespace hmc::cli

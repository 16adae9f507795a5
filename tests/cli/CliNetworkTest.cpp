// search, netconfig and a TCP status in two network namespaces that the test makes, joined by a
// veth pair with link-local addresses: the simulator process runs on the switch's side, the tool
// on the controller's side.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimProcess.h"
#include "ToolProcess.h"
#include "tests/network/NetnsRig.h"

namespace hmc::cli::test {
namespace {

using hmc::test::NetnsRig;

constexpr int RUN_MS = 30000;

class CliNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        HMC_MAKE_NETNS_OR_SKIP(rig);
        // A process started from a thread inside a namespace lives there.
        ASSERT_TRUE(rig.EnterSwitch());
        std::string error;
        const bool started = sim.Start(
            HMC_SIM_EXE,
            {"--no-pty", "--tcp-port", "8000", "--tcp-bind", NetnsRig::SWITCH_IP, "--udp-bind",
             "0.0.0.0", "--mac", "00:1A:2B:3C:4D:5E", "--connected-inputs", "2"},
            5000, &error);
        ASSERT_TRUE(rig.EnterController());
        ASSERT_TRUE(started) << error;
    }
    void TearDown() override {
        sim.Kill();
        rig.Leave();
    }
    SToolRun Run(std::vector<std::string> args) {
        return RunTool(HMC_CLI_EXE, args, {"HDMI_MATRIX_PORT=", "HDMI_MATRIX_HOST="}, RUN_MS);
    }

    NetnsRig rig;
    e2e::SimProcess sim;
};

TEST_F(CliNetwork, SearchFindsTheSwitchAndTcpReachesIt) {
    const auto human = Run({"search", "--timeout", "1"});
    ASSERT_EQ(human.status, 0) << human.err;
    EXPECT_EQ(human.out, std::string(NetnsRig::SWITCH_IP) + "  00:1A:2B:3C:4D:5E\n");

    const auto json = Run({"search", "--json", "--timeout", "1"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find(std::string(R"("switches":[{"ip":")") + NetnsRig::SWITCH_IP +
                            R"(","mac":"00:1A:2B:3C:4D:5E"}])"),
              std::string::npos)
        << json.out;

    const auto status = Run({"--host", NetnsRig::SWITCH_IP, "status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("input 2: connected\n"), std::string::npos) << status.out;
}

TEST_F(CliNetwork, NetconfigChangesTheMacAndSearchesAgain) {
    const auto run = Run({"netconfig", "00-1a-2b-3c-4d-5e", "02:00:5E:00:00:01", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(std::string(R"("mac":"02:00:5E:00:00:01","dhcp":true,"ip":")") +
                           NetnsRig::SWITCH_IP + "\""),
              std::string::npos)
        << run.out;
    const auto again = Run({"search", "--timeout", "1"});
    EXPECT_EQ(again.out, std::string(NetnsRig::SWITCH_IP) + "  02:00:5E:00:00:01\n");

    // A request for a MAC that no switch has gets no answer: status 1 at the time-out.
    const auto nobody = Run({"netconfig", "02:00:00:00:00:99", "--timeout", "1"});
    EXPECT_EQ(nobody.status, 1);
    EXPECT_NE(nobody.err.find("no answer"), std::string::npos) << nobody.err;
    // A malformed MAC sends nothing.
    EXPECT_EQ(Run({"netconfig", "00:1A:2B:3C:4D"}).status, 2);
    EXPECT_EQ(Run({"netconfig", "00:1A:2B:3C:4D:5E", "01:00:5E:00:00:01"}).status, 2);
}

TEST_F(CliNetwork, ASearchThatFindsNothingFailsInTheDocumentToo) {
    sim.Kill();
    for (bool json : {false, true}) {
        std::vector<std::string> args = {"search", "--timeout", "0.5"};
        if (json) args.push_back("--json");
        const auto run = Run(args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("no switch answered"), std::string::npos) << run.err;
        if (!json) continue;
        EXPECT_NE(run.out.find(R"("ok":false,"exit":1)"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(R"("switches":[])"), std::string::npos) << run.out;
    }
}

}  // namespace
}  // namespace hmc::cli::test

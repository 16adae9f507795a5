// The simulator's command line.

#include <gtest/gtest.h>

#include "sim/SimOptions.h"

namespace hmc::sim {
namespace {

// Parse expects argv[0] to be a program name, as in main, so one is put in front.
std::optional<SimOptions> ParseArgs(std::vector<const char*> args, std::string* error = nullptr) {
    args.insert(args.begin(), "hdmi-matrix-sim");
    return SimOptionsParser::Parse(static_cast<int>(args.size()), args.data(), error);
}

TEST(SimOptions, DefaultsServeLoopbackOnly) {
    auto o = ParseArgs({});
    ASSERT_TRUE(o);
    // With no arguments the alias is COM200.
    EXPECT_EQ(o->comNumber, 200);
    EXPECT_EQ(o->tcpPort, 8000);
    EXPECT_EQ(o->tcpBind, "127.0.0.1");
    EXPECT_TRUE(o->udpBind.empty()) << "UDP is off unless asked for";
    EXPECT_FALSE(o->pace);
    EXPECT_FALSE(o->control) << "standard input is read only when asked for";
    EXPECT_EQ(o->model.turnaroundMinMs, 0);
    EXPECT_EQ(o->model.turnaroundMaxMs, 5);
}

TEST(SimOptions, ReadsEveryOption) {
    // Options are given both as "--name value" and as "--name=value".
    auto o = ParseArgs({"--com",
                        "7",
                        "--pace",
                        "--tcp-port",
                        "auto",
                        "--udp-bind",
                        "127.0.0.1",
                        "--search-port",
                        "40600",
                        "--config-port=40601",
                        "--connected-inputs",
                        "1,3",
                        "--connected-outputs",
                        "B",
                        "--route",
                        "2,4",
                        "--arc",
                        "A,B",
                        "--disabled-outputs=B",
                        "--restart-delay-ms",
                        "9000",
                        "--turnaround-ms",
                        "3-8",
                        "--fault",
                        "01",
                        "04=silent",
                        "--fault",
                        "all=late:4000",
                        "--quiet",
                        "--fw-version",
                        "2.5",
                        "--mac",
                        "02:00:00:00:00:01",
                        "--static-ip",
                        "--firmware-out",
                        "/tmp/received firmware.bin"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->comNumber, 7);
    EXPECT_TRUE(o->pace);
    // The word "auto" becomes PORT_AUTO, not a number.
    EXPECT_EQ(o->tcpPort, PORT_AUTO);
    EXPECT_EQ(o->searchPort, 40600);
    EXPECT_EQ(o->configPort, 40601);
    EXPECT_EQ(o->connectedInputs, (std::vector<int>{1, 3}));
    // Output letters become numbers: A is 1 and B is 2, as the --arc "A,B" check below shows.
    EXPECT_EQ(o->connectedOutputs, (std::vector<int>{2}));
    EXPECT_EQ(o->route, std::make_pair(2, 4));
    EXPECT_EQ(o->arcOutputs, (std::vector<int>{1, 2}));
    EXPECT_EQ(o->disabledOutputs, (std::vector<int>{2}));
    EXPECT_EQ(o->model.restartDelayMs, 9000);
    // "3-8" is read as minimum-maximum.
    EXPECT_EQ(o->model.turnaroundMinMs, 3);
    EXPECT_EQ(o->model.turnaroundMaxMs, 8);
    ASSERT_EQ(o->faults.size(), 2u);
    EXPECT_EQ(o->faults[0].code, (Code{0x01, 0x04}));
    EXPECT_EQ(o->faults[0].kind, FaultKind::Silent);
    // A fault given as "all=" carries no code.
    EXPECT_FALSE(o->faults[1].code.has_value());
    EXPECT_EQ(o->faults[1].delayMs, 4000);
    EXPECT_TRUE(o->quiet);
    // "2.5" becomes the pair (2, 5).
    EXPECT_EQ(o->version, std::make_pair(2, 5));
    EXPECT_TRUE(o->staticIp);
    // A path with a space stays whole when it arrives as one argument.
    EXPECT_EQ(o->firmwareOut, "/tmp/received firmware.bin");
}

TEST(SimOptions, RefusesBadInputWithAMessage) {
    // Each line is one rejected command line. A case is wrong because a value is missing, a number
    // is out of range, a list is malformed or an option is unknown.
    const std::vector<std::vector<const char*>> bad = {
        {"--com"},
        {"--com", "0"},
        {"--tcp-port", "70000"},
        {"--route", "1"},
        {"--connected-inputs", "5"},
        {"--connected-outputs", "C"},
        {"--arc", "3"},
        {"--disabled-outputs"},
        {"--fault", "x"},
        {"--turnaround-ms", "5-3"},
        {"--mac", "00:11"},
        {"--firmware-out"},
        {"--frobnicate"},
    };
    for (const auto& args : bad) {
        std::string error;
        // args[0] names the failing case in the test message.
        EXPECT_FALSE(ParseArgs(args, &error)) << args[0];
        // Every refusal must also say why, through the error string.
        EXPECT_FALSE(error.empty()) << args[0];
    }
}

TEST(SimOptions, HelpListsTheOptions) {
    // --help parses as a success with the help flag set, not as an error.
    auto o = ParseArgs({"--help"});
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->help);
    std::string usage = SimOptionsParser::Usage("hdmi-matrix-sim");
    // Besides the options, the usage text must list control-channel commands such as "route A|B N"
    // and "faults clear".
    for (const char* opt :
         {"--com", "--pace", "--tcp-port", "--udp-bind", "--fault", "--restart-delay-ms",
          "--connected-inputs", "--firmware-out", "--control", "route A|B N", "faults clear"})
        EXPECT_NE(usage.find(opt), std::string::npos) << opt;
}

}  // namespace
}  // namespace hmc::sim

namespace hmc::sim {
namespace {

TEST(SimOptions, ControlReadsStandardInput) {
    const char* argv[] = {"hdmi-matrix-sim", "--control"};
    std::string error;
    // This calls Parse directly with an argv of its own, without the helper, and shows the error
    // if parsing fails.
    auto o = SimOptionsParser::Parse(2, argv, &error);
    ASSERT_TRUE(o) << error;
    EXPECT_TRUE(o->control);
}

}  // namespace
}  // namespace hmc::sim

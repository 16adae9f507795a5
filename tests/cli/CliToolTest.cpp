// The hdmi-matrix tool as a process against the simulator process: the frames each subcommand
// puts on the wire (as the simulator logged them), what it prints, and its exit status.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "SimProcess.h"
#include "ToolProcess.h"
#include "links/PosixSerialDevice.h"
#include "protocol/FirmwareScramble.h"

namespace hmc::cli::test {
namespace {

constexpr int SIM_START_MS = 5000;
constexpr int RUN_MS = 20000;

// Twelve bytes after the header as hex text with the checksum appended: "A5 5B 02 03 ...".
std::string Frame(std::vector<std::uint8_t> body) {
    // The two header bytes go in front, then the body is zero-padded or cut to twelve bytes, so a
    // caller gives at most ten bytes after the header.
    body.insert(body.begin(), {0xA5, 0x5B});
    body.resize(12, 0);
    unsigned sum = 0;
    for (auto b : body) sum += b;
    // The last byte makes all thirteen bytes sum to zero modulo 256. For Frame({0x01, 0x04, 0x03})
    // the sum is A5+5B+01+04+03 = 0x108, whose low byte is 0x08, so the checksum is 0x100 - 0x08 =
    // 0xF8. A low byte of zero gives 0x100, which the cast turns into 0x00.
    body.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < body.size(); ++i) {
        // Upper-case two-digit hex with one space before every byte but the first, so the result
        // can be compared as a string with the text FramesRead pulls from the log.
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", body[i]);
        s += buf;
    }
    return s;
}

// Frames the simulator logged as read on any link whose name starts with `prefix`.
std::vector<std::string> FramesRead(const std::string& log, const std::string& prefix) {
    std::vector<std::string> frames;
    std::size_t at = 0;
    // Each " <- " marks one received frame. The search resumes four characters past it, so a
    // marker is never counted twice.
    while ((at = log.find(" <- ", at)) != std::string::npos) {
        const auto lineStart = log.rfind('\n', at);
        // For the first line rfind gives npos, so that line starts at offset 0. With no trailing
        // newline, end is npos and substr simply runs to the end of the log.
        const auto begin = lineStart == std::string::npos ? 0 : lineStart + 1;
        const auto end = log.find('\n', at);
        const std::string line = log.substr(begin, end - begin);
        // The link name is the second space-separated field, and only its start is compared, so
        // one prefix such as "tcp#" covers every connection name that begins with it.
        const auto nameAt = line.find(' ') + 1;
        if (line.compare(nameAt, prefix.size(), prefix) == 0) {
            std::string hex = line.substr(line.find(" <- ") + 4);
            // A decoded note after two spaces and a parenthesis is dropped, leaving only the hex
            // bytes.
            if (auto note = hex.find("  ("); note != std::string::npos) hex.erase(note);
            frames.push_back(hex);
        }
        at += 4;
    }
    return frames;
}

class CliTool : public ::testing::Test {
protected:
    // An ASSERT inside a void helper returns only from the helper, which is why callers wrap
    // StartSim in ASSERT_NO_FATAL_FAILURE to stop the test too.
    void StartSim(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--com", "201",        "--tcp-port",
                                         "auto",  "--tcp-bind", "127.0.0.1"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(sim.Start(HMC_SIM_EXE, args, SIM_START_MS, &error)) << error;
        // COM names are looked up in the simulator's port directory. The two variables are set
        // empty so that values from the shell running the tests are not inherited.
        env = {"HMC_PORT_DIR=" + sim.PortDir(), "HDMI_MATRIX_PORT=", "HDMI_MATRIX_HOST="};
    }
    SToolRun Run(std::vector<std::string> args, int timeoutMs = RUN_MS) {
        return RunTool(HMC_CLI_EXE, args, env, timeoutMs);
    }
    // The simulator picks its own TCP port and reports it as its "tcp" field.
    std::string Host() const { return "127.0.0.1:" + sim.Field("tcp"); }
    // The frames read since the last call.
    std::vector<std::string> NewFrames(const std::string& prefix) {
        auto all = FramesRead(sim.Log(), prefix);
        // seen[prefix] is zero the first time a prefix is asked for, so the first call returns
        // every frame so far. This relies on the log only growing between calls.
        std::vector<std::string> fresh(all.begin() + static_cast<long>(seen[prefix]), all.end());
        seen[prefix] = all.size();
        return fresh;
    }

    e2e::SimProcess sim;
    std::vector<std::string> env;
    std::map<std::string, std::size_t> seen;
};

// One subcommand checked over both links: its operands, the frames it must send in order, and a
// fragment expected in each form of output.
struct SCase {
    std::vector<std::string> args;
    std::vector<std::string> frames;
    std::string human;  // a line of the human output
    std::string json;   // a piece of the JSON document
};

const std::vector<SCase>& Cases() {
    // Built once on first use. Human lines are searched for with a trailing newline, so each one
    // must end a line of the output.
    static const std::vector<SCase> cases = {
        {{"route", "B", "4"},
         {Frame({0x02, 0x03, 0x04, 0, 0x02})},
         "output B <- input 4",
         R"("output":"B","input":4)"},
        {{"arc", "a", "on"},
         {Frame({0x10, 0x01, 0x0F, 0, 0x01, 0, 0, 0, 0x0F})},
         "output A ARC on",
         R"("output":"A","arc":true)"},
        {{"output", "B", "off"},
         {Frame({0x36, 0xF0, 0, 0, 0, 0x01})},
         "output B disabled",
         R"("output":"B","enabled":false)"},
        {{"output", "2", "on"},
         {Frame({0x36, 0x0F, 0, 0, 0, 0x01})},
         "output B enabled",
         R"("enabled":true)"},
        {{"beep", "off"}, {Frame({0x06, 0x01, 0xF0})}, "beep off", R"("beep":false)"},
        {{"beep", "on"}, {Frame({0x06, 0x01, 0x0F, 0, 0xDD})}, "beep on", R"("beep":true)"},
        {{"edid", "set", "3", "4k2k60,hd audio 7.1"},
         {Frame({0x03, 0x02, 0x0F, 0xF0, 0x03})},
         "input 3: 4K2K60,HD Audio 7.1",
         R"("input":"3","edid":"4K2K60,HD Audio 7.1")"},
        {{"edid", "status"},
         {Frame({0x01, 0x0C, 1}), Frame({0x01, 0x0C, 2}), Frame({0x01, 0x0C, 3}),
          Frame({0x01, 0x0C, 4})},
         "input 3: 4K2K60,HD Audio 7.1",
         R"({"input":3,"edid":"4K2K60,HD Audio 7.1")"},
        {{"edid", "set", "all", "16"},
         {Frame({0x03, 0x01, 0x12, 0xF0})},
         "all inputs: EDID_AUTO",
         R"("input":"all","edid":"EDID_AUTO")"},
        {{"edid", "copy", "A", "2"},
         {Frame({0x03, 0x04, 0x01, 0, 0x02})},
         "input 2: EDID of output A",
         R"("output":"A","input":"2")"},
        {{"edid", "copy", "B", "all"},
         {Frame({0x03, 0x03, 0x02})},
         "all inputs: EDID of output B",
         R"("input":"all")"},
        {{"reset"},
         {Frame({0x02, 0x03, 1, 0, 1}), Frame({0x02, 0x03, 1, 0, 2}),
          Frame({0x10, 0x01, 0xF0, 0, 1, 0, 0, 0, 0xF0}),
          Frame({0x10, 0x01, 0xF0, 0, 2, 0, 0, 0, 0xF0}), Frame({0x03, 0x01, 0x12, 0xF0, 0x05})},
         "reset done",
         R"("command":"reset","ok":true)"},
        {{"factory-reset", "--yes"},
         {Frame({0x02, 0x03, 3, 0, 1}), Frame({0x02, 0x03, 1, 0, 2}),
          Frame({0x10, 0x01, 0xF0, 0, 1, 0, 0, 0, 0xF0}),
          Frame({0x10, 0x01, 0xF0, 0, 2, 0, 0, 0, 0xF0}), Frame({0x03, 0x01, 0x12, 0xF0, 0x05})},
         "factory reset done",
         R"("command":"factory-reset","ok":true)"},
        {{"send", "01", "04", "0x03"},
         {Frame({0x01, 0x04, 0x03})},
         "reply: A5 5B 01 04 03 00 00 00 00 00 00 00 F8  CMD_INPUT_STATUS input 3 connected",
         R"("reply":"A5 5B 01 04 03 00 00 00 00 00 00 00 F8")"},
    };
    return cases;
}

// Every subcommand over the pseudo-terminal with human output and over TCP with JSON: the same
// frames on the wire, exit status 0.
TEST_F(CliTool, SubcommandsPutTheirFramesOnTheWireOverBothLinks) {
    // The connected inputs and outputs set here are what the read-back cases report; for example,
    // send expects input 3 to come back as connected.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--connected-inputs", "1,3", "--connected-outputs", "A,B"}));
    for (const auto& c : Cases()) {
        std::vector<std::string> pty = {"--port", "COM201"};
        pty.insert(pty.end(), c.args.begin(), c.args.end());
        // Human output over the pseudo-terminal first, then the same operands over TCP with
        // --json, so each case sends its frames twice and each link's frames are checked on their
        // own.
        const auto human = Run(pty);
        // Label naming the subcommand and its first operand, attached to every failure message.
        const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(human.status, 0) << what << ": " << human.err;
        EXPECT_NE(human.out.find(c.human + "\n"), std::string::npos) << what << ": " << human.out;
        // Only frames new since the previous check are compared, so one case's frames never leak
        // into the next case's expectation.
        EXPECT_EQ(NewFrames("COM201"), c.frames) << what;

        std::vector<std::string> tcp = {"--json", "--host", Host()};
        tcp.insert(tcp.end(), c.args.begin(), c.args.end());
        const auto json = Run(tcp);
        EXPECT_EQ(json.status, 0) << what << ": " << json.err;
        EXPECT_NE(json.out.find(c.json), std::string::npos) << what << ": " << json.out;
        EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << "one document on one line";
        // TCP connections are logged under names beginning "tcp#".
        EXPECT_EQ(NewFrames("tcp#"), c.frames) << what;
    }
}

TEST_F(CliTool, StatusReadsTheWholeSwitchInTheControllersOrder) {
    // The simulator state set here is what the exact text below spells out; for example, route 3,2
    // gives output A from input 3 and output B from input 2.
    ASSERT_NO_FATAL_FAILURE(
        StartSim({"--connected-inputs", "2,4", "--connected-outputs", "B", "--route", "3,2",
                  "--arc", "A", "--disabled-outputs", "B", "--fw-version", "2.5"}));
    const auto human = Run({"--port", "COM201", "status"});
    ASSERT_EQ(human.status, 0) << human.err;
    // Compared whole, so any change of order, spacing or wording in the report fails here.
    EXPECT_EQ(human.out,
              "device:  HDMI matrix 4x2, firmware 2.5\n"
              "input 1: not connected\ninput 2: connected\ninput 3: not connected\n"
              "input 4: connected\n"
              "output A: not connected, from input 3, ARC on, enabled\n"
              "output B: connected, from input 2, ARC off, disabled\n"
              "beep:    on\n");
    // Fifteen queries in the exact order the tool must send them. The same list is checked again
    // for the TCP run.
    const std::vector<std::string> expected = {Frame({1, 1, 0, 0, 0, 0, 0, 0, 0xCC}),
                                               Frame({1, 2, 0, 0, 0, 0, 0, 0, 0xCC}),
                                               Frame({1, 3, 0, 0, 0, 0, 0, 0, 0xCC}),
                                               Frame({1, 4, 1}),
                                               Frame({1, 5, 1}),
                                               Frame({1, 4, 2}),
                                               Frame({1, 5, 2}),
                                               Frame({1, 4, 3}),
                                               Frame({1, 4, 4}),
                                               Frame({0x10, 2, 0, 0, 1}),
                                               Frame({0x10, 2, 0, 0, 2}),
                                               Frame({2, 1, 1}),
                                               Frame({2, 1, 2}),
                                               Frame({0x38, 1}),
                                               Frame({1, 0x0B})};
    EXPECT_EQ(NewFrames("COM201"), expected);

    const auto json = Run({"--host", Host(), "--json", "status"});
    ASSERT_EQ(json.status, 0) << json.err;
    // Each JSON piece is matched as written, so key order inside a piece matters but surrounding
    // fields do not.
    EXPECT_NE(json.out.find(R"("device":{"type":1,"type_name":"HDMI matrix","inputs":4,)"
                            R"("outputs":2,"version":"2.5"})"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find(R"({"output":"B","connected":true,"input":2,"arc":false,)"
                            R"("enabled":false})"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find(R"({"input":4,"connected":true})"), std::string::npos);
    // The same fifteen frames, in the same order, over TCP.
    EXPECT_EQ(NewFrames("tcp#"), expected);
}

// A switch that never answers: the first query is sent twice, 3 s apart, and the tool gives up
// 3 s later with status 1, naming the step.
TEST_F(CliTool, SilentSwitchEndsWithStatusOneAfterTheRetry) {
    ASSERT_NO_FATAL_FAILURE(StartSim({"--fault", "all=silent"}));
    const auto run = Run({"--port", "COM201", "--json", "status"});
    EXPECT_EQ(run.status, 1);
    // Two waits of about 3 s each give the 5.9 s floor. The 9 s ceiling leaves room for process
    // start-up.
    EXPECT_GE(run.seconds, 5.9);
    EXPECT_LT(run.seconds, 9.0);
    // stderr names the step and its command bytes. stdout still carries a JSON document with ok
    // false and the exit code.
    EXPECT_NE(run.err.find("device type (01 01): no answer"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(R"("ok":false,"exit":1)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(R"("reason":"no answer")"), std::string::npos) << run.out;
    const auto q = Frame({1, 1, 0, 0, 0, 0, 0, 0, 0xCC});
    // Exactly two copies of the first query, the original and one retry, and nothing after them.
    EXPECT_EQ(NewFrames("COM201"), (std::vector<std::string>{q, q}));
}

// A setting the switch refuses ends at once with status 1; no re-send.
TEST_F(CliTool, RefusedSettingEndsWithStatusOne) {
    // The fault changes the simulator's reply to 02 03. The reply checked below differs from the
    // request in the byte after 02 03.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--fault", "02 03=wrong:P0=01"}));
    const auto run = Run({"--port", "COM201", "route", "A", "2", "--trace"});
    EXPECT_EQ(run.status, 1);
    // The trace shows both directions, decoded.
    EXPECT_NE(run.err.find(" -> A5 5B 02 03 02 00 01 00 00 00 00 00 F8  CMD_ROUTE_SET input 2 -> "
                           "output A\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(" <- A5 5B 02 03 01 00 01 "), std::string::npos) << run.err;
    // This stays well under the 3 s retry wait, which shows that no second attempt was waited for.
    EXPECT_LT(run.seconds, 3.0);
    EXPECT_NE(run.err.find("routing (02 03): the switch refused"), std::string::npos) << run.err;
    // One frame on the wire confirms there was no re-send.
    EXPECT_EQ(NewFrames("COM201").size(), 1u);
}

TEST_F(CliTool, HeldOrMissingPortGivesStatusThree) {
    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    PosixSerialDevice holder;
    // Keeping the simulator's pseudo-terminal open, at the path it reports as "pty", leaves COM201
    // busy when the tool tries it.
    ASSERT_TRUE(holder.Open(sim.Field("pty")));
    const auto held = Run({"--port", "COM201", "status"});
    // Status 3 is for a link that cannot be opened, distinct from 1 for a switch that fails and 2
    // for bad input in the other tests.
    EXPECT_EQ(held.status, 3);
    EXPECT_NE(held.err.find("in use by another program"), std::string::npos) << held.err;
    // Released before the next runs, so only the missing-path and refused cases remain.
    holder.Close();

    const auto missing = Run({"--port", sim.Dir() + "/no-such-tty", "status"});
    EXPECT_EQ(missing.status, 3);
    EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;
    // Port 1 on the loopback address is expected to refuse the connection. With --json the exit
    // code also appears on stdout.
    const auto refused = Run({"--host", "127.0.0.1:1", "--json", "status"});
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.out.find(R"("exit":3)"), std::string::npos);
    // None of the three failed opens put a frame on the simulator's link.
    EXPECT_TRUE(NewFrames("COM201").empty());
}

// Bad input is refused with status 2 before the port is even opened: nothing reaches the wire.
TEST_F(CliTool, BadInputSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    // A sample EDID file that the check refuses, so upload must stop before sending anything.
    const std::string bad = std::string(HMC_TESTDATA_DIR) + "/edid/reject_made-bad-header__128.BIN";
    // Each entry is wrong in one way: an input or output out of range, an unknown word, an EDID
    // name that does not parse, a bad hex byte, a missing operand, factory-reset without --yes, or
    // an unknown command or option.
    const std::vector<std::vector<std::string>> cases = {
        {"route", "A", "5"},       {"route", "C", "1"},
        {"arc", "A", "maybe"},     {"edid", "set", "1", "1080p,Mono"},
        {"edid", "set", "5", "1"}, {"edid", "upload", "2", bad},
        {"send", "01", "GG"},      {"send", "01"},
        {"factory-reset"},         {"frobnicate"},
        {"status", "--bogus"},     {"route", "A"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--port", "COM201"};
        args.insert(args.end(), c.begin(), c.end());
        const auto run = Run(args);
        // Every refusal must give status 2, a message on stderr and nothing on stdout.
        EXPECT_EQ(run.status, 2) << c[0] << " " << (c.size() > 1 ? c[1] : "");
        EXPECT_FALSE(run.err.empty());
        EXPECT_TRUE(run.out.empty());
    }
    // Checked once after all twelve runs: none of them wrote a frame.
    EXPECT_TRUE(NewFrames("COM201").empty());
    // The environment stands in for --port.
    env.push_back("HDMI_MATRIX_PORT=COM201");
    // No --port is given, so the port must come from the variable; the single beep frame shows it
    // was opened.
    EXPECT_EQ(Run({"beep", "on"}).status, 0);
    EXPECT_EQ(NewFrames("COM201").size(), 1u);
}

// A 1,000-byte image goes out in four blocks of image bytes 2.. (the last one zero-padded), only
// the fourth header marked last; the switch restarts and the upgrade ends with status 0.
TEST_F(CliTool, FirmwareUpgradeSendsTheImageInBlocks) {
    // File inside the first simulator's directory where the second simulator stores the firmware
    // it receives.
    const std::string out = "/fw-out.bin";
    ASSERT_NO_FATAL_FAILURE(StartSim({"--restart-delay-ms", "200"}));
    // --firmware-out needs the directory, known only now: a second simulator on another COM.
    e2e::SimProcess fwSim;
    std::string error;
    ASSERT_TRUE(fwSim.Start(HMC_SIM_EXE,
                            {"--com", "202", "--tcp-port", "0", "--restart-delay-ms", "200",
                             "--firmware-out", sim.Dir() + out},
                            SIM_START_MS, &error))
        << error;
    std::vector<std::uint8_t> image(1000);
    // A non-constant pattern, i*7+3 cut to eight bits, so a shifted or misplaced byte shows up in
    // the comparison below.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::vector<std::uint8_t> file = image;
    // The tool is given the scrambled form on disk, while the simulator's output is compared with
    // the plain image.
    ScrambleFirmware(file.data(), file.size());
    const std::string path = sim.Dir() + "/image.fw";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));

    // Replaces the whole environment, so COM202 is looked up in the second simulator's port
    // directory.
    env = {"HMC_PORT_DIR=" + fwSim.PortDir()};
    const auto run = Run({"--port", "COM202", "firmware", "upgrade", path, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(R"("bytes":1000,"blocks":4,"restarted":true)"), std::string::npos)
        << run.out;
    const auto frames = FramesRead(fwSim.Log(), "COM202");
    std::vector<std::string> headers;
    // Block headers are the frames starting 20 01 AA or 20 01 56. In the checked headers the third
    // byte is AA for the first three blocks and 56 for the fourth, which is the one marked last.
    for (const auto& f : frames)
        if (f.rfind("A5 5B 20 01 AA", 0) == 0 || f.rfind("A5 5B 20 01 56", 0) == 0)
            headers.push_back(f);
    ASSERT_EQ(headers.size(), 4u);
    EXPECT_EQ(headers[0], Frame({0x20, 0x01, 0xAA, 0, 0, 1, 1, 0x40, 0x00}));
    // The last body byte follows the block's position: 00, 02 and 03 for blocks one, three and
    // four. The second header is only counted.
    EXPECT_EQ(headers[2], Frame({0x20, 0x01, 0xAA, 0, 0, 1, 1, 0x40, 0x02}));
    EXPECT_EQ(headers[3], Frame({0x20, 0x01, 0x56, 0, 0, 1, 1, 0x40, 0x03}));
    EXPECT_EQ(frames.back(), Frame({0x01, 0x01}));  // the restart query

    std::ifstream got(sim.Dir() + out, std::ios::binary);
    std::vector<std::uint8_t> written((std::istreambuf_iterator<char>(got)),
                                      std::istreambuf_iterator<char>());
    // Four blocks of 256 bytes make 1024 bytes written.
    ASSERT_EQ(written.size(), 1024u);
    // The written data starts at image byte 2, so 998 image bytes fill offsets 0 to 997.
    EXPECT_TRUE(std::equal(image.begin() + 2, image.end(), written.begin()));
    // The 26 bytes from offset 998 to 1023 are the zero padding of the last block.
    EXPECT_TRUE(std::all_of(written.begin() + 998, written.end(), [](auto b) { return b == 0; }));
}

// monitor sends nothing and prints every frame it receives, split or not, bad checksum included.
TEST(CliMonitor, PrintsEveryReceivedFrameDecoded) {
    int master = -1, slave = -1;
    char name[128] = {};
    // openpty gives the tool a real terminal to open by name, while the test holds the master end
    // in place of the switch.
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    termios t{};
    ::tcgetattr(master, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master, TCSANOW, &t);
    std::thread feeder([master] {
        // Gives the tool time to open the port before anything is written.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // Checksum F9: A5+5B+02+01+01+00+03 = 0x107, and 0x100 - 0x07 = 0xF9.
        const std::uint8_t a[] = {0xA5, 0x5B, 0x02, 0x01, 0x01, 0x00, 0x03, 0, 0, 0, 0, 0, 0xF9};
        ::write(master, a, 6);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::write(master, a + 6, 7);
        // A stray 00 before the header, then a frame whose correct checksum would be F9
        // (A5+5B+01+04+02 = 0x107) but is given as 00, so monitor must print it flagged.
        const std::uint8_t b[] = {0x00, 0xA5, 0x5B, 0x01, 0x04, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x00};
        ::write(master, b, sizeof b);
    });
    // --timeout 1.2 ends monitor by itself after the feeder has written everything, hence status
    // 0.
    const auto run = RunTool(HMC_CLI_EXE, {"--port", name, "monitor", "--timeout", "1.2"},
                             {"HDMI_MATRIX_PORT="}, RUN_MS);
    // Joined after the run so the thread never outlives the master descriptor it writes to.
    feeder.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(" <- A5 5B 02 01 01 00 03 00 00 00 00 00 F9  CMD_ROUTE_STATUS output A "
                           "<- input 3\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("CMD_INPUT_STATUS input 2 connected, BAD CHECKSUM"), std::string::npos)
        << run.out;
    // Nothing was written towards the switch.
    std::uint8_t buf[16];
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    // With O_NONBLOCK an empty buffer makes read return -1 at once instead of blocking, so zero or
    // less means the tool wrote nothing.
    EXPECT_LE(::read(master, buf, sizeof buf), 0);
    ::close(slave);
    ::close(master);
}

// edid check takes and refuses the sample files as the EDID page does; no device needed.
TEST(CliEdidCheck, AcceptsAndRejectsTheSampleFiles) {
    const std::string dir = std::string(HMC_TESTDATA_DIR) + "/edid";
    DIR* d = ::opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    int seen = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // The name prefix decides the expectation: accept_ files must pass with status 0, reject_
        // files must fail with status 2.
        const bool accept = name.rfind("accept_", 0) == 0;
        // Every other entry, including "." and "..", is skipped.
        if (!accept && name.rfind("reject_", 0) != 0) continue;
        ++seen;
        const auto run = RunTool(HMC_CLI_EXE, {"edid", "check", "--json", dir + "/" + name},
                                 {"HDMI_MATRIX_PORT="}, RUN_MS);
        EXPECT_EQ(run.status, accept ? 0 : 2) << name;
        EXPECT_NE(run.out.find(accept ? R"("valid":true)" : R"("valid":false)"), std::string::npos)
            << name << ": " << run.out;
    }
    ::closedir(d);
    // Guards against an empty or misnamed data directory leaving the loop with nothing to test.
    EXPECT_GT(seen, 0);
}

// firmware upgrade reads its file before it opens any link: a file that is no image ends with
// status 2 and the reason, and nothing reaches a port (a port that is missing would give 3).
TEST(CliFirmwareFile, FilesThatAreNotImagesAreRefusedWithTheReason) {
    char tmpl[] = "/tmp/hmc-cli-fw-XXXXXX";
    // A fresh directory serves both as HMC_PORT_DIR and as the home of the test files, so COM249
    // has nothing to resolve to there.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // Writes n bytes of 0x11 and returns the path.
    const auto write = [&](const std::string& name, std::size_t n) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << std::string(n, '\x11');
        return path;
    };
    struct Case {
        std::string path;
        const char* reason;
    };
    // A missing path and a directory both fail to read; an empty file and a file one byte over
    // FW_IMAGE_CAPACITY are refused by size.
    const Case cases[] = {
        {dir + "/missing.fw", "cannot read"},
        {dir, "cannot read"},
        {write("empty.fw", 0), "is empty"},
        {write("big.fw", FW_IMAGE_CAPACITY + 1), "is larger than 100000 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto run = RunTool(HMC_CLI_EXE, {"--port", "COM249", "firmware", "upgrade", c.path},
                                 {"HMC_PORT_DIR=" + dir}, RUN_MS);
        // Status 2 rather than 3 shows the file was judged before any attempt to open COM249.
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of the test.
    std::filesystem::remove_all(dir, ec);
}

TEST(CliHelp, EveryCommandHasHelp) {
    for (const char* c : {"status", "route", "arc", "output", "beep", "reset", "factory-reset",
                          "edid", "firmware", "monitor", "send", "search", "netconfig"}) {
        const auto run = RunTool(HMC_CLI_EXE, {c, "--help"}, {}, RUN_MS);
        EXPECT_EQ(run.status, 0) << c;
        // rfind at position 0 checks that stdout begins with the usage line for that command.
        EXPECT_EQ(run.out.rfind(std::string("Usage: hdmi-matrix ") + c, 0), 0u) << c;
    }
}

}  // namespace
}  // namespace hmc::cli::test

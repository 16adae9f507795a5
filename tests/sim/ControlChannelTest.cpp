// The simulator's control channel on the model: commands, their answers and their effect.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/ControlChannel.h"

namespace hmc::sim {
namespace {

// The cases run in order on one model, so the final "state" line sees every earlier accepted
// command: IN3 on, IN1 plugged then unplugged gives sources=0,0,1,0; "route A 4" gives route=4,1
// with B untouched; "arc B on" gives arc=off,on; "output A off" gives outputs=off,on; the two
// accepted fault rules give faults=2. Refused lines leave the model as it was.
TEST(ControlChannel, CommandsChangeTheModelAndAnswerOneLineEach) {
    DeviceModel model;
    ControlChannel channel(model);
    struct Case {
        const char* line;
        const char* answer;
    };
    // Extra spaces around and between words are accepted. A blank line or a line starting with '#'
    // gets an empty answer rather than OK or ERROR.
    const Case cases[] = {
        {"source 3 on", "OK"},
        {"source 1 plug", "OK"},
        {"source 1 unplug", "OK"},
        {"display b on", "OK"},
        {"route A 4", "OK"},
        {"arc B on", "OK"},
        {"output A off", "OK"},
        {"beep off", "OK"},
        {"fault 01 04=silent", "OK"},
        {"  fault   all=late:100  ", "OK"},
        {"", ""},
        {"# a comment", ""},
        {"source 5 on", "ERROR usage: source N on|off"},
        {"source 1", "ERROR usage: source N on|off"},
        {"route A 0", "ERROR usage: route A|B N"},
        {"arc C on", "ERROR usage: arc A|B on|off"},
        {"beep maybe", "ERROR usage: beep on|off"},
        {"fault", "ERROR usage: fault RULE"},
        {"faults", "ERROR usage: faults clear"},
        {"reboot", "ERROR unknown command reboot (try help)"},
        {"state",
         "STATE sources=0,0,1,0 displays=0,1 route=4,1 arc=off,on outputs=off,on beep=off "
         "edid=12,12,12,12 firmware=idle faults=2"},
        {"faults clear", "OK"},
    };
    // The input line is streamed into the failure message so that a mismatch names its case.
    for (const Case& c : cases) EXPECT_EQ(channel.Execute(c.line, 0), c.answer) << c.line;
    // The last case, "faults clear", removes both rules counted in the state line.
    EXPECT_TRUE(model.Faults().Empty());
    // rfind with position 0 only checks the start of the help answer, so the command list can grow
    // without breaking this check.
    EXPECT_EQ(channel.Execute("help", 0).rfind("OK commands: source display route", 0), 0u);
}

// "sour" has no line end and gets no answer. The next chunk completes "source 2 on" with a CRLF
// ending, which is still answered OK. The overlong line gets a single error, and the "state" after
// it is still read, so the channel picks up again at the next newline.
TEST(ControlChannel, BytesAreCutIntoLinesAndOverlongLinesRefused) {
    DeviceModel model;
    ControlChannel channel(model);
    std::vector<std::string> answers;
    auto out = [&](const std::string& a) { answers.push_back(a); };
    const std::string text = "sour";
    channel.Feed(text.data(), text.size(), 0, out);
    EXPECT_TRUE(answers.empty());
    const std::string rest = "ce 2 on\r\nbeep off\n";
    channel.Feed(rest.data(), rest.size(), 0, out);
    // The run of 'x' is 10 bytes over MAX_LINE, so it exceeds the limit by a clear margin.
    const std::string longLine = std::string(ControlChannel::MAX_LINE + 10, 'x') + "\nstate\n";
    channel.Feed(longLine.data(), longLine.size(), 0, out);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], "OK");
    EXPECT_EQ(answers[1], "OK");
    EXPECT_EQ(answers[2], "ERROR line too long");
    // sources=0,1,0,0 shows that the line split across two Feed calls turned IN2 on.
    EXPECT_EQ(answers[3].rfind("STATE sources=0,1,0,0 ", 0), 0u);
    EXPECT_TRUE(model.State().sourceConnected[1]);
    EXPECT_FALSE(model.State().beepOn);
}

// Answers quote the offending text, so ESC, BEL, NUL and DEL must come back as \xNN escapes with
// uppercase hex. The inner loop checks that no raw byte below 0x20, and no 0x7F, reaches the
// answer.
TEST(ControlChannel, ControlCharactersAreNeverEchoedRaw) {
    DeviceModel model;
    ControlChannel channel(model);
    struct Case {
        std::string line;
        std::string answer;
    };
    for (const Case& c : {
             Case{"\x1b]0;owned\x07", "ERROR unknown command \\x1B]0;owned\\x07 (try help)"},
             Case{"frob\x1b[2J", "ERROR unknown command frob\\x1B[2J (try help)"},
             Case{"route A \x7f", "ERROR usage: route A|B N"},
             Case{std::string("x\0y", 3), "ERROR unknown command x\\x00y (try help)"},
             Case{"fault 01 04=\x1b[31m", "ERROR fault 01 04=\\x1B[31m: "},
         }) {
        const std::string a = channel.Execute(c.line, 0);
        EXPECT_EQ(a.substr(0, c.answer.size()), c.answer);
        // The cast to unsigned char keeps bytes of 0x80 and above from reading as negative and
        // being counted as control bytes.
        for (const char ch : a)
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) << a;
    }
}

}  // namespace
}  // namespace hmc::sim

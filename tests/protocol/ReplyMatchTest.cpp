// Which reply answers the command held: one row per command and reply, the answers that must
// be taken and the near misses (late answers to another step, a neighbouring port, another
// code) that must not.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "protocol/CommandCatalogue.h"
#include "protocol/ReplyMatch.h"
#include "tests/support/Hex.h"

namespace hmc {
namespace {

using test::FromHex;
using test::ToHex;

// One table case: a command built fresh, a reply made from ten hex bytes, and whether ReplyAnswers
// must accept that reply as the command's answer. Rows come in groups that share a builder, so a
// near miss differs from an accepted reply by only one or two bytes.
struct Row {
    // The name is printed on failure and turned into the gtest case name, so any text works;
    // punctuation is replaced when the case is named.
    const char* name;
    // The captureless lambdas in the table convert to this plain function pointer, and each is
    // called on a freshly constructed frame.
    void (*build)(SCmdFrame&);
    const char* reply;  // code bytes and P0..P7
    // True when the reply is the command's answer, including refusals such as a 01 in P0 for a
    // route or enable. False for a near miss.
    bool answers;
};

// Turns ten hex bytes into a reply frame. The bytes land from FRAME_CODE_1 onward, the bytes
// before that keep their default-constructed value, and the checksum is recomputed at the end.
SCmdFrame Reply(const char* text) {
    SCmdFrame f;
    const auto b = FromHex(text);
    // The second bound stops before the checksum slot, so extra hex bytes are dropped rather than
    // written over it. A shorter text leaves the remaining bytes as constructed.
    for (std::size_t i = 0; i < b.size() && i + FRAME_CODE_1 < FRAME_CHECKSUM; ++i)
        f.bytes[FRAME_CODE_1 + i] = b[i];
    // Recomputing after the copy keeps each reply a well-formed frame, so the only thing that
    // differs between rows is the code and parameter bytes.
    f.CompleteChecksum();
    return f;
}

// clang-format off
const Row kRows[] = {
    // Identification and restart queries share 01 01; the marker tells them apart.
    {"device type",               [](SCmdFrame& f) { BuildDeviceType(f); },    "01 01 01 00 00 00 00 00 CC 00", true},
    {"device type, restart reply",[](SCmdFrame& f) { BuildDeviceType(f); },    "01 01 01 00 00 00 00 00 00 00", false},
    {"restart query",             [](SCmdFrame& f) { BuildRestartQuery(f); },  "01 01 01 00 00 00 00 00 00 00", true},
    {"restart, identification",   [](SCmdFrame& f) { BuildRestartQuery(f); },  "01 01 01 00 00 00 00 00 CC 00", false},
    {"restart, P3 set",           [](SCmdFrame& f) { BuildRestartQuery(f); },  "01 01 01 00 00 01 00 00 00 00", false},
    {"device size",               [](SCmdFrame& f) { BuildDeviceSize(f); },    "01 02 04 00 02 00 00 00 CC 00", true},
    {"device size, no marker",    [](SCmdFrame& f) { BuildDeviceSize(f); },    "01 02 04 00 02 00 00 00 00 00", false},
    {"device version",            [](SCmdFrame& f) { BuildDeviceVersion(f); }, "01 03 01 00 10 00 00 00 CC 00", true},
    {"version, size's reply",     [](SCmdFrame& f) { BuildDeviceVersion(f); }, "01 02 04 00 02 00 00 00 CC 00", false},
    // Input or output in P0.
    {"input 1",                   [](SCmdFrame& f) { BuildInputStatus(f, INPUT_1); }, "01 04 01 00 00 00 00 00 00 00", true},
    {"input 1, not connected",    [](SCmdFrame& f) { BuildInputStatus(f, INPUT_1); }, "01 04 01 00 FF 00 00 00 00 00", true},
    {"input 2, input 1's reply",  [](SCmdFrame& f) { BuildInputStatus(f, INPUT_2); }, "01 04 01 00 00 00 00 00 00 00", false},
    {"input 1, output's reply",   [](SCmdFrame& f) { BuildInputStatus(f, INPUT_1); }, "01 05 01 00 00 00 00 00 00 00", false},
    {"output A",                  [](SCmdFrame& f) { BuildOutputStatus(f, OUTPUT_A); }, "01 05 01 00 00 00 00 00 00 00", true},
    {"output B, output A's reply",[](SCmdFrame& f) { BuildOutputStatus(f, OUTPUT_B); }, "01 05 01 00 00 00 00 00 00 00", false},
    {"output A, marked reply",    [](SCmdFrame& f) { BuildOutputStatus(f, OUTPUT_A); }, "01 05 01 00 00 00 00 00 88 00", false},
    {"marked query, output B",    [](SCmdFrame& f) { BuildOutputStatusMarked(f); }, "01 05 02 00 FF 00 00 00 88 00", true},
    {"marked query, unmarked",    [](SCmdFrame& f) { BuildOutputStatusMarked(f); }, "01 05 02 00 FF 00 00 00 00 00", false},
    {"marked query, output A",    [](SCmdFrame& f) { BuildOutputStatusMarked(f); }, "01 05 01 00 00 00 00 00 88 00", false},
    {"EDID status IN3",           [](SCmdFrame& f) { BuildEdidStatus(f, INPUT_3); }, "01 0C 03 00 05 00 00 00 00 00", true},
    {"EDID status IN3, IN2's",    [](SCmdFrame& f) { BuildEdidStatus(f, INPUT_3); }, "01 0C 02 00 05 00 00 00 00 00", false},
    {"route status B",            [](SCmdFrame& f) { BuildRouteStatus(f, OUTPUT_B); }, "02 01 02 00 03 00 00 00 00 00", true},
    {"route status B, A's",       [](SCmdFrame& f) { BuildRouteStatus(f, OUTPUT_B); }, "02 01 01 00 03 00 00 00 00 00", false},
    // Output in P2.
    {"ARC status A",              [](SCmdFrame& f) { BuildArcStatus(f, OUTPUT_A); }, "10 02 0F 00 01 00 00 00 00 00", true},
    {"ARC status B, A's",         [](SCmdFrame& f) { BuildArcStatus(f, OUTPUT_B); }, "10 02 0F 00 01 00 00 00 00 00", false},
    {"route IN1 to B",            [](SCmdFrame& f) { BuildRouteSet(f, INPUT_1, OUTPUT_B); }, "02 03 00 00 02 00 00 00 00 00", true},
    {"route IN1 to B, refused",   [](SCmdFrame& f) { BuildRouteSet(f, INPUT_1, OUTPUT_B); }, "02 03 01 00 02 00 00 00 00 00", true},
    {"route IN1 to B, A's ack",   [](SCmdFrame& f) { BuildRouteSet(f, INPUT_1, OUTPUT_B); }, "02 03 00 00 01 00 00 00 00 00", false},
    {"ARC A off",                 [](SCmdFrame& f) { BuildArcSet(f, false, OUTPUT_A); }, "10 01 00 00 01 00 00 00 F0 00", true},
    {"ARC A off, on's ack",       [](SCmdFrame& f) { BuildArcSet(f, false, OUTPUT_A); }, "10 01 00 00 01 00 00 00 0F 00", false},
    {"ARC B off, A's ack",        [](SCmdFrame& f) { BuildArcSet(f, false, OUTPUT_B); }, "10 01 00 00 01 00 00 00 F0 00", false},
    // The code pair is the whole answer.
    {"beep on",                   [](SCmdFrame& f) { BuildBeepSet(f, true); },        "06 01 00 00 DD 00 00 00 00 00", true},
    {"beep status",               [](SCmdFrame& f) { BuildBeepStatus(f); },           "01 0B 00 00 00 00 00 00 00 00", true},
    {"enable A",                  [](SCmdFrame& f) { BuildOutputEnable(f, OUTPUT_A); }, "36 0F 00 00 00 00 00 00 00 00", true},
    {"enable A, refused",         [](SCmdFrame& f) { BuildOutputEnable(f, OUTPUT_A); }, "36 0F 01 00 00 00 00 00 00 00", true},
    {"enable A, disable's ack",   [](SCmdFrame& f) { BuildOutputEnable(f, OUTPUT_A); }, "36 F0 00 00 00 00 00 00 00 00", false},
    {"enable states",             [](SCmdFrame& f) { BuildOutputEnableStatus(f); },   "38 01 00 00 00 00 01 00 00 00", true},
    {"fallback",                  [](SCmdFrame& f) { BuildEdidFallback(f); },         "09 0B 12 34 56 00 00 00 00 00", true},
    // EDID settings: P2 and P3 come back; "all inputs" fixed is answered by its code.
    {"fixed all",                 [](SCmdFrame& f) { BuildFixedEdidAll(f, 0x04); },   "03 01 00 00 00 00 00 00 00 00", true},
    {"reset fixed all",           [](SCmdFrame& f) { BuildResetFixedEdidAll(f); },    "03 01 00 00 00 00 00 00 00 00", true},
    {"fixed IN2",                 [](SCmdFrame& f) { BuildFixedEdid(f, 0x04, INPUT_2); }, "03 02 00 00 02 00 00 00 00 00", true},
    {"fixed IN2, IN1's ack",      [](SCmdFrame& f) { BuildFixedEdid(f, 0x04, INPUT_2); }, "03 02 00 00 01 00 00 00 00 00", false},
    {"copy all from A",           [](SCmdFrame& f) { BuildCopyEdidAll(f, OUTPUT_A); }, "03 03 00 00 00 00 00 00 00 00", true},
    {"automatic copy all",        [](SCmdFrame& f) { BuildAutoCopyEdidAll(f, OUTPUT_B); }, "03 03 00 00 05 00 00 00 00 00", true},
    {"automatic copy, page's ack",[](SCmdFrame& f) { BuildAutoCopyEdidAll(f, OUTPUT_B); }, "03 03 00 00 00 00 00 00 00 00", false},
    {"copy A to IN4",             [](SCmdFrame& f) { BuildCopyEdid(f, OUTPUT_A, INPUT_4); }, "03 04 00 00 04 00 00 00 00 00", true},
    {"copy A to IN4, IN3's ack",  [](SCmdFrame& f) { BuildCopyEdid(f, OUTPUT_A, INPUT_4); }, "03 04 00 00 03 00 00 00 00 00", false},
    {"upload begin",              [](SCmdFrame& f) { BuildUploadEdidBegin(f); },      "03 08 00 00 00 00 00 00 BB 00", true},
    {"upload step 1",             [](SCmdFrame& f) { BuildUploadEdidStep1(f, INPUT_2); }, "03 07 AA 00 00 00 00 00 00 00", true},
    {"upload step 1, step 2's",   [](SCmdFrame& f) { BuildUploadEdidStep1(f, INPUT_2); }, "03 07 00 00 00 01 00 00 00 00", false},
    {"upload step 2",             [](SCmdFrame& f) { BuildUploadEdidStep2(f); },      "03 07 00 00 00 01 00 00 00 00", true},
    {"upload step 2, step 1's",   [](SCmdFrame& f) { BuildUploadEdidStep2(f); },      "03 07 AA 00 00 00 00 00 00 00", false},
    {"upload all step 2",         [](SCmdFrame& f) { BuildUploadEdidAllStep2(f); },   "03 06 00 00 00 01 00 00 00 00", true},
    {"upload all step 2, 03 07",  [](SCmdFrame& f) { BuildUploadEdidAllStep2(f); },   "03 07 00 00 00 01 00 00 00 00", false},
    // Firmware steps share 20 01; each reply has its own shape.
    {"fw start",                  [](SCmdFrame& f) { BuildFirmwareStart(f); },        "20 01 AA 00 00 00 00 00 00 00", true},
    {"fw start, mode echo",       [](SCmdFrame& f) { BuildFirmwareStart(f); },        "20 01 00 00 00 00 00 00 EE 00", false},
    {"fw mode",                   [](SCmdFrame& f) { BuildFirmwareUpgradeMode(f); },  "20 01 00 00 00 00 00 00 EE 00", true},
    {"fw mode, late accept",      [](SCmdFrame& f) { BuildFirmwareUpgradeMode(f); },  "20 01 AA 00 00 00 00 00 00 00", false},
    {"fw mode, prepared",         [](SCmdFrame& f) { BuildFirmwareUpgradeMode(f); },  "20 01 00 00 00 00 00 00 00 00", false},
    {"fw prepare",                [](SCmdFrame& f) { BuildFirmwarePrepare(f); },      "20 01 00 00 00 00 00 00 00 00", true},
    {"fw prepare, second echo",   [](SCmdFrame& f) { BuildFirmwarePrepare(f); },      "20 01 00 00 00 00 00 00 EE 00", false},
    {"fw prepare, block ack",     [](SCmdFrame& f) { BuildFirmwarePrepare(f); },      "20 01 00 00 03 01 01 40 F0 00", false},
    {"fw header",                 [](SCmdFrame& f) { BuildFirmwareBlockHeader(f, false, FW_POSITION_SEQUENCE, 2); }, "20 01 00 00 03 01 01 40 00 00", true},
    {"fw header, skip advice",    [](SCmdFrame& f) { BuildFirmwareBlockHeader(f, false, FW_POSITION_SEQUENCE, 0); }, "20 01 00 00 01 01 01 40 B0 00", true},
    {"fw last header",            [](SCmdFrame& f) { BuildFirmwareBlockHeader(f, true, FW_POSITION_B0, 1); }, "20 01 00 00 09 01 01 B0 00 00", true},
    {"fw header, mode echo",      [](SCmdFrame& f) { BuildFirmwareBlockHeader(f, false, FW_POSITION_SEQUENCE, 2); }, "20 01 00 00 00 00 00 00 EE 00", false},
    {"fw header, prepared",       [](SCmdFrame& f) { BuildFirmwareBlockHeader(f, false, FW_POSITION_SEQUENCE, 2); }, "20 01 00 00 00 00 00 00 00 00", false},
    {"fw header, restart reply",  [](SCmdFrame& f) { BuildFirmwareBlockHeader(f, false, FW_POSITION_SEQUENCE, 2); }, "01 01 01 00 00 00 00 00 00 00", false},
};
// clang-format on

class ReplyAnswersTest : public ::testing::TestWithParam<Row> {};

// Runs once per kRows entry and checks ReplyAnswers against the row's expectation. For "input 2,
// input 1's reply", for example, the command names input 2 while the reply's P0 is 01, input 1's
// value, so the result must be false.
TEST_P(ReplyAnswersTest, TellsTheAnswerFromTheRest) {
    const Row& row = GetParam();
    // A fresh frame for each row, so nothing an earlier builder wrote can make two commands look
    // alike.
    SCmdFrame command;
    row.build(command);
    // The reply is built independently of the command, so each row tests the pair exactly as
    // written.
    const SCmdFrame reply = Reply(row.reply);
    // Both frames are printed in full, header and checksum included, so a failing row shows
    // exactly which byte differs.
    EXPECT_EQ(ReplyAnswers(command, reply), row.answers)
        << row.name << "\n command " << ToHex(command.data(), FRAME_SIZE) << "\n reply   "
        << ToHex(reply.data(), FRAME_SIZE);
}

// Makes one test case of each kRows entry; the lambda gives each case the name used by gtest
// filters and reports.
INSTANTIATE_TEST_SUITE_P(Catalogue, ReplyAnswersTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             // gtest accepts only letters, digits and underscores in a
                             // parameterised test's name, so every other character becomes '_'.
                             std::string n;
                             // The cast to unsigned char keeps isalnum defined for bytes above
                             // 0x7F, which a plain char may hold as a negative value.
                             for (const char* c = info.param.name; *c; ++c)
                                 n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             // Appending the index keeps names unique and non-empty even if two
                             // row names map to the same text; "device type" at index 0 becomes
                             // device_type_0.
                             return n + "_" + std::to_string(info.index);
                         });

// A frame never answers itself by accident of an empty buffer: a cleared command (code 00 00)
// is answered by nothing a switch sends.
TEST(ReplyAnswers, ClearedCommandIsAnsweredByNoReply) {
    SCmdFrame command;
    command.ClearCommand();
    // An input-status reply that the input 1 row accepts must not count for the cleared command.
    EXPECT_FALSE(ReplyAnswers(command, Reply("01 04 01 00 00 00 00 00 00 00")));
    // A firmware block-header reply, which the table accepts for fw header, is refused as well.
    EXPECT_FALSE(ReplyAnswers(command, Reply("20 01 00 00 03 01 01 40 00 00")));
    // Even a reply whose code bytes equal the cleared command's 00 00 is refused, so matching is
    // more than equality of the code pair.
    EXPECT_FALSE(ReplyAnswers(command, Reply("00 00 00 00 00 00 00 00 00 00")));
}

}  // namespace
}  // namespace hmc

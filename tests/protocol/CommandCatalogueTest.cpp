// Every builder against the bytes of its catalogue row. The frame starts dirty, so a builder
// that forgets to clear a byte, or writes one too many, shows up; the checksum byte is left 0.

#include <gtest/gtest.h>

#include "protocol/CommandCatalogue.h"
#include "protocol/FixedEdid.h"
#include "tests/support/Hex.h"

namespace hmc {
namespace {

using test::ToHex;

// One catalogue row: a name for failure messages, the builder wrapped so every row has the same
// signature, and the expected frame in hex.
struct Row {
    const char* name;
    void (*build)(SCmdFrame&);
    const char* expected;  // all 13 bytes
};

// clang-format off
const Row kRows[] = {
    // Status and identification queries.
    {"device type",        [](SCmdFrame& f) { BuildDeviceType(f); },          "A5 5B 01 01 00 00 00 00 00 00 CC 00 00"},
    {"restart query",      [](SCmdFrame& f) { BuildRestartQuery(f); },        "A5 5B 01 01 00 00 00 00 00 00 00 00 00"},
    {"device size",        [](SCmdFrame& f) { BuildDeviceSize(f); },          "A5 5B 01 02 00 00 00 00 00 00 CC 00 00"},
    {"device version",     [](SCmdFrame& f) { BuildDeviceVersion(f); },       "A5 5B 01 03 00 00 00 00 00 00 CC 00 00"},
    {"input status IN1",   [](SCmdFrame& f) { BuildInputStatus(f, INPUT_1); },"A5 5B 01 04 01 00 00 00 00 00 00 00 00"},
    {"input status IN4",   [](SCmdFrame& f) { BuildInputStatus(f, INPUT_4); },"A5 5B 01 04 04 00 00 00 00 00 00 00 00"},
    {"output status B",    [](SCmdFrame& f) { BuildOutputStatus(f, OUTPUT_B); }, "A5 5B 01 05 02 00 00 00 00 00 00 00 00"},
    {"output status 88",   [](SCmdFrame& f) { BuildOutputStatusMarked(f); },  "A5 5B 01 05 02 00 02 00 00 00 88 00 00"},
    {"beep status",        [](SCmdFrame& f) { BuildBeepStatus(f); },          "A5 5B 01 0B 00 00 00 00 00 00 00 00 00"},
    {"EDID status IN3",    [](SCmdFrame& f) { BuildEdidStatus(f, INPUT_3); },  "A5 5B 01 0C 03 00 00 00 00 00 00 00 00"},
    {"route status A",     [](SCmdFrame& f) { BuildRouteStatus(f, OUTPUT_A); },"A5 5B 02 01 01 00 00 00 00 00 00 00 00"},
    {"ARC status B",       [](SCmdFrame& f) { BuildArcStatus(f, OUTPUT_B); },  "A5 5B 10 02 00 00 02 00 00 00 00 00 00"},
    {"output enable status",[](SCmdFrame& f) { BuildOutputEnableStatus(f); }, "A5 5B 38 01 00 00 00 00 00 00 00 00 00"},
    // Settings.
    {"route IN1 to A (also reset)", [](SCmdFrame& f) { BuildRouteSet(f, INPUT_1, OUTPUT_A); }, "A5 5B 02 03 01 00 01 00 00 00 00 00 00"},
    {"route IN3 to A (factory reset)", [](SCmdFrame& f) { BuildRouteSet(f, INPUT_3, OUTPUT_A); }, "A5 5B 02 03 03 00 01 00 00 00 00 00 00"},
    {"route IN4 to B",     [](SCmdFrame& f) { BuildRouteSet(f, INPUT_4, OUTPUT_B); }, "A5 5B 02 03 04 00 02 00 00 00 00 00 00"},
    {"beep on",            [](SCmdFrame& f) { BuildBeepSet(f, true); },       "A5 5B 06 01 0F 00 DD 00 00 00 00 00 00"},
    {"beep off",           [](SCmdFrame& f) { BuildBeepSet(f, false); },      "A5 5B 06 01 F0 00 00 00 00 00 00 00 00"},
    {"ARC on A",           [](SCmdFrame& f) { BuildArcSet(f, true, OUTPUT_A); },  "A5 5B 10 01 0F 00 01 00 00 00 0F 00 00"},
    {"ARC off B",          [](SCmdFrame& f) { BuildArcSet(f, false, OUTPUT_B); }, "A5 5B 10 01 F0 00 02 00 00 00 F0 00 00"},
    {"enable A",           [](SCmdFrame& f) { BuildOutputEnable(f, OUTPUT_A); },  "A5 5B 36 0F 00 01 00 00 00 00 00 00 00"},
    {"enable B",           [](SCmdFrame& f) { BuildOutputEnable(f, OUTPUT_B); },  "A5 5B 36 0F 00 00 00 01 00 00 00 00 00"},
    {"disable A",          [](SCmdFrame& f) { BuildOutputDisable(f, OUTPUT_A); }, "A5 5B 36 F0 00 01 00 00 00 00 00 00 00"},
    {"disable B",          [](SCmdFrame& f) { BuildOutputDisable(f, OUTPUT_B); }, "A5 5B 36 F0 00 00 00 01 00 00 00 00 00"},
    // EDID.
    {"fixed EDID all, entry 04", [](SCmdFrame& f) { BuildFixedEdidAll(f, 0x04); }, "A5 5B 03 01 04 F0 00 00 00 00 00 00 00"},
    {"fixed EDID all, reset",    [](SCmdFrame& f) { BuildResetFixedEdidAll(f); }, "A5 5B 03 01 12 F0 05 00 00 00 00 00 00"},
    {"fixed EDID IN2, AUTO",     [](SCmdFrame& f) { BuildFixedEdid(f, EDID_AUTO_NUMBER, INPUT_2); }, "A5 5B 03 02 12 F0 02 00 00 00 00 00 00"},
    {"copy EDID all from B",     [](SCmdFrame& f) { BuildCopyEdidAll(f, OUTPUT_B); }, "A5 5B 03 03 02 00 00 00 00 00 00 00 00"},
    {"copy EDID all, automatic", [](SCmdFrame& f) { BuildAutoCopyEdidAll(f, OUTPUT_A); }, "A5 5B 03 03 01 F0 05 00 00 00 00 00 00"},
    {"copy EDID A to IN4",       [](SCmdFrame& f) { BuildCopyEdid(f, OUTPUT_A, INPUT_4); }, "A5 5B 03 04 01 00 04 00 00 00 00 00 00"},
    {"upload begin",             [](SCmdFrame& f) { BuildUploadEdidBegin(f); }, "A5 5B 03 08 F0 00 00 00 00 00 BB 00 00"},
    {"upload IN3 step 1",        [](SCmdFrame& f) { BuildUploadEdidStep1(f, INPUT_3); }, "A5 5B 03 07 03 F0 00 00 00 00 00 00 00"},
    {"upload step 2",            [](SCmdFrame& f) { BuildUploadEdidStep2(f); }, "A5 5B 03 07 56 00 00 01 00 00 00 00 00"},
    {"upload all step 1",        [](SCmdFrame& f) { BuildUploadEdidAllStep1(f); }, "A5 5B 03 06 FE F0 00 00 00 00 00 00 00"},
    {"upload all step 2",        [](SCmdFrame& f) { BuildUploadEdidAllStep2(f); }, "A5 5B 03 06 56 00 00 01 00 00 00 00 00"},
    {"EDID fallback",            [](SCmdFrame& f) { BuildEdidFallback(f); }, "A5 5B 09 0B 00 00 00 00 00 00 00 00 00"},
    // Firmware upgrade.
    {"firmware start",    [](SCmdFrame& f) { BuildFirmwareStart(f); },       "A5 5B 20 01 01 00 00 00 00 00 00 00 00"},
    {"firmware mode",     [](SCmdFrame& f) { BuildFirmwareUpgradeMode(f); }, "A5 5B 20 01 80 00 00 00 00 00 EE 00 00"},
    {"firmware prepare",  [](SCmdFrame& f) { BuildFirmwarePrepare(f); },     "A5 5B 20 01 10 00 00 00 00 00 00 00 00"},
    {"block header 40/03", [](SCmdFrame& f) { BuildFirmwareBlockHeader(f, false, FW_POSITION_SEQUENCE, 0x03); }, "A5 5B 20 01 AA 00 00 01 01 40 03 00 00"},
    {"last block B0/01",  [](SCmdFrame& f) { BuildFirmwareBlockHeader(f, true, FW_POSITION_B0, 0x01); }, "A5 5B 20 01 56 00 00 01 01 B0 01 00 00"},
};
// clang-format on

TEST(CommandCatalogue, BuildersWriteExactlyTheirRow) {
    // Every builder starts from the same dirty frame. Any payload or checksum byte it fails to
    // write keeps E7, so the hex shows a mismatch. For example, "beep off" must end up with F0 in
    // byte 4 and 00 in every byte from 5 through 12.
    for (const Row& row : kRows) {
        SCmdFrame f;
        f.bytes.fill(0xE7);  // a previous command's leftovers, checksum included
        // The header bytes are preset, so a builder that leaves bytes 0 and 1 alone still matches.
        // Only a builder that writes other values there fails.
        f.bytes[0] = FRAME_HEADER_1;
        f.bytes[1] = FRAME_HEADER_2;
        row.build(f);
        // ToHex gives uppercase byte pairs separated by single spaces, the same form as the
        // expected strings; row.name identifies the failing builder.
        EXPECT_EQ(ToHex(f.data(), FRAME_SIZE), row.expected) << row.name;
    }
}

TEST(CommandCatalogue, RebuildingGivesIdenticalBytes) {
    // A retry re-sends the buffer; a rebuild of the same command must not differ either.
    SCmdFrame f;
    // The checksum is completed, so the saved copy holds the full 13 bytes that a retry would
    // send.
    BuildArcSet(f, true, OUTPUT_B);
    f.CompleteChecksum();
    const auto first = f.bytes;
    // A different command is built in between, and it leaves EE in byte 10 and 80 in byte 4. The
    // rebuild must overwrite both, or the comparison fails.
    BuildFirmwareUpgradeMode(f);
    BuildArcSet(f, true, OUTPUT_B);
    f.CompleteChecksum();
    // The comparison includes the checksum byte, so a rebuilt frame that differed anywhere would
    // also carry a different checksum.
    EXPECT_EQ(ToHex(f.data(), FRAME_SIZE), ToHex(first.data(), FRAME_SIZE));
}

TEST(CommandCatalogue, RepliesAreRecognisedByCodePair) {
    SCmdFrame reply;
    // Only the code bytes matter here, so the checksum is not completed.
    BuildRouteSet(reply, INPUT_1, OUTPUT_A);
    // The route set row has 02 03 as its code bytes. CMD_ROUTE_STATUS is 02 01, so it shares the
    // first byte but must still fail to match.
    EXPECT_TRUE(HasCode(reply, CMD_ROUTE_SET));
    EXPECT_FALSE(HasCode(reply, CMD_ROUTE_STATUS));
    EXPECT_FALSE(HasCode(reply, SCmdCode{0x03, 0x02}));  // code bytes are not swapped
}

}  // namespace
}  // namespace hmc

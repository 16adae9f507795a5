/*
 * Builds every outgoing command into a caller's frame. Each builder resets the command bytes and
 * writes its code pair through Start, then sets only its own parameters with SetP. Several
 * commands share a code pair and differ only in their parameters, such as the four firmware
 * commands.
 */
#include "protocol/CommandCatalogue.h"

#include "protocol/FixedEdid.h"

namespace hmc {

namespace {

// Clears bytes 2..12 and writes the code pair; the parameters stay 0.
void Start(SCmdFrame& f, SCmdCode c) {
    f.ClearCommand();
    f.bytes[FRAME_CODE_1] = c.code1;
    f.bytes[FRAME_CODE_2] = c.code2;
}

// Maps the on/off flag to 0F or F0, the state values that the ARC and beep settings carry.
std::uint8_t OnOff(bool on) { return on ? STATE_ON : STATE_OFF; }

// Output enable and disable name the output by the parameter they set to 01.
void MarkOutput(SCmdFrame& f, std::uint8_t output) {
    // An output other than A or B writes no byte, so the command carries only its code pair.
    if (output == OUTPUT_A) f.SetP(1, 0x01);
    if (output == OUTPUT_B) f.SetP(3, 0x01);
}

}  // namespace

void BuildDeviceType(SCmdFrame& f) {
    Start(f, CMD_DEVICE_TYPE);
    // The CC marker is all that tells this query apart from BuildRestartQuery, which sends 01 01
    // with no parameters.
    f.SetP(6, MARKER_IDENT);
}

void BuildRestartQuery(SCmdFrame& f) { Start(f, CMD_DEVICE_TYPE); }

void BuildDeviceSize(SCmdFrame& f) {
    Start(f, CMD_DEVICE_SIZE);
    f.SetP(6, MARKER_IDENT);
}

void BuildDeviceVersion(SCmdFrame& f) {
    Start(f, CMD_DEVICE_VERSION);
    f.SetP(6, MARKER_IDENT);
}

void BuildInputStatus(SCmdFrame& f, std::uint8_t input) {
    Start(f, CMD_INPUT_STATUS);
    f.SetP(0, input);
}

void BuildOutputStatus(SCmdFrame& f, std::uint8_t output) {
    Start(f, CMD_OUTPUT_STATUS);
    f.SetP(0, output);
}

void BuildOutputStatusMarked(SCmdFrame& f) {
    Start(f, CMD_OUTPUT_STATUS);
    f.SetP(0, OUTPUT_B);
    // Output B is written twice, in P0 and P2, with the 88 marker of the automatic EDID run in P6.
    f.SetP(2, OUTPUT_B);
    f.SetP(6, MARKER_AUTO_EDID);
}

void BuildBeepStatus(SCmdFrame& f) { Start(f, CMD_BEEP_STATUS); }

void BuildEdidStatus(SCmdFrame& f, std::uint8_t input) {
    Start(f, CMD_EDID_STATUS);
    f.SetP(0, input);
}

void BuildRouteStatus(SCmdFrame& f, std::uint8_t output) {
    Start(f, CMD_ROUTE_STATUS);
    f.SetP(0, output);
}

void BuildArcStatus(SCmdFrame& f, std::uint8_t output) {
    Start(f, CMD_ARC_STATUS);
    f.SetP(2, output);
}

void BuildOutputEnableStatus(SCmdFrame& f) { Start(f, CMD_OUTPUT_ENABLE_STATUS); }

void BuildRouteSet(SCmdFrame& f, std::uint8_t input, std::uint8_t output) {
    Start(f, CMD_ROUTE_SET);
    // Example: input 3 to output B gives code 02 03 with P0 = 03 and P2 = 02.
    f.SetP(0, input);
    f.SetP(2, output);
}

void BuildBeepSet(SCmdFrame& f, bool on) {
    Start(f, CMD_BEEP_SET);
    f.SetP(0, OnOff(on));
    // On gives P0 = 0F and P2 = DD; off gives P0 = F0 and P2 = 00.
    f.SetP(2, on ? BEEP_ON_TAG : 0x00);
}

void BuildArcSet(SCmdFrame& f, bool on, std::uint8_t output) {
    Start(f, CMD_ARC_SET);
    f.SetP(0, OnOff(on));
    f.SetP(2, output);
    // P6 repeats the on/off state of P0, for example 0F in both for on.
    f.SetP(6, OnOff(on));
}

void BuildOutputEnable(SCmdFrame& f, std::uint8_t output) {
    Start(f, CMD_OUTPUT_ENABLE);
    MarkOutput(f, output);
}

void BuildOutputDisable(SCmdFrame& f, std::uint8_t output) {
    Start(f, CMD_OUTPUT_DISABLE);
    MarkOutput(f, output);
}

void BuildFixedEdidAll(SCmdFrame& f, std::uint8_t number) {
    Start(f, CMD_FIXED_EDID_ALL);
    f.SetP(0, number);
    f.SetP(1, EDID_SET_TAG);
}

void BuildResetFixedEdidAll(SCmdFrame& f) {
    Start(f, CMD_FIXED_EDID_ALL);
    // The reset is the all-inputs fixed EDID command, sent with EDID_AUTO's number 12 plus the 05
    // run-all value in P2.
    f.SetP(0, EDID_AUTO_NUMBER);
    f.SetP(1, EDID_SET_TAG);
    f.SetP(2, EDID_RUN_ALL);
}

void BuildFixedEdid(SCmdFrame& f, std::uint8_t number, std::uint8_t input) {
    Start(f, CMD_FIXED_EDID);
    f.SetP(0, number);
    f.SetP(1, EDID_SET_TAG);
    f.SetP(2, input);
}

void BuildCopyEdidAll(SCmdFrame& f, std::uint8_t fromOutput) {
    Start(f, CMD_COPY_EDID_ALL);
    f.SetP(0, fromOutput);
}

void BuildAutoCopyEdidAll(SCmdFrame& f, std::uint8_t fromOutput) {
    Start(f, CMD_COPY_EDID_ALL);
    f.SetP(0, fromOutput);
    f.SetP(1, EDID_SET_TAG);
    // Same code as BuildCopyEdidAll; only the F0 tag in P1 and the 05 run-all value in P2 mark the
    // automatic run.
    f.SetP(2, EDID_RUN_ALL);
}

void BuildCopyEdid(SCmdFrame& f, std::uint8_t fromOutput, std::uint8_t input) {
    Start(f, CMD_COPY_EDID);
    f.SetP(0, fromOutput);
    f.SetP(2, input);
}

void BuildUploadEdidBegin(SCmdFrame& f) {
    Start(f, CMD_UPLOAD_EDID_BEGIN);
    f.SetP(0, EDID_SET_TAG);
    f.SetP(6, MARKER_EDID_UPLOAD);
}

void BuildUploadEdidStep1(SCmdFrame& f, std::uint8_t input) {
    Start(f, CMD_UPLOAD_EDID);
    f.SetP(0, input);
    f.SetP(1, EDID_SET_TAG);
}

void BuildUploadEdidStep2(SCmdFrame& f) {
    Start(f, CMD_UPLOAD_EDID);
    f.SetP(0, EDID_UPLOAD_BLOCK);
    f.SetP(3, EDID_UPLOAD_BLOCK_COUNT);
}

void BuildUploadEdidAllStep1(SCmdFrame& f) {
    Start(f, CMD_UPLOAD_EDID_ALL);
    f.SetP(0, EDID_UPLOAD_ALL_INPUTS);
    f.SetP(1, EDID_SET_TAG);
}

void BuildUploadEdidAllStep2(SCmdFrame& f) {
    Start(f, CMD_UPLOAD_EDID_ALL);
    f.SetP(0, EDID_UPLOAD_BLOCK);
    f.SetP(3, EDID_UPLOAD_BLOCK_COUNT);
}

void BuildEdidFallback(SCmdFrame& f) { Start(f, CMD_EDID_FALLBACK); }

void BuildFirmwareStart(SCmdFrame& f) {
    Start(f, CMD_FIRMWARE);
    f.SetP(0, FW_START);
}

void BuildFirmwareUpgradeMode(SCmdFrame& f) {
    Start(f, CMD_FIRMWARE);
    f.SetP(0, FW_UPGRADE_MODE);
    f.SetP(6, MARKER_FW_MODE);
}

void BuildFirmwarePrepare(SCmdFrame& f) {
    Start(f, CMD_FIRMWARE);
    f.SetP(0, FW_PREPARE);
}

void BuildFirmwareBlockHeader(SCmdFrame& f, bool last, std::uint8_t position,
                              std::uint8_t positionValue) {
    Start(f, CMD_FIRMWARE);
    // The last flag only swaps P0 from AA to 56; the position pair comes from NextFirmwareBlock.
    f.SetP(0, last ? FW_LAST_BLOCK : FW_BLOCK);
    f.SetP(3, 0x01);
    f.SetP(4, 0x01);
    f.SetP(5, position);
    f.SetP(6, positionValue);
}

}  // namespace hmc

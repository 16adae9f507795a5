#pragma once
// Every command the controller sends, as a code pair and a builder.
//
// A builder follows the one rule of the command buffer: it clears bytes 2..12 of the frame
// (the header stays) and writes the two code bytes and exactly the parameter bytes of its
// command; every other parameter is 0. The checksum is left to the send path.

#include <cstdint>

#include "protocol/SCmdFrame.h"

namespace hmc {

// The two code bytes of a command, in wire order (byte 2, byte 3).
struct SCmdCode {
    std::uint8_t code1;
    std::uint8_t code2;

    constexpr bool operator==(const SCmdCode&) const = default;
};

// True when the frame carries the code pair (a reply carries its command's code).
inline bool HasCode(const SCmdFrame& f, SCmdCode c) { return f.Is(c.code1, c.code2); }

// --- Code pairs --------------------------------------------------------------------------------

// Status and identification queries.
inline constexpr SCmdCode CMD_DEVICE_TYPE{0x01, 0x01};
inline constexpr SCmdCode CMD_DEVICE_SIZE{0x01, 0x02};
inline constexpr SCmdCode CMD_DEVICE_VERSION{0x01, 0x03};
inline constexpr SCmdCode CMD_INPUT_STATUS{0x01, 0x04};
inline constexpr SCmdCode CMD_OUTPUT_STATUS{0x01, 0x05};
inline constexpr SCmdCode CMD_BEEP_STATUS{0x01, 0x0B};
inline constexpr SCmdCode CMD_EDID_STATUS{0x01, 0x0C};
inline constexpr SCmdCode CMD_ROUTE_STATUS{0x02, 0x01};
inline constexpr SCmdCode CMD_ARC_STATUS{0x10, 0x02};
inline constexpr SCmdCode CMD_OUTPUT_ENABLE_STATUS{0x38, 0x01};

// Settings.
inline constexpr SCmdCode CMD_ROUTE_SET{0x02, 0x03};
inline constexpr SCmdCode CMD_BEEP_SET{0x06, 0x01};
inline constexpr SCmdCode CMD_ARC_SET{0x10, 0x01};
inline constexpr SCmdCode CMD_OUTPUT_ENABLE{0x36, 0x0F};
inline constexpr SCmdCode CMD_OUTPUT_DISABLE{0x36, 0xF0};

// EDID.
inline constexpr SCmdCode CMD_FIXED_EDID_ALL{0x03, 0x01};
inline constexpr SCmdCode CMD_FIXED_EDID{0x03, 0x02};
inline constexpr SCmdCode CMD_COPY_EDID_ALL{0x03, 0x03};
inline constexpr SCmdCode CMD_COPY_EDID{0x03, 0x04};
inline constexpr SCmdCode CMD_UPLOAD_EDID_BEGIN{0x03, 0x08};
inline constexpr SCmdCode CMD_UPLOAD_EDID{0x03, 0x07};
inline constexpr SCmdCode CMD_UPLOAD_EDID_ALL{0x03, 0x06};
inline constexpr SCmdCode CMD_EDID_FALLBACK{0x09, 0x0B};

// Firmware upgrade.
inline constexpr SCmdCode CMD_FIRMWARE{0x20, 0x01};

// --- Recurring parameter values ----------------------------------------------------------------

inline constexpr std::uint8_t INPUT_1 = 0x01;
inline constexpr std::uint8_t INPUT_2 = 0x02;
inline constexpr std::uint8_t INPUT_3 = 0x03;
inline constexpr std::uint8_t INPUT_4 = 0x04;
inline constexpr int INPUT_COUNT = 4;
inline constexpr std::uint8_t OUTPUT_A = 0x01;
inline constexpr std::uint8_t OUTPUT_B = 0x02;
inline constexpr int OUTPUT_COUNT = 2;

// On / off of ARC, beep and output enable.
inline constexpr std::uint8_t STATE_ON = 0x0F;
inline constexpr std::uint8_t STATE_OFF = 0xF0;

// Status replies: 00 means connected; every other value reads as not connected.
inline constexpr std::uint8_t CONNECTED = 0x00;
inline constexpr std::uint8_t NOT_CONNECTED = 0xFF;
// P0 of a reply that acknowledges a setting.
inline constexpr std::uint8_t ACK_OK = 0x00;

// Markers carried in P6.
inline constexpr std::uint8_t MARKER_IDENT = 0xCC;        // firmware page queries
inline constexpr std::uint8_t MARKER_AUTO_EDID = 0x88;    // output query of the automatic EDID run
inline constexpr std::uint8_t MARKER_EDID_UPLOAD = 0xBB;  // start of an EDID file upload
inline constexpr std::uint8_t MARKER_FW_MODE = 0xEE;      // firmware upgrade mode

// Beep: P2 of the "on" setting, and of a reply that reports the beep on.
inline constexpr std::uint8_t BEEP_ON_TAG = 0xDD;

// EDID commands: P1 of every EDID setting, P2 of the reset and automatic runs ("all inputs"
// in those runs), P0 of the "all inputs" upload step 1, P0 of an upload step 2, P3 of step 2.
inline constexpr std::uint8_t EDID_SET_TAG = 0xF0;
inline constexpr std::uint8_t EDID_RUN_ALL = 0x05;
inline constexpr std::uint8_t EDID_UPLOAD_ALL_INPUTS = 0xFE;
inline constexpr std::uint8_t EDID_UPLOAD_BLOCK = 0x56;
inline constexpr std::uint8_t EDID_UPLOAD_BLOCK_COUNT = 0x01;
// P0 of the step-1 reply: the switch is ready for the block.
inline constexpr std::uint8_t EDID_UPLOAD_READY = 0xAA;

// Firmware: P0 of the start, mode, prepare and block header commands; P0 of the accepted
// start; P5 values of a block header.
inline constexpr std::uint8_t FW_START = 0x01;
inline constexpr std::uint8_t FW_UPGRADE_MODE = 0x80;
inline constexpr std::uint8_t FW_PREPARE = 0x10;
inline constexpr std::uint8_t FW_BLOCK = 0xAA;
inline constexpr std::uint8_t FW_LAST_BLOCK = 0x56;
inline constexpr std::uint8_t FW_ACCEPTED = 0xAA;
inline constexpr std::uint8_t FW_POSITION_SEQUENCE = 0x40;  // P6 = bits 8..15 of the sequence
inline constexpr std::uint8_t FW_POSITION_B0 = 0xB0;        // P6 = 01

// --- Builders ----------------------------------------------------------------------------------
// Each one clears bytes 2..12 and writes its command. Arguments are written as given; the
// callers pass the values above.

// Status and identification queries.
void BuildDeviceType(SCmdFrame& f);     // 01 01, P6 = CC
void BuildRestartQuery(SCmdFrame& f);   // 01 01, no parameters
void BuildDeviceSize(SCmdFrame& f);     // 01 02, P6 = CC
void BuildDeviceVersion(SCmdFrame& f);  // 01 03, P6 = CC
void BuildInputStatus(SCmdFrame& f, std::uint8_t input);
void BuildOutputStatus(SCmdFrame& f, std::uint8_t output);
void BuildOutputStatusMarked(SCmdFrame& f);  // 01 05, P0 = 02, P2 = 02, P6 = 88
void BuildBeepStatus(SCmdFrame& f);
void BuildEdidStatus(SCmdFrame& f, std::uint8_t input);
void BuildRouteStatus(SCmdFrame& f, std::uint8_t output);
void BuildArcStatus(SCmdFrame& f, std::uint8_t output);  // output in P2
void BuildOutputEnableStatus(SCmdFrame& f);

// Settings.
void BuildRouteSet(SCmdFrame& f, std::uint8_t input, std::uint8_t output);
void BuildBeepSet(SCmdFrame& f, bool on);
void BuildArcSet(SCmdFrame& f, bool on, std::uint8_t output);
// Output A sets P1, output B sets P3; any other value sets neither.
void BuildOutputEnable(SCmdFrame& f, std::uint8_t output);
void BuildOutputDisable(SCmdFrame& f, std::uint8_t output);

// EDID. `number` is the number a fixed entry is sent as (FixedEdid.h).
void BuildFixedEdidAll(SCmdFrame& f, std::uint8_t number);
void BuildResetFixedEdidAll(SCmdFrame& f);  // 03 01, P0 = 12, P1 = F0, P2 = 05
void BuildFixedEdid(SCmdFrame& f, std::uint8_t number, std::uint8_t input);
void BuildCopyEdidAll(SCmdFrame& f, std::uint8_t fromOutput);
void BuildAutoCopyEdidAll(SCmdFrame& f, std::uint8_t fromOutput);  // P1 = F0, P2 = 05
void BuildCopyEdid(SCmdFrame& f, std::uint8_t fromOutput, std::uint8_t input);
void BuildUploadEdidBegin(SCmdFrame& f);
void BuildUploadEdidStep1(SCmdFrame& f, std::uint8_t input);
void BuildUploadEdidStep2(SCmdFrame& f);  // the EDID block follows
void BuildUploadEdidAllStep1(SCmdFrame& f);
void BuildUploadEdidAllStep2(SCmdFrame& f);  // the EDID block follows
void BuildEdidFallback(SCmdFrame& f);

// Firmware upgrade.
void BuildFirmwareStart(SCmdFrame& f);
void BuildFirmwareUpgradeMode(SCmdFrame& f);
void BuildFirmwarePrepare(SCmdFrame& f);
// P0 = AA (56 for the last block), P3 = 01, P4 = 01, P5 and P6 = the block position.
void BuildFirmwareBlockHeader(SCmdFrame& f, bool last, std::uint8_t position,
                              std::uint8_t positionValue);

}  // namespace hmc

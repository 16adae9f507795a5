#pragma once
// Everything the simulated switch knows about itself; a plain record that tests read and
// scenarios change through the model's setters.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/SimCodes.h"

namespace hmc::sim {

enum class FirmwarePhase {
    Idle,         // normal operation
    Accepted,     // start command accepted, waiting for the upgrade-mode command
    UpgradeMode,  // upgrade mode entered, waiting for "prepare"
    Transfer,     // prepared: block headers and blocks are taken
    Restarting,   // the last block arrived; silent until the restart delay has passed
};

// One firmware block header as received (P0, P5, P6 tell last/normal and the block position).
struct FirmwareHeader {
    std::uint8_t p0 = 0;
    std::uint8_t p5 = 0;
    std::uint8_t p6 = 0;
    bool operator==(const FirmwareHeader&) const = default;
};

struct DeviceState {
    std::array<bool, NUM_INPUTS> sourceConnected{};
    std::array<bool, NUM_OUTPUTS> displayConnected{};
    std::array<std::uint8_t, NUM_OUTPUTS> route{1, 1};  // input routed to output A, B
    std::array<bool, NUM_OUTPUTS> arcOn{};
    std::array<bool, NUM_OUTPUTS> outputEnabled{true, true};
    bool beepOn = true;

    // EDID each input presents, as its status value (00..0E fixed, 0F/10 copy, 12 automatic,
    // 13 uploaded file) and the data of an uploaded file per input (empty when none).
    std::array<std::uint8_t, NUM_INPUTS> edidStatus{EDID_AUTO, EDID_AUTO, EDID_AUTO, EDID_AUTO};
    std::array<std::vector<std::uint8_t>, NUM_INPUTS> uploadedEdid;
    std::uint8_t fallbackEdidStatus = 0x03;  // what 09 0B gives every input: 1080p stereo

    // Identification.
    std::uint8_t deviceType = 0x01;  // 01 HDMI matrix
    std::uint8_t portCountA = 4;     // inputs
    std::uint8_t portCountB = 2;     // outputs
    std::uint8_t versionMajor = 1;
    std::uint8_t versionMinor = 16;

    // Firmware upgrade.
    FirmwarePhase firmwarePhase = FirmwarePhase::Idle;
    std::vector<std::uint8_t> firmwareImage;      // blocks at the offsets the switch wrote them
    std::vector<FirmwareHeader> firmwareHeaders;  // every accepted header, in order
    std::size_t firmwareWriteOffset = 0;
    int firmwareBlocksAcked = 0;
    std::int64_t restartDoneMs = 0;  // restart query answered from this virtual time on
    int restarts = 0;                // completed restarts

    // Counters of what the switch ignored.
    int badChecksumFrames = 0;
    int unknownCommands = 0;
    int badBlocks = 0;
};

}  // namespace hmc::sim

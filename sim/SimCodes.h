#pragma once
// Byte values the switch understands and answers with. Kept here so the simulator stands on its
// own next to the controller's command catalogue.

#include <cstddef>
#include <cstdint>

namespace hmc::sim {

// A command code: the two code bytes in wire order.
struct Code {
    std::uint8_t c1 = 0;
    std::uint8_t c2 = 0;
    constexpr bool operator==(const Code&) const = default;
    constexpr std::uint16_t Key() const { return static_cast<std::uint16_t>((c1 << 8) | c2); }
};

namespace code {
inline constexpr Code DEVICE_TYPE{0x01, 0x01};
inline constexpr Code DEVICE_SIZE{0x01, 0x02};
inline constexpr Code DEVICE_VERSION{0x01, 0x03};
inline constexpr Code INPUT_STATUS{0x01, 0x04};
inline constexpr Code OUTPUT_STATUS{0x01, 0x05};
inline constexpr Code BEEP_STATUS{0x01, 0x0B};
inline constexpr Code EDID_STATUS{0x01, 0x0C};
inline constexpr Code ROUTE_STATUS{0x02, 0x01};
inline constexpr Code ROUTE_SET{0x02, 0x03};
inline constexpr Code FIXED_EDID_ALL{0x03, 0x01};
inline constexpr Code FIXED_EDID{0x03, 0x02};
inline constexpr Code COPY_EDID_ALL{0x03, 0x03};
inline constexpr Code COPY_EDID{0x03, 0x04};
inline constexpr Code UPLOAD_EDID_ALL{0x03, 0x06};
inline constexpr Code UPLOAD_EDID{0x03, 0x07};
inline constexpr Code UPLOAD_EDID_BEGIN{0x03, 0x08};
inline constexpr Code BEEP_SET{0x06, 0x01};
inline constexpr Code EDID_FALLBACK{0x09, 0x0B};
inline constexpr Code ARC_SET{0x10, 0x01};
inline constexpr Code ARC_STATUS{0x10, 0x02};
inline constexpr Code FIRMWARE{0x20, 0x01};
inline constexpr Code OUTPUT_ENABLE{0x36, 0x0F};
inline constexpr Code OUTPUT_DISABLE{0x36, 0xF0};
inline constexpr Code OUTPUT_ENABLE_STATUS{0x38, 0x01};
}  // namespace code

// Parameter values.
inline constexpr std::uint8_t ON = 0x0F;
inline constexpr std::uint8_t OFF = 0xF0;
inline constexpr std::uint8_t ACK = 0x00;
inline constexpr std::uint8_t NAK = 0x01;  // a setting the switch refuses
inline constexpr std::uint8_t CONNECTED = 0x00;
inline constexpr std::uint8_t NOT_CONNECTED = 0xFF;
inline constexpr std::uint8_t ID_MARKER = 0xCC;    // identification queries
inline constexpr std::uint8_t AUTO_MARKER = 0x88;  // output query of the automatic EDID choice
inline constexpr std::uint8_t BEEP_ON_TAG = 0xDD;
inline constexpr std::uint8_t EDID_FILE_TAG = 0xBB;
inline constexpr std::uint8_t READY = 0xAA;       // ready for a data block / upgrade accepted
inline constexpr std::uint8_t LAST_BLOCK = 0x56;  // upload step 2 / last firmware block
inline constexpr std::uint8_t ALL_INPUTS_UPLOAD = 0xFE;

// Firmware command P0 values.
inline constexpr std::uint8_t FW_START = 0x01;
inline constexpr std::uint8_t FW_MODE = 0x80;
inline constexpr std::uint8_t FW_MODE_TAG = 0xEE;
inline constexpr std::uint8_t FW_PREPARE = 0x10;
inline constexpr std::uint8_t FW_BLOCK = 0xAA;
// P6 of a block acknowledgement: plain, "next header P5 = B0, P6 = 01", "skip to the next 4 KiB".
inline constexpr std::uint8_t FW_ACK_PLAIN = 0x00;
inline constexpr std::uint8_t FW_ACK_F0 = 0xF0;
inline constexpr std::uint8_t FW_ACK_B0 = 0xB0;
inline constexpr std::size_t FW_SKIP_BYTES = 4096;

// EDID status values reported by 01 0C.
inline constexpr std::uint8_t EDID_FIXED_LAST = 0x0E;  // fixed entries report 00..0E
inline constexpr std::uint8_t EDID_COPY_A = 0x0F;
inline constexpr std::uint8_t EDID_COPY_B = 0x10;
inline constexpr std::uint8_t EDID_AUTO = 0x12;      // set with entry 12, reported as 12
inline constexpr std::uint8_t EDID_UPLOADED = 0x13;  // an uploaded EDID file

// Entry numbers of 03 01 / 03 02: 01..0F select fixed entries 00..0E, 12 the automatic choice.
inline constexpr std::uint8_t ENTRY_FIRST = 0x01;
inline constexpr std::uint8_t ENTRY_LAST_FIXED = 0x0F;
inline constexpr std::uint8_t ENTRY_AUTO = 0x12;

inline constexpr int NUM_INPUTS = 4;
inline constexpr int NUM_OUTPUTS = 2;

}  // namespace hmc::sim

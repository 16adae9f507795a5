#pragma once
// The sixteen fixed EDID formats and their two numberings.
//
// Commands 03 01 and 03 02 carry the number an entry is sent as; reply 01 0C reports the EDID
// in use with another numbering, which also names the two copied EDIDs. The list position is
// the entry's place in the EDID page's list.

#include <cstdint>
#include <optional>
#include <string_view>

namespace hmc {

struct SFixedEdid {
    int position;           // place in the list, 0..15
    std::string_view text;  // the list text
    std::uint8_t number;    // sent in P0 of 03 01 / 03 02
    std::uint8_t reported;  // reported in P2 of reply 01 0C
    std::uint8_t
        reportedAlt;  // a second value reported for the same entry (EDID_AUTO), else = reported
};

inline constexpr int FIXED_EDID_COUNT = 16;

inline constexpr std::uint8_t EDID_AUTO_NUMBER = 0x12;    // sent as 12, not 10
inline constexpr std::uint8_t EDID_AUTO_REPORTED = 0x11;  // reported as 11 or 12
inline constexpr std::uint8_t EDID_AUTO_REPORTED_ALT = 0x12;
inline constexpr std::uint8_t EDID_COPY_TX_A = 0x0F;  // reported: copied from output A
inline constexpr std::uint8_t EDID_COPY_TX_B = 0x10;  // reported: copied from output B
inline constexpr std::string_view EDID_COPY_TX_A_TEXT = "COPY TX A";
inline constexpr std::string_view EDID_COPY_TX_B_TEXT = "COPY TX B";

// The entry at a list position; nullptr outside 0..15.
const SFixedEdid* FixedEdidAt(int position);
// The entry sent as `number`; nullptr when no entry is sent as that value.
const SFixedEdid* FixedEdidBySentNumber(std::uint8_t number);
// The list position of the fixed entry a reply 01 0C reports; nothing for the copied EDIDs
// and for values no entry has.
std::optional<int> FixedEdidPositionFromReport(std::uint8_t reported);
// The text for a reported value: a fixed entry's text, "COPY TX A", "COPY TX B", or empty
// for a value the switch should not report.
std::string_view ReportedEdidText(std::uint8_t reported);

}  // namespace hmc

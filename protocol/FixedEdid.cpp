/*
 * Holds the sixteen fixed EDID entries in one constant table. It looks them up by list position,
 * by the number sent in commands, or by the value a status reply reports, which also yields the
 * list text.
 */
#include "protocol/FixedEdid.h"

#include <array>

namespace hmc {

namespace {

// Entries 0..14 are sent as position + 1 and reported as their position; for example, position 3
// is sent as 04 and reported as 03. EDID_AUTO breaks the pattern.
constexpr std::array<SFixedEdid, FIXED_EDID_COUNT> kEntries{{
    {0, "1080i,Stereo Audio 2.0", 0x01, 0x00, 0x00},
    {1, "1080i,Dolby/DTS 5.1", 0x02, 0x01, 0x01},
    {2, "1080i,HD Audio 7.1", 0x03, 0x02, 0x02},
    {3, "1080p,Stereo Audio 2.0", 0x04, 0x03, 0x03},
    {4, "1080p,Dolby/DTS 5.1", 0x05, 0x04, 0x04},
    {5, "1080p,HD Audio 7.1", 0x06, 0x05, 0x05},
    {6, "3D,Stereo Audio 2.0", 0x07, 0x06, 0x06},
    {7, "3D,Dolby/DTS 5.1", 0x08, 0x07, 0x07},
    {8, "3D,HD Audio 7.1", 0x09, 0x08, 0x08},
    {9, "4K2K30,Stereo Audio 2.0", 0x0A, 0x09, 0x09},
    {10, "4K2K30,Dolby/DTS 5.1", 0x0B, 0x0A, 0x0A},
    {11, "4K2K30,HD Audio 7.1", 0x0C, 0x0B, 0x0B},
    {12, "4K2K60,Stereo Audio 2.0", 0x0D, 0x0C, 0x0C},
    {13, "4K2K60,Dolby/DTS 5.1", 0x0E, 0x0D, 0x0D},
    {14, "4K2K60,HD Audio 7.1", 0x0F, 0x0E, 0x0E},
    {15, "EDID_AUTO", EDID_AUTO_NUMBER, EDID_AUTO_REPORTED, EDID_AUTO_REPORTED_ALT},
}};

}  // namespace

const SFixedEdid* FixedEdidAt(int position) {
    if (position < 0 || position >= FIXED_EDID_COUNT) return nullptr;
    return &kEntries[static_cast<std::size_t>(position)];
}

const SFixedEdid* FixedEdidBySentNumber(std::uint8_t number) {
    for (const SFixedEdid& e : kEntries)
        if (e.number == number) return &e;
    return nullptr;
}

std::optional<int> FixedEdidPositionFromReport(std::uint8_t reported) {
    // EDID_AUTO matches both 11 and 12 through its two reported fields.
    for (const SFixedEdid& e : kEntries)
        if (e.reported == reported || e.reportedAlt == reported) return e.position;
    return std::nullopt;
}

std::string_view ReportedEdidText(std::uint8_t reported) {
    if (reported == EDID_COPY_TX_A) return EDID_COPY_TX_A_TEXT;
    if (reported == EDID_COPY_TX_B) return EDID_COPY_TX_B_TEXT;
    // The position comes from the table, so FixedEdidAt does not return nullptr here.
    if (const auto pos = FixedEdidPositionFromReport(reported)) return FixedEdidAt(*pos)->text;
    return {};
}

}  // namespace hmc

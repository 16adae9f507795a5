// The fixed EDID list and its two numberings.

#include <gtest/gtest.h>

#include "protocol/FixedEdid.h"

namespace hmc {
namespace {

TEST(FixedEdid, NumberSentAndValueReportedPerPosition) {
    for (int pos = 0; pos < FIXED_EDID_COUNT; ++pos) {
        const SFixedEdid* e = FixedEdidAt(pos);
        ASSERT_NE(e, nullptr) << pos;
        EXPECT_EQ(e->position, pos);
        const bool isAuto = pos == 15;
        // Sent as list position + 1, except EDID_AUTO: 12, not 10.
        EXPECT_EQ(e->number, isAuto ? 0x12 : pos + 1) << pos;
        // Reported from 0, except EDID_AUTO: 11 or 12.
        EXPECT_EQ(FixedEdidPositionFromReport(static_cast<std::uint8_t>(isAuto ? 0x11 : pos)), pos);
        EXPECT_EQ(FixedEdidBySentNumber(e->number), e) << pos;
    }
    EXPECT_EQ(FixedEdidPositionFromReport(0x12), 15);
}

TEST(FixedEdid, Texts) {
    struct Case {
        std::uint8_t reported;
        const char* text;
    };
    const Case cases[] = {
        {0x00, "1080i,Stereo Audio 2.0"},
        {0x04, "1080p,Dolby/DTS 5.1"},
        {0x08, "3D,HD Audio 7.1"},
        {0x09, "4K2K30,Stereo Audio 2.0"},
        {0x0E, "4K2K60,HD Audio 7.1"},
        {0x0F, "COPY TX A"},
        {0x10, "COPY TX B"},
        {0x11, "EDID_AUTO"},
        {0x12, "EDID_AUTO"},
        {0x13, ""},
        {0xFF, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ReportedEdidText(c.reported), c.text) << int(c.reported);
}

TEST(FixedEdid, ValuesOutsideTheTables) {
    EXPECT_EQ(FixedEdidAt(-1), nullptr);
    EXPECT_EQ(FixedEdidAt(16), nullptr);
    EXPECT_EQ(FixedEdidBySentNumber(0x00), nullptr);
    EXPECT_EQ(FixedEdidBySentNumber(0x10), nullptr);  // EDID_AUTO is not sent as 10
    // The copied EDIDs are reported but are no fixed entry.
    EXPECT_FALSE(FixedEdidPositionFromReport(EDID_COPY_TX_A).has_value());
    EXPECT_FALSE(FixedEdidPositionFromReport(EDID_COPY_TX_B).has_value());
    EXPECT_FALSE(FixedEdidPositionFromReport(0x13).has_value());
}

}  // namespace
}  // namespace hmc

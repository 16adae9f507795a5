// Checksums of frames and blocks, on the worked examples of the protocol.

#include <gtest/gtest.h>

#include "protocol/CommandCatalogue.h"
#include "protocol/SCmdFrame.h"
#include "tests/support/Hex.h"

namespace hmc {
namespace {

using test::FromHex;
using test::ToHex;

// One worked frame: bytes 0..11 as hex text, and the checksum that byte 12 must end up with.
struct FrameCase {
    const char* bytes0to11;
    std::uint8_t checksum;
};

TEST(FrameChecksum, WorkedFrames) {
    const FrameCase cases[] = {
        {"A5 5B 01 04 01 00 00 00 00 00 00 00", 0xFA},
        {"A5 5B 01 0B 00 00 00 00 00 00 00 00", 0xF4},
        {"A5 5B 02 03 01 00 01 00 00 00 00 00", 0xF9},
        {"A5 5B 00 00 00 00 00 00 00 00 00 00", 0x00},
    };
    for (const FrameCase& c : cases) {
        SCmdFrame f;
        const test::Bytes b = FromHex(c.bytes0to11);
        std::copy(b.begin(), b.end(), f.bytes.begin());
        // A stale 0x77 in the checksum slot must not change the result, so CompleteChecksum has to
        // overwrite that byte rather than fold it in.
        f.bytes[FRAME_CHECKSUM] = 0x77;
        f.CompleteChecksum();
        EXPECT_EQ(f.bytes[FRAME_CHECKSUM], c.checksum) << ToHex(f.data(), FRAME_SIZE);
        EXPECT_TRUE(f.ChecksumOk()) << ToHex(f.data(), FRAME_SIZE);
        unsigned sum = 0;
        for (std::uint8_t x : f.bytes) sum += x;
        // All 13 bytes sum to zero mod 256. In the first case A5+5B is 0x100 and 01+04+01 is 6, so
        // the checksum is 0x100-6 = 0xFA.
        EXPECT_EQ(sum & 0xFFu, 0u) << ToHex(f.data(), FRAME_SIZE);

        // Flipping one bit of P7 moves the byte sum by one, so the zero total no longer holds.
        f.bytes[FRAME_P0 + 7] ^= 0x01;
        EXPECT_FALSE(f.ChecksumOk())
            << "one flipped bit must fail: " << ToHex(f.data(), FRAME_SIZE);
    }
}

// Each builder must lay out bytes 0..11 exactly as in the worked frames above, so the same
// checksums follow.
TEST(FrameChecksum, BuiltCommandsMatchWorkedFrames) {
    SCmdFrame f;
    BuildInputStatus(f, INPUT_1);
    f.CompleteChecksum();
    EXPECT_EQ(ToHex(f.data(), FRAME_SIZE), "A5 5B 01 04 01 00 00 00 00 00 00 00 FA");
    BuildBeepStatus(f);
    f.CompleteChecksum();
    EXPECT_EQ(ToHex(f.data(), FRAME_SIZE), "A5 5B 01 0B 00 00 00 00 00 00 00 00 F4");
    BuildRouteSet(f, INPUT_1, OUTPUT_A);
    f.CompleteChecksum();
    EXPECT_EQ(ToHex(f.data(), FRAME_SIZE), "A5 5B 02 03 01 00 01 00 00 00 00 00 F9");
}

TEST(BlockChecksum, WorkedBlocks) {
    struct BlockCase {
        const char* name;
        void (*fill)(std::uint8_t* data);
        std::uint8_t checksum;
    };
    const BlockCase cases[] = {
        {"all FF", [](std::uint8_t* d) { std::fill(d, d + BLOCK_DATA_SIZE, 0xFF); }, 0x00},
        {"01 then zeros",
         [](std::uint8_t* d) {
             std::fill(d, d + BLOCK_DATA_SIZE, 0x00);
             d[0] = 0x01;
         },
         0xFF},
        {"00..FF",
         [](std::uint8_t* d) {
             // The cast wraps i at 256, so the pattern repeats if the block is longer than that.
             for (std::size_t i = 0; i < BLOCK_DATA_SIZE; ++i) d[i] = static_cast<std::uint8_t>(i);
         },
         0x80},
    };
    for (const BlockCase& c : cases) {
        SDataBlock b;
        // The checksum lives in bytes[0], ahead of the payload. Putting 0x5A there first shows
        // that a stale value is replaced.
        b.bytes[0] = 0x5A;
        c.fill(b.Payload());
        b.CompleteChecksum();
        EXPECT_EQ(b.bytes[0], c.checksum) << c.name;
        EXPECT_TRUE(b.ChecksumOk()) << c.name;
        // The free function over the payload alone must give the same byte that CompleteChecksum
        // stored.
        EXPECT_EQ(BlockChecksum(b.Payload()), c.checksum) << c.name;
    }
}

}  // namespace
}  // namespace hmc

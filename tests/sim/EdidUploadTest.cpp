// EDID file upload: announcement, step 1, step 2 and the data block.

#include <gtest/gtest.h>

#include "SimTestUtil.h"

namespace hmc::sim::test {
namespace {

// 256 bytes: the 8-byte EDID header, filler bytes equal to their index, and byte 127 chosen so
// that bytes 0..127 sum to 0 mod 256. For example, a partial sum ending in 0x30 gives byte 127 =
// 0xD0. The second 128 bytes stay zero.
Bytes EdidData() {
    Bytes e(256, 0);
    const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), e.begin());
    for (std::size_t i = 8; i < 127; ++i) e[i] = static_cast<std::uint8_t>(i);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 127; ++i) sum += e[i];
    e[127] = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
    return e;
}

struct Target {
    const char* what;
    std::uint8_t c2;       // 07 one input, 06 all inputs
    std::uint8_t step1P0;  // input, or FE
    int input;             // 0: all
};

const Target TARGETS[] = {{"IN2", 0x07, 2, 2}, {"all inputs", 0x06, 0xFE, 0}};

// The order is: announcement 03 08, answered 00 with its marker echoed; step 1, answered AA 00;
// step 2, not answered; then the raw block 100 ms later. A good block is acknowledged and stored
// only on the targeted inputs, which become EDID_UPLOADED. A bad block gets no answer, adds to
// badBlocks and stores nothing.
TEST(EdidUpload, GoodBlockIsStoredAndAcknowledgedBadBlockIsNot) {
    for (const Target& t : TARGETS) {
        for (bool good : {true, false}) {
            SCOPED_TRACE(std::string(t.what) + (good ? ", good block" : ", bad block"));
            Harness h;
            EXPECT_EQ(Hex(h.Send(Frame(0x03, 0x08, {0xF0, 0, 0, 0, 0, 0, 0xBB}))),
                      Hex(Frame(0x03, 0x08, {0, 0, 0, 0, 0, 0, 0xBB})));
            EXPECT_EQ(Hex(h.Send(Frame(0x03, t.c2, {t.step1P0, 0xF0}))),
                      Hex(Frame(0x03, t.c2, {0xAA, 0x00})));
            EXPECT_TRUE(h.Send(Frame(0x03, t.c2, {0x56, 0, 0, 0x01})).empty());
            h.Advance(100);
            Bytes reply = h.Send(Block(EdidData(), good));
            const DeviceState& s = h.model.State();
            if (good) {
                EXPECT_EQ(Hex(reply), Hex(Frame(0x03, t.c2, {0x00, 0x00, 0x00, 0x01})));
                for (int i = 1; i <= 4; ++i) {
                    // input 0 stands for all four inputs. Untargeted inputs keep EDID_AUTO and an
                    // empty upload.
                    bool target = t.input == 0 || t.input == i;
                    EXPECT_EQ(s.uploadedEdid[i - 1], target ? EdidData() : Bytes{}) << "IN" << i;
                    EXPECT_EQ(s.edidStatus[i - 1], target ? EDID_UPLOADED : EDID_AUTO) << "IN" << i;
                }
            } else {
                EXPECT_TRUE(reply.empty());
                EXPECT_EQ(s.badBlocks, 1);
                for (int i = 0; i < 4; ++i) EXPECT_TRUE(s.uploadedEdid[i].empty());
            }
            // Either way the switch reads frames again afterwards.
            EXPECT_FALSE(h.Send(Frame(0x01, 0x0B)).empty());
        }
    }
}

// After step 2 the model treats incoming bytes as block data. At 1000 ms a query is still
// swallowed as data, but after 2001 ms more (3001 in all) the model has given up waiting and
// answers frames again.
TEST(EdidUpload, BlockThatNeverComesIsGivenUp) {
    Harness h;
    h.Send(Frame(0x03, 0x08, {0xF0, 0, 0, 0, 0, 0, 0xBB}));
    h.Send(Frame(0x03, 0x07, {1, 0xF0}));
    h.Send(Frame(0x03, 0x07, {0x56, 0, 0, 0x01}));
    h.Advance(1000);
    EXPECT_TRUE(h.Send(Frame(0x01, 0x0B)).empty()) << "still taken as block data";
    h.Advance(2001);
    EXPECT_EQ(Hex(h.Send(Frame(0x01, 0x0B))), Hex(Frame(0x01, 0x0B)));
}

// Step 2 without step 1 is refused with status 01, and the model does not start waiting for a
// block, so the next query is answered at once.
TEST(EdidUpload, StepTwoWithoutStepOneIsRefused) {
    Harness h;
    EXPECT_EQ(Hex(h.Send(Frame(0x03, 0x07, {0x56, 0, 0, 0x01}))),
              Hex(Frame(0x03, 0x07, {0x01, 0, 0, 0x01})));
    EXPECT_EQ(Hex(h.Send(Frame(0x01, 0x0B))), Hex(Frame(0x01, 0x0B))) << "no block expected";
}

}  // namespace
}  // namespace hmc::sim::test

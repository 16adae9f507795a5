// The firmware upgrade handshake as the controller drives it, on the model's virtual time.

#include <gtest/gtest.h>

#include "SimTestUtil.h"

namespace hmc::sim::test {
namespace {

const Bytes START = Frame(0x20, 0x01, {0x01});
const Bytes MODE = Frame(0x20, 0x01, {0x80, 0, 0, 0, 0, 0, 0xEE});
const Bytes PREPARE = Frame(0x20, 0x01, {0x10});
const Bytes RESTART_QUERY = Frame(0x01, 0x01);

Bytes Header(bool last, std::uint8_t p5, std::uint8_t p6) {
    return Frame(0x20, 0x01, {static_cast<std::uint8_t>(last ? 0x56 : 0xAA), 0, 0, 1, 1, p5, p6});
}

Bytes Ack(int acked, std::uint8_t p5, std::uint8_t p6 = 0x00) {
    return Frame(0x20, 0x01, {0, 0, static_cast<std::uint8_t>(acked), 1, 1, p5, p6});
}

// A payload of n bytes that differ from block to block.
Bytes Payload(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
    return b;
}

class Firmware : public ::testing::Test {
protected:
    Firmware() {
        ModelConfig cfg = Harness::Zero();
        cfg.restartDelayMs = 8000;
        h = std::make_unique<Harness>(cfg);
    }
    void Handshake() {
        ASSERT_EQ(Hex(h->Send(START)), Hex(Frame(0x20, 0x01, {0xAA})));
        ASSERT_EQ(Hex(h->Send(MODE)), Hex(Frame(0x20, 0x01, {0, 0, 0, 0, 0, 0, 0xEE})));
        ASSERT_EQ(Hex(h->Send(PREPARE)), Hex(Frame(0x20, 0x01)));
    }
    // Header, 500 ms, block; returns what came back by then.
    Bytes SendBlock(const Bytes& header, const Bytes& data) {
        EXPECT_TRUE(h->Send(header).empty()) << "a header is not answered";
        h->Advance(500);
        return h->Send(Block(data));
    }
    Bytes Slice(const Bytes& p, std::size_t off) {
        Bytes b(256, 0);
        for (std::size_t i = 0; i < 256 && off + i < p.size(); ++i) b[i] = p[off + i];
        return b;
    }
    std::unique_ptr<Harness> h;
};

TEST_F(Firmware, TransfersTheImageAndRestartsAfterTheDelay) {
    // 1000-byte image: the payload is image bytes 2..999, four blocks.
    const Bytes payload = Payload(998);
    Handshake();
    for (int n = 0; n < 4; ++n) {
        bool last = n == 3;
        EXPECT_EQ(Hex(SendBlock(Header(last, 0x40, static_cast<std::uint8_t>(n)),
                                Slice(payload, static_cast<std::size_t>(n) * 256))),
                  Hex(Ack(n + 1, 0x40)))
            << "block " << n;
        if (!last) h->Advance(2);
    }
    const std::int64_t lastBlockAt = h->now;
    const DeviceState& s = h->model.State();
    Bytes expected = payload;
    expected.resize(1024, 0);
    EXPECT_EQ(s.firmwareImage, expected);
    EXPECT_EQ(s.firmwarePhase, FirmwarePhase::Restarting);

    // Deaf while restarting: the query and any other command go unanswered until 8000 ms.
    EXPECT_TRUE(h->Send(RESTART_QUERY).empty());
    EXPECT_TRUE(h->Advance(6000).empty());
    EXPECT_TRUE(h->Send(Frame(0x01, 0x04, {1})).empty());
    h->Advance(lastBlockAt + 7999 - h->now);
    EXPECT_TRUE(h->Send(RESTART_QUERY).empty());
    h->Advance(1);
    EXPECT_EQ(Hex(h->Send(RESTART_QUERY)), Hex(Frame(0x01, 0x01, {0x01})));
    EXPECT_EQ(s.restarts, 1);
    EXPECT_EQ(s.firmwarePhase, FirmwarePhase::Idle);
}

TEST_F(Firmware, ARepeatedModeCommandAndHeaderDoNotDisturbTheTransfer) {
    // The controller sends the upgrade-mode command twice and, 500 ms on, whatever its buffer
    // holds then: often the first block header once more, just before the block.
    const Bytes payload = Payload(512);
    ASSERT_FALSE(h->Send(START).empty());
    ASSERT_FALSE(h->Send(MODE).empty());
    ASSERT_FALSE(h->Send(PREPARE).empty());
    EXPECT_TRUE(h->Send(Header(false, 0x40, 0)).empty());
    h->Advance(496);
    EXPECT_EQ(Hex(h->Send(Header(false, 0x40, 0))), "") << "the header sent again";
    h->Advance(4);
    EXPECT_EQ(Hex(h->Send(Block(Slice(payload, 0)))), Hex(Ack(1, 0x40)));
    EXPECT_EQ(Hex(SendBlock(Header(true, 0x40, 1), Slice(payload, 256))), Hex(Ack(2, 0x40)));
    EXPECT_EQ(h->model.State().firmwareImage, payload);
}

TEST_F(Firmware, BlockWithBadChecksumIsNotAcknowledgedAndTheRetryLandsInPlace) {
    const Bytes payload = Payload(512);
    Handshake();
    EXPECT_TRUE(h->Send(Header(false, 0x40, 0)).empty());
    h->Advance(500);
    EXPECT_TRUE(h->Send(Block(Slice(payload, 0), false)).empty());
    EXPECT_EQ(h->model.State().badBlocks, 1);
    h->Advance(6000);  // the controller's retry: header, then the block
    EXPECT_EQ(Hex(SendBlock(Header(false, 0x40, 0), Slice(payload, 0))), Hex(Ack(1, 0x40)));
    EXPECT_EQ(Hex(SendBlock(Header(true, 0x40, 1), Slice(payload, 256))), Hex(Ack(2, 0x40)));
    EXPECT_EQ(h->model.State().firmwareImage, payload);
}

TEST_F(Firmware, LostAcknowledgementLeadsToTheSameBlockWrittenOnce) {
    const Bytes payload = Payload(768);
    h->model.Faults().Add(*FaultPlan::Parse("20 01=silent,after=4,times=1", nullptr));
    Handshake();
    EXPECT_EQ(Hex(SendBlock(Header(false, 0x40, 0), Slice(payload, 0))), Hex(Ack(1, 0x40)));
    EXPECT_TRUE(SendBlock(Header(false, 0x40, 1), Slice(payload, 256)).empty()) << "ack lost";
    h->Advance(6000);
    EXPECT_EQ(Hex(SendBlock(Header(false, 0x40, 1), Slice(payload, 256))), Hex(Ack(2, 0x40)));
    EXPECT_EQ(Hex(SendBlock(Header(true, 0x40, 2), Slice(payload, 512))), Hex(Ack(3, 0x40)));
    EXPECT_EQ(h->model.State().firmwareImage, payload);
    EXPECT_EQ(h->model.State().firmwareBlocksAcked, 3);
}

TEST_F(Firmware, AcknowledgementVariantsSteerTheNextHeaderAndOffset) {
    const Bytes payload = Payload(4096 + 512);
    h->model.Faults().Add(*FaultPlan::Parse("20 01=ackb0,times=1", nullptr));
    h->model.Faults().Add(*FaultPlan::Parse("20 01=ackf0,after=1,times=1", nullptr));
    Handshake();
    // Block 0 is acknowledged with B0: the sender skips to the block 4096 bytes on, header 40 00.
    EXPECT_EQ(Hex(SendBlock(Header(false, 0x40, 0), Slice(payload, 0))), Hex(Ack(1, 0x40, 0xB0)));
    // That one is acknowledged with F0: the next header carries B0 01.
    EXPECT_EQ(Hex(SendBlock(Header(false, 0x40, 0), Slice(payload, 4096))),
              Hex(Ack(2, 0x40, 0xF0)));
    EXPECT_EQ(Hex(SendBlock(Header(true, 0xB0, 1), Slice(payload, 4352))), Hex(Ack(3, 0xB0)));

    const DeviceState& s = h->model.State();
    ASSERT_EQ(s.firmwareImage.size(), payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.begin() + 256, s.firmwareImage.begin()));
    EXPECT_TRUE(std::all_of(s.firmwareImage.begin() + 256, s.firmwareImage.begin() + 4096,
                            [](std::uint8_t b) { return b == 0xFF; }))
        << "skipped flash stays erased";
    EXPECT_TRUE(std::equal(payload.begin() + 4096, payload.end(), s.firmwareImage.begin() + 4096));
    EXPECT_EQ(s.firmwareHeaders.back(), (FirmwareHeader{0x56, 0xB0, 0x01}));
}

TEST_F(Firmware, StepsOutOfOrderAreIgnored) {
    EXPECT_TRUE(h->Send(MODE).empty());
    EXPECT_TRUE(h->Send(PREPARE).empty());
    EXPECT_TRUE(h->Send(Header(false, 0x40, 0)).empty());
    // Not taken as a block announcement: the next query is answered as usual.
    EXPECT_FALSE(h->Send(Frame(0x01, 0x0B)).empty());
}

}  // namespace
}  // namespace hmc::sim::test

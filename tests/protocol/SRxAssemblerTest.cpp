// Reply assembly: byte streams and the frames they yield, over the serial path (byte by byte)
// and the TCP path (in one batch, split at every byte boundary, and byte by byte).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/SRxAssembler.h"
#include "tests/support/Hex.h"

namespace hmc {
namespace {

using test::Bytes;
using test::Concat;
using test::FromHex;
using test::ToHex;
using Frames = std::vector<std::string>;

// Bytes 0..11 in hex plus their checksum.
Bytes Framed(const char* hex12) {
    Bytes b = FromHex(hex12);
    b.push_back(FrameChecksum(b.data()));
    return b;
}

const Bytes F1 = FromHex("A5 5B 01 04 01 00 00 00 00 00 00 00 FA");
const Bytes F2 = Framed("A5 5B 02 03 00 00 01 00 00 00 00 00");
// Its checksum is A5: a header never spans the end of a frame.
const Bytes ENDS_IN_A5 = FromHex("A5 5B 01 04 56 00 00 00 00 00 00 00 A5");

std::string Hex(const Bytes& b) { return ToHex(b); }

struct Recorder : IFrameSink {
    Frames frames;
    std::function<void(const std::uint8_t*)> onFrame;
    void DispatchReply(const std::uint8_t* frame13) override {
        frames.push_back(ToHex(frame13, FRAME_SIZE));
        if (onFrame) onFrame(frame13);
    }
};

void ExpectSerialInBounds(const SRxAssembler& a) {
    ASSERT_GE(a.scanCount, SRxAssembler::SCAN_START);
    ASSERT_LT(a.scanCount, SRxAssembler::SCAN_SIZE);
    ASSERT_LT(a.framePos, FRAME_SIZE);
    ASSERT_EQ(a.scanBuf[0], 0);
    ASSERT_EQ(a.scanBuf[1], 0);
}

Frames FeedSerial(const Bytes& stream) {
    Recorder r;
    SRxAssembler a(&r);
    for (std::uint8_t b : stream) {
        a.AssembleSerialByte(b);
        ExpectSerialInBounds(a);
    }
    return r.frames;
}

// Feeds the stream as batches cut at the given positions.
Frames FeedTcp(const Bytes& stream, const std::vector<std::size_t>& cuts) {
    Recorder r;
    SRxAssembler a(&r);
    std::size_t from = 0;
    auto feed = [&](std::size_t to) {
        a.AssembleTcpBytes(stream.data() + from, to - from);
        EXPECT_LT(a.tcpCount, FRAME_SIZE) << "held after a batch";
        EXPECT_EQ(a.tcpStart, 0u);
        from = to;
    };
    for (std::size_t cut : cuts) feed(cut);
    feed(stream.size());
    return r.frames;
}

struct StreamCase {
    const char* name;
    Bytes stream;
    Frames expected;
};

std::vector<StreamCase> StreamCases() {
    return {
        {"stray byte before a frame", Concat({FromHex("FF"), F1}), {Hex(F1)}},
        {"header inside a frame is data",
         FromHex("A5 5B A5 5B 00 00 00 00 00 00 00 00 00 01 02"),
         {"A5 5B A5 5B 00 00 00 00 00 00 00 00 00"}},
        {"two frames back to back", Concat({F1, F2}), {Hex(F1), Hex(F2)}},
        {"noise with lone A5 and 5B between frames",
         Concat({F1, FromHex("00 A5 00 5B 5B A5 A5"), F2}),
         {Hex(F1), Hex(F2)}},
        {"several A5 before the 5B", Concat({FromHex("A5 A5 A5"), F1}), {Hex(F1)}},
        {"last byte A5 of a frame does not pair with the next 5B",
         Concat({ENDS_IN_A5, FromHex("5B 01 04 01 00 00 00 00 00 00 00 FA"), F2}),
         {Hex(ENDS_IN_A5), Hex(F2)}},
        {"wrong checksum is still cut out",
         FromHex("A5 5B 01 04 01 00 00 00 00 00 00 00 FB"),
         {"A5 5B 01 04 01 00 00 00 00 00 00 00 FB"}},
        {"frame not finished", FromHex("00 A5 5B 01 04 01 00"), {}},
        {"no header", FromHex("5B A5 00 A5 FF 5B 5B 5B"), {}},
        {"empty", {}, {}},
    };
}

TEST(RxAssemblerSerial, StreamsYieldTheirFrames) {
    for (const StreamCase& c : StreamCases())
        EXPECT_EQ(FeedSerial(c.stream), c.expected) << c.name << "\nstream: " << Hex(c.stream);
}

TEST(RxAssemblerTcp, StreamsYieldTheirFramesHoweverTheyAreCut) {
    for (const StreamCase& c : StreamCases()) {
        const std::string what = std::string(c.name) + "\nstream: " + Hex(c.stream);
        EXPECT_EQ(FeedTcp(c.stream, {}), c.expected) << what << "\nin one batch";
        std::vector<std::size_t> everyByte;
        for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
            EXPECT_EQ(FeedTcp(c.stream, {cut}), c.expected) << what << "\ncut at " << cut;
            everyByte.push_back(cut);
        }
        EXPECT_EQ(FeedTcp(c.stream, everyByte), c.expected) << what << "\nbyte by byte";
    }
}

TEST(RxAssemblerSerial, FrameAfterStrayByteLeavesScanAtStart) {
    Recorder r;
    SRxAssembler a(&r);
    for (std::uint8_t b : Concat({FromHex("FF"), F1})) a.AssembleSerialByte(b);
    EXPECT_EQ(r.frames, Frames{Hex(F1)});
    EXPECT_EQ(a.scanCount, SRxAssembler::SCAN_START);
    EXPECT_FALSE(a.inFrame);
}

// Whatever the amount of noise before it, the header is found, including when its A5 is the
// last byte before the scan buffer starts over (253 noise bytes) and its 5B the first after.
TEST(RxAssemblerSerial, HeaderAcrossScanBufferWrapIsFound) {
    for (std::size_t noise = 0; noise <= 3 * SRxAssembler::SCAN_SIZE; ++noise) {
        const Bytes stream = Concat({Bytes(noise, 0x5B), F1});
        ASSERT_EQ(FeedSerial(stream), Frames{Hex(F1)}) << noise << " noise bytes";
        ASSERT_EQ(FeedTcp(stream, {noise + 1}), Frames{Hex(F1)}) << noise << " noise bytes";
    }
    // The boundary case really reaches the wrap.
    SRxAssembler a;
    for (int i = 0; i < 253; ++i) a.AssembleSerialByte(0x00);
    a.AssembleSerialByte(0xA5);
    EXPECT_LT(a.scanCount, 10u) << "the scan buffer started over";
}

TEST(RxAssemblerSerial, FloodWithoutHeaderKeepsCountersInBounds) {
    Recorder r;
    SRxAssembler a(&r);
    for (int i = 0; i < 100000; ++i) {
        a.AssembleSerialByte(0xA5);
        ExpectSerialInBounds(a);
    }
    for (std::size_t i = 1; i < F1.size(); ++i) a.AssembleSerialByte(F1[i]);
    EXPECT_EQ(r.frames, Frames{Hex(F1)});
}

TEST(RxAssemblerTcp, BatchLargerThanBufferLosesNothing) {
    Bytes stream;
    Frames expected;
    for (int i = 0; i < 200; ++i) {
        Bytes f = Framed("A5 5B 01 04 00 00 00 00 00 00 00 00");
        f[FRAME_P0] = static_cast<std::uint8_t>(i);
        f[FRAME_CHECKSUM] = FrameChecksum(f.data());
        if (i % 7 == 0) stream.push_back(0xA5);  // stray bytes shift frames across the buffer end
        stream.insert(stream.end(), f.begin(), f.end());
        expected.push_back(Hex(f));
    }
    ASSERT_GT(stream.size(), 2 * SRxAssembler::TCP_SIZE);
    EXPECT_EQ(FeedTcp(stream, {}), expected);
    EXPECT_EQ(FeedTcp(stream, {SRxAssembler::TCP_SIZE - 5, SRxAssembler::TCP_SIZE + 3}), expected);
}

TEST(RxAssemblerTcp, FloodWithoutHeaderHoldsAtMostOneByte) {
    Recorder r;
    SRxAssembler a(&r);
    const Bytes flood(1 << 20, 0xA5);
    a.AssembleTcpBytes(flood.data(), flood.size());
    EXPECT_LE(a.tcpCount, 1u);
    const Bytes noise(5000, 0x00);
    a.AssembleTcpBytes(noise.data(), noise.size());
    EXPECT_EQ(a.tcpCount, 0u);
    a.AssembleTcpBytes(flood.data(), 3);
    // The last A5 of a batch pairs with a 5B at the start of the next one.
    a.AssembleTcpBytes(F1.data() + 1, F1.size() - 1);
    EXPECT_EQ(r.frames, Frames{Hex(F1)});
}

TEST(RxAssembler, WithoutSinkFramesAreDropped) {
    SRxAssembler a;
    for (std::uint8_t b : F1) a.AssembleSerialByte(b);
    a.AssembleTcpBytes(F1.data(), F1.size());
    a.AssembleTcpBytes(nullptr, 5);
    EXPECT_EQ(a.scanCount, SRxAssembler::SCAN_START);
    EXPECT_EQ(a.tcpCount, 0u);
}

// A reply handler may run a nested message loop (a modal popup) in which more bytes arrive
// before its dispatch returns. They form the next frames, in arrival order, and nothing is
// written outside the buffers.
TEST(RxAssembler, BytesFedFromInsideADispatch) {
    const Bytes F3 = Framed("A5 5B 10 02 0F 00 01 00 00 00 00 00");
    {
        Recorder r;
        SRxAssembler a(&r);
        bool fed = false;
        r.onFrame = [&](const std::uint8_t*) {
            if (fed) return;
            fed = true;
            for (std::uint8_t b : Concat({FromHex("00"), F2})) a.AssembleSerialByte(b);
        };
        for (std::uint8_t b : Concat({F1, F3})) a.AssembleSerialByte(b);
        EXPECT_EQ(r.frames, (Frames{Hex(F1), Hex(F2), Hex(F3)})) << "serial";
    }
    {
        Recorder r;
        SRxAssembler a(&r);
        bool fed = false;
        r.onFrame = [&](const std::uint8_t*) {
            if (fed) return;
            fed = true;
            const Bytes later = Concat({F2, FromHex("A5 5B 01")});
            a.AssembleTcpBytes(later.data(), later.size());
        };
        const Bytes batch = Concat({F1, F3});
        a.AssembleTcpBytes(batch.data(), batch.size());
        // F3 arrived before F2, in the same batch as F1.
        EXPECT_EQ(r.frames, (Frames{Hex(F1), Hex(F3), Hex(F2)})) << "tcp";
        EXPECT_EQ(a.tcpCount, 3u);
    }
}

}  // namespace
}  // namespace hmc

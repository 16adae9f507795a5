// Line pacing on a virtual clock.

#include <gtest/gtest.h>

#include "sim/LinePacer.h"

namespace hmc::sim {
namespace {

TEST(LinePacer, LetsBytesOutAtTheLineRateAndInOrder) {
    // NS_PER_BYTE_19200_8N2 is 11 / 19200 s, or 572916.67 ns, cut to whole nanoseconds.
    const std::int64_t per = LinePacer::NS_PER_BYTE_19200_8N2;
    EXPECT_EQ(per, 572916);  // 11 bit times at 19200 baud
    LinePacer pacer(per);
    std::uint8_t in[13];
    for (int i = 0; i < 13; ++i) in[i] = static_cast<std::uint8_t>(0xA0 + i);
    pacer.Push(in, 13, 1000);

    std::vector<std::uint8_t> out;
    std::int64_t now = 1000;
    while (pacer.Held()) {
        ASSERT_TRUE(pacer.NextNs().has_value());
        // Jumps the virtual clock straight to the moment the next byte falls due, never backwards.
        now = std::max(now, *pacer.NextNs());
        std::uint8_t buf[16];
        std::size_t n = pacer.Peek(buf, sizeof buf, now);
        ASSERT_EQ(n, 1u) << "one byte per byte time";
        // One nanosecond earlier nothing is ready, so each byte becomes due exactly at NextNs and
        // not before.
        EXPECT_EQ(pacer.Ready(now - 1), 0u);
        out.insert(out.end(), buf, buf + n);
        pacer.Consume(n, now);
    }
    EXPECT_EQ(out, std::vector<std::uint8_t>(in, in + 13));
    // The first byte is due at the push time, and each of the other 12 follows one byte time
    // later: 1000 + 12 × 572916 = 6875992.
    EXPECT_EQ(now, 1000 + 12 * per);
}

TEST(LinePacer, UnpacedLetsEverythingOutAtOnce) {
    // A default-constructed pacer holds nothing back.
    LinePacer pacer;
    std::uint8_t in[300] = {};
    pacer.Push(in, sizeof in, 0);
    // All 300 bytes are ready at the push time itself.
    EXPECT_EQ(pacer.Ready(0), 300u);
}

}  // namespace
}  // namespace hmc::sim

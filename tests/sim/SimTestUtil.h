#pragma once
// Small helpers for the simulator tests: frames from code and parameters, hex in messages, and a
// model harness that feeds bytes and collects what falls due on virtual time.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "protocol/SCmdFrame.h"
#include "sim/DeviceModel.h"
#include "sim/HexText.h"

namespace hmc::sim::test {

using Bytes = std::vector<std::uint8_t>;

// A5 5B, code, parameters P0.. (missing ones 0), checksum.
inline Bytes Frame(std::uint8_t c1, std::uint8_t c2,
                   std::initializer_list<std::uint8_t> params = {}) {
    Bytes f(FRAME_SIZE, 0);
    f[0] = FRAME_HEADER_1;
    f[1] = FRAME_HEADER_2;
    f[2] = c1;
    f[3] = c2;
    std::size_t i = FRAME_P0;
    for (auto p : params) f[i++] = p;
    f[FRAME_CHECKSUM] = FrameChecksum(f.data());
    return f;
}

inline std::string Hex(const Bytes& b) { return HexText::Dump(b.data(), b.size()); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A 257-byte block: checksum, then data (padded with zeros to 256 bytes).
inline Bytes Block(const Bytes& data, bool goodChecksum = true) {
    Bytes b(BLOCK_SIZE, 0);
    std::copy(data.begin(), data.begin() + std::min<std::size_t>(data.size(), BLOCK_DATA_SIZE),
              b.begin() + 1);
    b[0] = BlockChecksum(b.data() + 1);
    if (!goodChecksum) b[0] ^= 0x01;
    return b;
}

// The model with no turnaround unless configured, a virtual clock and collected output.
class Harness {
public:
    explicit Harness(ModelConfig cfg = Zero()) : model(cfg) {}
    static ModelConfig Zero() {
        ModelConfig c;
        c.turnaroundMinMs = 0;
        c.turnaroundMaxMs = 0;
        return c;
    }

    // Feeds the bytes at the current time and returns everything due by then.
    Bytes Send(const Bytes& b, int link = 0) {
        model.Feed(b.data(), b.size(), now, link);
        return Take();
    }
    // Advances the virtual clock and returns the bytes due by then.
    Bytes Advance(std::int64_t ms) {
        now += ms;
        return Take();
    }
    Bytes Take() {
        std::vector<Emission> out;
        model.TakeDue(now, out);
        Bytes bytes;
        for (const auto& e : out) {
            if (e.hangUp) hangUps++;
            bytes.insert(bytes.end(), e.bytes.begin(), e.bytes.end());
        }
        return bytes;
    }

    DeviceModel model;
    std::int64_t now = 0;
    int hangUps = 0;
};

}  // namespace hmc::sim::test

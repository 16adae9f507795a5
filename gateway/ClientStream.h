#pragma once
// Cuts a TCP client's byte stream into what it sends a switch: 13-byte command frames and, right
// after a frame that announces one, a 257-byte data block. Bytes that are neither (no A5 5B
// where a frame should start, a frame whose checksum is wrong) are garbage; a client whose
// garbage passes the budget is to be cut off. A controller never sends garbage, so the budget is
// small.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "protocol/SCmdFrame.h"

namespace hmc::gw {

class CClientStream {
public:
    static constexpr std::size_t GARBAGE_BUDGET = 64;

    using FrameFn = std::function<void(const SCmdFrame&)>;
    using BlockFn = std::function<void(const SDataBlock&)>;
    // Whether a frame is followed by a data block in the stream.
    using AnnouncesFn = std::function<bool(const SCmdFrame&)>;

    CClientStream(FrameFn onFrame, BlockFn onBlock, AnnouncesFn announces)
        : m_onFrame(std::move(onFrame)),
          m_onBlock(std::move(onBlock)),
          m_announces(std::move(announces)) {}

    // False once the garbage budget is spent (the rest of the batch is not used).
    bool Feed(const std::uint8_t* p, std::size_t n);
    std::size_t Garbage() const { return m_garbage; }
    // Forgets a frame or block begun (the bytes went elsewhere meanwhile).
    void Reset() {
        m_have = 0;
        m_expectBlock = false;
    }

private:
    bool Spend(std::size_t n);

    FrameFn m_onFrame;
    BlockFn m_onBlock;
    AnnouncesFn m_announces;
    std::array<std::uint8_t, BLOCK_SIZE> m_buf{};
    std::size_t m_have = 0;
    bool m_expectBlock = false;
    std::size_t m_garbage = 0;
};

}  // namespace hmc::gw

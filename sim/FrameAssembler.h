#pragma once
// Cuts the byte stream of one link into 13-byte frames (a frame starts at A5 5B wherever that
// appears) and, after a command that announces one, into a 257-byte data block.

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/SCmdFrame.h"
#include "sim/SimCodes.h"

namespace hmc::sim {

class FrameAssembler {
public:
    struct Sink {
        virtual ~Sink() = default;
        virtual void OnFrame(const std::uint8_t* frame13, std::int64_t nowMs) = 0;
        virtual void OnBlock(const std::uint8_t* block257, Code announcer, std::int64_t nowMs) = 0;
        virtual void OnBadFrame(const std::uint8_t* frame13, std::int64_t nowMs) = 0;
    };

    // A block that does not start, or pauses, for this long is given up.
    explicit FrameAssembler(std::int64_t blockTimeoutMs = 2000)
        : m_blockTimeoutMs(blockTimeoutMs) {}

    void Push(const std::uint8_t* p, std::size_t n, std::int64_t nowMs, Sink& sink);

    // The next 257 bytes are a data block announced by a command with this code. A valid frame
    // with the same code in place of the block is taken as the announcement sent again.
    void ExpectBlock(Code announcer, std::int64_t nowMs);
    bool ExpectingBlock() const { return m_expectBlock; }
    void Reset();

private:
    void PushScan(std::uint8_t b, std::int64_t nowMs, Sink& sink);
    void PushBlock(std::uint8_t b, std::int64_t nowMs, Sink& sink);

    std::int64_t m_blockTimeoutMs;
    std::array<std::uint8_t, BLOCK_SIZE> m_buf{};
    std::size_t m_count = 0;
    bool m_expectBlock = false;
    Code m_announcer;
    std::int64_t m_lastActivityMs = 0;
};

}  // namespace hmc::sim

#pragma once
// The 13-byte command and reply frame and the 257-byte data block that the switch speaks.

#include <array>
#include <cstddef>
#include <cstdint>

namespace hmc {

inline constexpr std::size_t FRAME_SIZE = 13;
inline constexpr std::size_t BLOCK_DATA_SIZE = 256;
inline constexpr std::size_t BLOCK_SIZE = BLOCK_DATA_SIZE + 1;
inline constexpr std::uint8_t FRAME_HEADER_1 = 0xA5;
inline constexpr std::uint8_t FRAME_HEADER_2 = 0x5B;

// Byte positions inside a frame.
inline constexpr std::size_t FRAME_CODE_1 = 2;
inline constexpr std::size_t FRAME_CODE_2 = 3;
inline constexpr std::size_t FRAME_P0 = 4;  // P0..P7 are bytes 4..11
inline constexpr std::size_t FRAME_CHECKSUM = 12;

// A5 5B, two code bytes, eight parameter bytes P0..P7 and a checksum that makes the 8-bit sum
// of all 13 bytes zero.
struct SCmdFrame {
    std::array<std::uint8_t, FRAME_SIZE> bytes{FRAME_HEADER_1, FRAME_HEADER_2};

    std::uint8_t Code1() const { return bytes[FRAME_CODE_1]; }
    std::uint8_t Code2() const { return bytes[FRAME_CODE_2]; }
    std::uint8_t P(int n) const { return bytes[FRAME_P0 + static_cast<std::size_t>(n)]; }
    void SetP(int n, std::uint8_t v) { bytes[FRAME_P0 + static_cast<std::size_t>(n)] = v; }
    bool Is(std::uint8_t c1, std::uint8_t c2) const { return Code1() == c1 && Code2() == c2; }

    // Step 1 of building any command: bytes 2..12 to zero; the header stays.
    void ClearCommand();
    // Writes the two's complement of the sum of bytes 0..11 into byte 12.
    void CompleteChecksum();
    bool ChecksumOk() const;

    std::uint8_t* data() { return bytes.data(); }
    const std::uint8_t* data() const { return bytes.data(); }
};
static_assert(sizeof(SCmdFrame) == FRAME_SIZE, "a frame is exactly 13 bytes");

// A data block: byte 0 is the two's complement of the sum of the 256 data bytes 1..256.
struct SDataBlock {
    std::array<std::uint8_t, BLOCK_SIZE> bytes{};

    std::uint8_t* Payload() { return bytes.data() + 1; }
    const std::uint8_t* Payload() const { return bytes.data() + 1; }
    void CompleteChecksum();
    bool ChecksumOk() const;

    std::uint8_t* data() { return bytes.data(); }
    const std::uint8_t* data() const { return bytes.data(); }
};
static_assert(sizeof(SDataBlock) == BLOCK_SIZE, "a block is exactly 257 bytes");

// Two's complement of the 8-bit sum of n bytes.
constexpr std::uint8_t NegatedSum(const std::uint8_t* p, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += p[i];
    return static_cast<std::uint8_t>(0x100u - (sum & 0xFFu));
}

// Checksum a frame's bytes 0..11 call for.
constexpr std::uint8_t FrameChecksum(const std::uint8_t* frame) { return NegatedSum(frame, 12); }
// Checksum of the 256 data bytes of a block.
constexpr std::uint8_t BlockChecksum(const std::uint8_t* data256) {
    return NegatedSum(data256, BLOCK_DATA_SIZE);
}

}  // namespace hmc

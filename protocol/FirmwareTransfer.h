#pragma once
// The block rules of a firmware transfer, for every sender (the upgrade page and the command
// line): which image bytes a block carries, and how a block acknowledgement moves the transfer
// on to the next block and its header.
//
// After de-scrambling, image bytes 0 and 1 are neither sent nor interpreted; the block at image
// offset o carries image bytes o + 2 to o + 257, and positions at or past the image's end carry 0.

#include <cstdint>

#include "protocol/SCmdFrame.h"

namespace hmc {

inline constexpr std::int32_t FW_PAYLOAD_START = 2;
inline constexpr std::int32_t FW_BLOCK_BYTES = 256;
// A B0 acknowledgement: the next block starts this far after the acknowledged one.
inline constexpr std::int32_t FW_SKIP_BYTES = 4096;
// P6 of a block acknowledgement.
inline constexpr std::uint8_t FW_ACK_POSITION_F0 = 0xF0;
inline constexpr std::uint8_t FW_ACK_SKIP_B0 = 0xB0;

// Fills the 256 data bytes of block with the block at image offset.
void FillFirmwareBlock(const std::uint8_t* image, std::int32_t length, std::int32_t offset,
                       SDataBlock& block);

// The block at offset was acknowledged with P6 = ackP6: offset and seq (+256 a block, its bits
// 8 to 15 are the block number) move on. Returns false when all blocks are through (offset is
// then at or past length); otherwise the next block's header is built in frame.
bool NextFirmwareBlock(std::int32_t& offset, std::int32_t& seq, std::int32_t length,
                       std::uint8_t ackP6, SCmdFrame& frame);

}  // namespace hmc

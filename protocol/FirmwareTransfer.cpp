/*
 * Fills firmware data blocks from the de-scrambled image and advances the offset, the sequence and
 * the next block header after each acknowledgement.
 */
#include "protocol/FirmwareTransfer.h"

#include "protocol/CommandCatalogue.h"

namespace hmc {

void FillFirmwareBlock(const std::uint8_t* image, std::int32_t length, std::int32_t offset,
                       SDataBlock& block) {
    std::uint8_t* data = block.Payload();
    for (std::int32_t i = 0; i < FW_BLOCK_BYTES; ++i) {
        const std::int64_t at = std::int64_t{offset} + FW_PAYLOAD_START + i;
        data[i] = at < length ? image[at] : 0;
    }
}

bool NextFirmwareBlock(std::int32_t& offset, std::int32_t& seq, std::int32_t length,
                       std::uint8_t ackP6, SCmdFrame& frame) {
    seq += FW_BLOCK_BYTES;
    offset += FW_BLOCK_BYTES;
    if (offset >= length) return false;

    std::uint8_t position = FW_POSITION_SEQUENCE;
    std::uint8_t value = 0;
    if (ackP6 == FW_ACK_POSITION_F0) {
        position = FW_POSITION_B0;
        value = 0x01;
    } else if (ackP6 == FW_ACK_SKIP_B0) {
        // Net move of 4096, since 256 was already added above; the sequence restarts at 0.
        offset += FW_SKIP_BYTES - FW_BLOCK_BYTES;
        seq = 0;
    } else {
        // Bits 8 to 15 of the sequence, for example seq 512 gives 02.
        value = static_cast<std::uint8_t>((seq >> 8) & 0xFF);
    }
    // For example, length 1000 and offset 768 mark the last block.
    BuildFirmwareBlockHeader(frame, offset + FW_BLOCK_BYTES >= length, position, value);
    return true;
}

}  // namespace hmc

/*
 * Fills in and checks the checksum byte of frames and data blocks; each checksum makes the 8-bit
 * sum of the bytes it covers zero.
 */
#include "SCmdFrame.h"

namespace hmc {

void SCmdFrame::ClearCommand() {
    for (std::size_t i = FRAME_CODE_1; i < FRAME_SIZE; ++i) bytes[i] = 0;
}

void SCmdFrame::CompleteChecksum() { bytes[FRAME_CHECKSUM] = FrameChecksum(bytes.data()); }

bool SCmdFrame::ChecksumOk() const { return bytes[FRAME_CHECKSUM] == FrameChecksum(bytes.data()); }

void SDataBlock::CompleteChecksum() { bytes[0] = BlockChecksum(bytes.data() + 1); }

bool SDataBlock::ChecksumOk() const { return bytes[0] == BlockChecksum(bytes.data() + 1); }

}  // namespace hmc

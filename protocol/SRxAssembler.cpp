#include "protocol/SRxAssembler.h"

#include <algorithm>
#include <cstring>

namespace hmc {

void SRxAssembler::Emit(const std::uint8_t* frame) {
    if (sink != nullptr) sink->DispatchReply(frame);
}

void SRxAssembler::AssembleSerialByte(std::uint8_t b) {
    if (inFrame) {
        frameBuf[framePos++] = b;
        if (framePos < FRAME_SIZE) return;
        // Complete. Take the frame out and start over before dispatching, so that bytes fed
        // in from inside the dispatch land in a fresh frame and never past frameBuf.
        const std::array<std::uint8_t, FRAME_SIZE> frame = frameBuf;
        inFrame = false;
        framePos = 0;
        scanCount = SCAN_START;
        scanBuf.fill(0);
        frameBuf.fill(0);
        Emit(frame.data());
        return;
    }

    scanBuf[scanCount++] = b;
    if (scanBuf[scanCount - 2] == FRAME_HEADER_1 && scanBuf[scanCount - 1] == FRAME_HEADER_2) {
        inFrame = true;
        framePos = 2;
        scanCount = SCAN_START;
        frameBuf[0] = FRAME_HEADER_1;
        frameBuf[1] = FRAME_HEADER_2;
        return;
    }
    if (scanCount >= SCAN_SIZE) {
        // The scan buffer is full: start over but carry the last byte, which may be the A5 of
        // a header whose 5B is the next byte.
        scanBuf[SCAN_START] = scanBuf[SCAN_SIZE - 1];
        scanCount = SCAN_START + 1;
    }
}

void SRxAssembler::AssembleTcpBytes(const std::uint8_t* data, std::size_t n) {
    if (data == nullptr) return;
    while (n > 0) {
        CompactTcp();
        // After a drain at most 12 bytes are held, so there is always room for the next part.
        const std::size_t room = TCP_SIZE - tcpCount;
        if (room == 0) return;
        const std::size_t take = std::min(room, n);
        std::memcpy(tcpBuf.data() + tcpCount, data, take);
        tcpCount += static_cast<std::uint32_t>(take);
        data += take;
        n -= take;
        DrainTcp();
    }
}

void SRxAssembler::CompactTcp() {
    if (tcpStart == 0) return;
    const std::uint32_t held = tcpCount - tcpStart;
    std::memmove(tcpBuf.data(), tcpBuf.data() + tcpStart, held);
    tcpStart = 0;
    tcpCount = held;
}

void SRxAssembler::DrainTcp() {
    // Fields are re-read on every turn: a dispatch may have fed in more bytes.
    for (;;) {
        const std::uint8_t* base = tcpBuf.data();
        const std::size_t end = tcpCount;
        std::size_t header = end;
        for (std::size_t i = tcpStart; i + 1 < end;) {
            const void* hit = std::memchr(base + i, FRAME_HEADER_1, end - 1 - i);
            if (hit == nullptr) break;
            const std::size_t k =
                static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
            if (base[k + 1] == FRAME_HEADER_2) {
                header = k;
                break;
            }
            i = k + 1;
        }

        if (header == end) {
            // No header: drop the bytes but keep a last A5, which may pair with the next byte.
            const bool keepA5 = end > tcpStart && base[end - 1] == FRAME_HEADER_1;
            tcpStart = 0;
            tcpCount = 0;
            if (keepA5) {
                tcpBuf[0] = FRAME_HEADER_1;
                tcpCount = 1;
            }
            return;
        }

        tcpStart = static_cast<std::uint32_t>(header);
        if (end - header < FRAME_SIZE) {
            CompactTcp();  // a frame begun; the rest comes with a later batch
            return;
        }
        std::array<std::uint8_t, FRAME_SIZE> frame;
        std::memcpy(frame.data(), base + header, FRAME_SIZE);
        tcpStart = static_cast<std::uint32_t>(header + FRAME_SIZE);
        Emit(frame.data());
    }
}

}  // namespace hmc

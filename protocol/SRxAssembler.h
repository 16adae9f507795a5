#pragma once
// Cuts the serial and the TCP byte streams into 13-byte frames that begin with A5 5B.
//
// A frame is the header A5 5B plus the next 11 bytes, whatever they are: A5 5B among those 11
// bytes does not start a new frame. Bytes outside frames are only scanned for the next header.
// Each complete frame goes to the sink; checking it is the sink's job.
//
// Both streams find a header anywhere, including one split across calls, and both keep the
// bytes after a complete frame for the next one, so the same byte stream yields the same frames
// whether it arrives byte by byte or in batches of any size. Nothing allocates. The state is
// never reset by a link closing: a frame cut off by a closed link is completed by the next
// bytes and then fails its checksum.
//
// The sink may feed more bytes to the assembler from inside DispatchReply (a handler that runs
// a nested message loop); the state is consistent before every dispatch, and those bytes are
// taken after the ones already received. Only a TCP batch larger than the free part of tcpBuf
// (about 1 KiB) can be overtaken by bytes fed in from one of its own dispatches.

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/IFrameSink.h"
#include "protocol/SCmdFrame.h"

namespace hmc {

struct SRxAssembler {
    static constexpr std::size_t SCAN_SIZE = 256;
    static constexpr std::size_t TCP_SIZE = 1024;
    static constexpr std::uint32_t SCAN_START = 2;

    explicit SRxAssembler(IFrameSink* sink = nullptr) : sink(sink) {}

    // One byte from the serial link.
    void AssembleSerialByte(std::uint8_t b);
    // A batch of bytes from the TCP socket; any size, every byte is used.
    void AssembleTcpBytes(const std::uint8_t* data, std::size_t n);

    void SetSink(IFrameSink* s) { sink = s; }

    // Serial: bytes outside a frame, scanned for the header. Indexes 0 and 1 stay 0, so the
    // first byte after a frame never pairs with one before it.
    std::array<std::uint8_t, SCAN_SIZE> scanBuf{};
    std::uint32_t scanCount = SCAN_START;             // where the next scanned byte goes
    std::array<std::uint8_t, FRAME_SIZE> frameBuf{};  // the serial frame being filled
    std::uint32_t framePos = 0;                       // where the next frame byte goes
    bool inFrame = false;  // a header was seen and frameBuf is being filled

    // TCP: received bytes not used yet are tcpBuf[tcpStart, tcpCount). Between calls fewer
    // than 13 bytes are held (a frame begun, or a last A5), and they start at index 0.
    std::array<std::uint8_t, TCP_SIZE> tcpBuf{};
    std::uint32_t tcpCount = 0;
    std::uint32_t tcpStart = 0;

    IFrameSink* sink = nullptr;

private:
    void Emit(const std::uint8_t* frame);
    void DrainTcp();
    void CompactTcp();
};

}  // namespace hmc

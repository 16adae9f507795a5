// Drives the serial and the TCP reply assembly and the dispatcher with arbitrary bytes.
//
// Input: byte 0 holds options (bit 0: the serial sink feeds further bytes from inside a
// dispatch, bit 1: the same for TCP), bytes 1..4 seed the batch sizes and page changes, the
// rest is the byte stream. Checked on every step:
// - every dispatched frame begins A5 5B; the counters stay inside their buffers;
// - a handler runs only for a frame with a good checksum, and it is the current page's;
// - the serial and the TCP path cut the same stream into the same frames.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "protocol/CReplyDispatcher.h"
#include "protocol/PageIds.h"
#include "protocol/SRxAssembler.h"

namespace {

using hmc::FRAME_SIZE;
using Frame = std::array<std::uint8_t, FRAME_SIZE>;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

struct PageHandler : hmc::IReplyHandler {
    std::uint8_t page = 0;
    const std::uint8_t* curPage = nullptr;
    std::size_t handled = 0;
    void HandleReply(const hmc::SCmdFrame& reply) override {
        Check(reply.ChecksumOk(), "handler got a frame with a wrong checksum");
        Check(reply.bytes[0] == 0xA5 && reply.bytes[1] == 0x5B,
              "handler got a frame without header");
        const std::uint8_t shown = *curPage;
        const bool general =
            shown != hmc::PAGE_EDID && shown != hmc::PAGE_MATRIX && shown != hmc::PAGE_FIRMWARE;
        Check(general ? page == hmc::PAGE_GENERAL : page == shown, "reply went to another page");
        ++handled;
    }
};

struct Driver : hmc::IFrameSink {
    Driver(const std::uint8_t* d, std::size_t n, bool tcpLink, bool nestedFeeds, std::uint32_t seed)
        : data(d), size(n), tcp(tcpLink), nested(nestedFeeds), rng(seed | 1u) {
        const std::uint8_t pages[] = {hmc::PAGE_GENERAL, hmc::PAGE_EDID, hmc::PAGE_MATRIX,
                                      hmc::PAGE_FIRMWARE};
        for (std::size_t i = 0; i < 4; ++i) {
            handlers[i].page = pages[i];
            handlers[i].curPage = &curPage;
        }
        dispatcher.SetGeneralHandler(&handlers[0]);
        dispatcher.SetPageHandler(hmc::PAGE_EDID, &handlers[1]);
        dispatcher.SetPageHandler(hmc::PAGE_MATRIX, &handlers[2]);
        dispatcher.SetPageHandler(hmc::PAGE_FIRMWARE, &handlers[3]);
    }

    std::uint32_t Next() {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        return rng;
    }

    void DispatchReply(const std::uint8_t* f) override {
        Check(f[0] == 0xA5 && f[1] == 0x5B, "dispatched frame does not begin A5 5B");
        Frame copy;
        for (std::size_t i = 0; i < FRAME_SIZE; ++i) copy[i] = f[i];
        frames.push_back(copy);
        curPage = static_cast<std::uint8_t>(Next() % 7);
        dispatcher.DispatchReply(f);
        // A handler running a nested message loop: more bytes arrive before it returns.
        if (nested && depth < 3 && (Next() & 3) == 0) {
            ++depth;
            FeedOne();
            --depth;
        }
        for (std::size_t i = 0; i < FRAME_SIZE; ++i)
            Check(f[i] == copy[i], "frame bytes changed during the dispatch");
    }

    void CheckCounters() const {
        Check(rx.scanCount >= 2 && rx.scanCount < hmc::SRxAssembler::SCAN_SIZE, "scanCount");
        Check(rx.framePos < FRAME_SIZE, "framePos");
        Check(rx.inFrame ? rx.framePos >= 2 : rx.framePos == 0, "framePos against inFrame");
        Check(rx.scanBuf[0] == 0 && rx.scanBuf[1] == 0, "scanBuf[0..1]");
        Check(rx.tcpStart == 0 && rx.tcpCount < FRAME_SIZE, "tcp bytes held after a batch");
    }

    void FeedOne() {
        if (pos >= size) return;
        if (tcp) {
            // Batches up to the free room keep arrival order even when fed from a dispatch.
            const std::size_t room = hmc::SRxAssembler::TCP_SIZE - (rx.tcpCount - rx.tcpStart);
            std::size_t n = (Next() & 1) ? 1 + Next() % 16 : 1 + Next() % room;
            if (n > room) n = room;
            if (n > size - pos) n = size - pos;
            const std::size_t at = pos;
            pos += n;
            rx.AssembleTcpBytes(data + at, n);
        } else {
            rx.AssembleSerialByte(data[pos++]);
        }
        CheckCounters();
    }

    void Run() {
        while (pos < size) FeedOne();
        std::size_t handled = 0;
        for (const PageHandler& h : handlers) handled += h.handled;
        Check(handled + dispatcher.DroppedCount() == frames.size(), "frames lost in dispatch");
    }

    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    bool tcp;
    bool nested;
    std::uint32_t rng;
    int depth = 0;
    std::uint8_t curPage = hmc::PAGE_GENERAL;
    std::array<PageHandler, 4> handlers;
    hmc::CReplyDispatcher dispatcher{&curPage};
    hmc::SRxAssembler rx{this};
    std::vector<Frame> frames;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const std::uint8_t options = data[0];
    const std::uint32_t seed =
        static_cast<std::uint32_t>(data[1]) | static_cast<std::uint32_t>(data[2]) << 8 |
        static_cast<std::uint32_t>(data[3]) << 16 | static_cast<std::uint32_t>(data[4]) << 24;
    const std::uint8_t* stream = data + 5;
    const std::size_t n = size - 5;

    Driver serial(stream, n, false, (options & 1) != 0, seed);
    serial.Run();
    Driver tcp(stream, n, true, (options & 2) != 0, seed);
    tcp.Run();
    Check(serial.frames == tcp.frames, "serial and TCP cut the stream differently");
    Check(serial.frames.size() <= n / FRAME_SIZE, "more frames than the stream can hold");
    return 0;
}

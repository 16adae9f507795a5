#include "sim/FrameAssembler.h"

#include <algorithm>

namespace hmc::sim {

namespace {
bool ChecksumOk(const std::uint8_t* f) { return FrameChecksum(f) == f[FRAME_CHECKSUM]; }
}  // namespace

void FrameAssembler::Reset() {
    m_count = 0;
    m_expectBlock = false;
}

void FrameAssembler::ExpectBlock(Code announcer, std::int64_t nowMs) {
    m_expectBlock = true;
    m_announcer = announcer;
    m_lastActivityMs = nowMs;
    m_count = 0;
}

void FrameAssembler::Push(const std::uint8_t* p, std::size_t n, std::int64_t nowMs, Sink& sink) {
    for (std::size_t i = 0; i < n; ++i) {
        if (m_expectBlock)
            PushBlock(p[i], nowMs, sink);
        else
            PushScan(p[i], nowMs, sink);
    }
}

void FrameAssembler::PushScan(std::uint8_t b, std::int64_t nowMs, Sink& sink) {
    m_buf[m_count++] = b;
    if (m_count == 1) {
        if (b != FRAME_HEADER_1) m_count = 0;
        return;
    }
    if (m_count == 2) {
        if (b == FRAME_HEADER_2) return;
        m_count = 0;
        if (b == FRAME_HEADER_1) m_buf[m_count++] = b;
        return;
    }
    if (m_count < FRAME_SIZE) return;

    m_count = 0;
    if (ChecksumOk(m_buf.data())) {
        std::array<std::uint8_t, FRAME_SIZE> frame;
        std::copy_n(m_buf.begin(), FRAME_SIZE, frame.begin());
        sink.OnFrame(frame.data(), nowMs);
        return;
    }
    // Not a frame after all: report it, then look for a header among its last 11 bytes, so a
    // stray A5 5B in front of a real frame does not swallow that frame.
    std::array<std::uint8_t, FRAME_SIZE> bad;
    std::copy_n(m_buf.begin(), FRAME_SIZE, bad.begin());
    sink.OnBadFrame(bad.data(), nowMs);
    for (std::size_t i = 2; i < FRAME_SIZE; ++i) {
        if (m_expectBlock)
            PushBlock(bad[i], nowMs, sink);
        else
            PushScan(bad[i], nowMs, sink);
    }
}

void FrameAssembler::PushBlock(std::uint8_t b, std::int64_t nowMs, Sink& sink) {
    if (nowMs - m_lastActivityMs > m_blockTimeoutMs) {
        // The announced block never came, or stopped half way: back to reading frames.
        m_expectBlock = false;
        m_count = 0;
        PushScan(b, nowMs, sink);
        return;
    }
    m_lastActivityMs = nowMs;
    m_buf[m_count++] = b;
    if (m_count == FRAME_SIZE && m_buf[0] == FRAME_HEADER_1 && m_buf[1] == FRAME_HEADER_2 &&
        m_buf[FRAME_CODE_1] == m_announcer.c1 && m_buf[FRAME_CODE_2] == m_announcer.c2 &&
        ChecksumOk(m_buf.data())) {
        // The announcing command once more (a retry): handle it as a frame.
        m_expectBlock = false;
        m_count = 0;
        std::array<std::uint8_t, FRAME_SIZE> frame;
        std::copy_n(m_buf.begin(), FRAME_SIZE, frame.begin());
        sink.OnFrame(frame.data(), nowMs);
        return;
    }
    if (m_count < BLOCK_SIZE) return;
    m_expectBlock = false;
    m_count = 0;
    std::array<std::uint8_t, BLOCK_SIZE> block = m_buf;
    sink.OnBlock(block.data(), m_announcer, nowMs);
}

}  // namespace hmc::sim

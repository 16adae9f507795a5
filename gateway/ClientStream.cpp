/*
 * Splits a client's byte stream into command frames and announced data blocks. It keeps its place
 * across Feed calls in m_have (the bytes collected so far) and m_expectBlock, so a frame or block
 * may arrive split over any number of batches. Bytes that fit neither are charged to m_garbage,
 * which only ever grows. Once it passes the budget, Feed returns false and the rest of that batch
 * is left unread.
 */
#include "gateway/ClientStream.h"

#include <algorithm>

namespace hmc::gw {

bool CClientStream::Spend(std::size_t n) {
    m_garbage += n;
    return m_garbage <= GARBAGE_BUDGET;
}

bool CClientStream::Feed(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        if (m_expectBlock) {
            // Takes only what the batch holds and the block still needs: if the block lacks 57
            // bytes and the batch holds 100, 57 finish it and the remaining 43 are read as frames.
            const std::size_t take = std::min(n - i, BLOCK_SIZE - m_have);
            std::copy(p + i, p + i + take, m_buf.begin() + static_cast<std::ptrdiff_t>(m_have));
            m_have += take;
            i += take;
            if (m_have == BLOCK_SIZE) {
                SDataBlock b;
                std::copy(m_buf.begin(), m_buf.end(), b.bytes.begin());
                // State is cleared before the block callback runs, so the next byte starts a new
                // header hunt.
                m_have = 0;
                m_expectBlock = false;
                if (m_onBlock) m_onBlock(b);
            }
            continue;
        }
        const std::uint8_t b = p[i++];
        if (m_have == 0) {
            if (b == FRAME_HEADER_1)
                m_buf[m_have++] = b;
            else if (!Spend(1))
                return false;
            continue;
        }
        if (m_have == 1) {
            if (b == FRAME_HEADER_2) {
                m_buf[m_have++] = b;
            } else {
                // The A5 was garbage; this byte may start the next header.
                if (!Spend(1)) return false;
                // A broken header costs one unit for its first byte and, unless this byte starts a
                // new header, one more.
                m_have = 0;
                if (b == FRAME_HEADER_1)
                    m_buf[m_have++] = b;
                else if (!Spend(1))
                    return false;
            }
            continue;
        }
        m_buf[m_have++] = b;
        if (m_have < FRAME_SIZE) continue;
        SCmdFrame f;
        std::copy(m_buf.begin(), m_buf.begin() + FRAME_SIZE, f.bytes.begin());
        m_have = 0;
        // A frame with a bad checksum is charged at its full length and dropped; its bytes are not
        // rescanned for a header.
        if (!f.ChecksumOk()) {
            if (!Spend(FRAME_SIZE)) return false;
            continue;
        }
        // The block expectation is set before the frame callback runs, so the bytes that follow go
        // to the block.
        if (m_announces && m_announces(f)) m_expectBlock = true;
        if (m_onFrame) m_onFrame(f);
    }
    return true;
}

}  // namespace hmc::gw

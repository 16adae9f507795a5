/*
 * Paces a byte queue with one timestamp, m_nextNs, the earliest time the next byte may leave: Push
 * starts that clock when the line was idle, Ready and Peek count bytes whose slots have passed,
 * and Consume removes written bytes and moves the timestamp one slot per byte.
 */
#include "sim/LinePacer.h"

#include <algorithm>

namespace hmc::sim {

void LinePacer::Push(const std::uint8_t* p, std::size_t n, std::int64_t nowNs) {
    if (m_queue.empty()) m_nextNs = std::max(m_nextNs, nowNs);  // an idle line starts now
    m_queue.insert(m_queue.end(), p, p + n);
}

std::size_t LinePacer::Ready(std::int64_t nowNs) const {
    if (m_queue.empty()) return 0;
    if (m_nsPerByte <= 0) return m_queue.size();
    if (nowNs < m_nextNs) return 0;
    // At 572916 ns per byte, 1.2 ms past m_nextNs gives 1200000/572916 + 1 = 3 bytes ready.
    auto n = static_cast<std::size_t>((nowNs - m_nextNs) / m_nsPerByte + 1);
    return std::min(n, m_queue.size());
}

std::size_t LinePacer::Peek(std::uint8_t* out, std::size_t max, std::int64_t nowNs) const {
    std::size_t n = std::min(Ready(nowNs), max);
    std::copy_n(m_queue.begin(), n, out);
    return n;
}

void LinePacer::Consume(std::size_t n, std::int64_t nowNs) {
    n = std::min(n, m_queue.size());
    m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(n));
    if (m_nsPerByte > 0) {
        // Bytes written late do not earn credit for a burst beyond one byte time.
        m_nextNs =
            std::max(m_nextNs, nowNs - m_nsPerByte) + static_cast<std::int64_t>(n) * m_nsPerByte;
    }
}

std::optional<std::int64_t> LinePacer::NextNs() const {
    if (m_queue.empty()) return std::nullopt;
    // Without pacing, held bytes are due at once, reported as time 0.
    return m_nsPerByte > 0 ? m_nextNs : 0;
}

}  // namespace hmc::sim

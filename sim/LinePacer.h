#pragma once
// Holds outgoing bytes and lets them leave no faster than a serial line would carry them
// (19200 baud, 8 data bits, no parity, 2 stop bits: 11 bit times per byte). Pure logic on a
// caller-supplied time in nanoseconds; a rate of 0 lets everything through at once.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace hmc::sim {

class LinePacer {
public:
    static constexpr std::int64_t NS_PER_BYTE_19200_8N2 = 11LL * 1'000'000'000LL / 19200;

    explicit LinePacer(std::int64_t nsPerByte = 0) : m_nsPerByte(nsPerByte) {}

    void Push(const std::uint8_t* p, std::size_t n, std::int64_t nowNs);
    // How many of the held bytes may be written at nowNs.
    std::size_t Ready(std::int64_t nowNs) const;
    // Copies up to max ready bytes to out (does not remove them).
    std::size_t Peek(std::uint8_t* out, std::size_t max, std::int64_t nowNs) const;
    // The first n held bytes were written at nowNs.
    void Consume(std::size_t n, std::int64_t nowNs);
    // When the next byte may leave, if any is held.
    std::optional<std::int64_t> NextNs() const;
    std::size_t Held() const { return m_queue.size(); }
    void Clear() { m_queue.clear(); }

private:
    std::int64_t m_nsPerByte;
    std::deque<std::uint8_t> m_queue;
    std::int64_t m_nextNs = 0;  // earliest time of the next byte
};

}  // namespace hmc::sim

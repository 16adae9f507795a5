/*
 * Converts between byte vectors and spaced upper-case hex text for test tables and messages, and
 * joins byte vectors. FromHex reads text that ToHex produced back into the same bytes, so hex
 * written in a table can be compared with ToHex output.
 */
#pragma once
// Hex text for test tables and failure messages.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace hmc::test {

using Bytes = std::vector<std::uint8_t>;

// "A5 5B 01" -> {0xA5, 0x5B, 0x01}; blanks are ignored.
inline Bytes FromHex(std::string_view text) {
    Bytes out;
    // hi holds the pending high nibble, or -1 when there is none. Any character that is not a hex
    // digit is skipped, and a trailing odd digit is dropped: "A5 5" gives {0xA5}.
    int hi = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

inline std::string ToHex(const std::uint8_t* p, std::size_t n) {
    std::string s;
    // Four chars hold " XX" plus the terminator.
    char buf[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", p[i]);
        s += buf;
    }
    return s;
}

inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace hmc::test

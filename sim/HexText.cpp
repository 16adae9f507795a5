/*
 * Converts between bytes and hex text: Dump writes two upper-case digits per byte with single
 * blanks between, and Parse reads digit pairs and allows separators only between whole bytes.
 */
#include "sim/HexText.h"

namespace hmc::sim {

namespace {
int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string HexText::Dump(const std::uint8_t* p, std::size_t n) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        // A blank goes before every byte but the first, so three bytes give 8 characters, within
        // the n*3 reserved.
        if (i) s += ' ';
        s += DIGITS[p[i] >> 4];
        s += DIGITS[p[i] & 0x0F];
    }
    return s;
}

std::optional<std::vector<std::uint8_t>> HexText::Parse(std::string_view text) {
    std::vector<std::uint8_t> out;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-') {
            if (high >= 0) return std::nullopt;  // a lone digit before a separator
            continue;
        }
        int d = Digit(c);
        if (d < 0) return std::nullopt;
        // Digits pair up high then low, so "5b" gives 5*16+11 = 91.
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    // An odd digit count such as "A5B" fails here; empty or separator-only text gives an empty
    // vector, not nullopt.
    if (high >= 0) return std::nullopt;
    return out;
}

}  // namespace hmc::sim

#pragma once
// How firmware files are stored: every byte of a file is XOR-ed with one fixed 8-bit constant and
// with the low 8 bits of the file's length. The same operation scrambles and de-scrambles.
//
// The constant must equal the one with which the switch's firmware files are produced; a file
// made with another constant loads without complaint and uploads garbage. FW_SCRAMBLE_KEY is the
// built-in one; an operator who knows that their switch's files use another gives it to the
// command-line tool (--scramble-key) or to the controller (HMC_FW_SCRAMBLE_KEY).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace hmc {

inline constexpr std::uint8_t FW_SCRAMBLE_KEY = 0xC3;
// The controller reads a scramble constant other than the built-in one from this variable.
inline constexpr const char* FW_SCRAMBLE_KEY_ENV = "HMC_FW_SCRAMBLE_KEY";
// A firmware image holds at most this many bytes.
inline constexpr std::size_t FW_IMAGE_CAPACITY = 100000;

// Scrambles or de-scrambles the n bytes of a whole file in place.
inline void ScrambleFirmware(std::uint8_t* p, std::size_t n, std::uint8_t key = FW_SCRAMBLE_KEY) {
    const auto mask = static_cast<std::uint8_t>(key ^ (n & 0xFFu));
    for (std::size_t i = 0; i < n; ++i) p[i] ^= mask;
}

// A scramble constant as an operator writes it: 0x00..0xFF in hexadecimal with the 0x prefix, or
// 0..255 in decimal. Nothing else (no sign, no blanks, no other digits) is taken.
inline std::optional<std::uint8_t> ParseScrambleKey(std::string_view text) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > 3) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        unsigned d = 0;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * base + d;
    }
    if (value > 0xFF) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

}  // namespace hmc

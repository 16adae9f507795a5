#pragma once
// How firmware files are stored: every byte of a file is XOR-ed with one fixed 8-bit constant and
// with the low 8 bits of the file's length. The same operation scrambles and de-scrambles.
//
// FW_SCRAMBLE_KEY must equal the constant with which the switch's firmware files are produced;
// a file made with another constant loads without complaint and uploads garbage.

#include <cstddef>
#include <cstdint>

namespace hmc {

inline constexpr std::uint8_t FW_SCRAMBLE_KEY = 0xC3;
// A firmware image holds at most this many bytes.
inline constexpr std::size_t FW_IMAGE_CAPACITY = 100000;

// Scrambles or de-scrambles the n bytes of a whole file in place.
inline void ScrambleFirmware(std::uint8_t* p, std::size_t n) {
    const auto mask = static_cast<std::uint8_t>(FW_SCRAMBLE_KEY ^ (n & 0xFFu));
    for (std::size_t i = 0; i < n; ++i) p[i] ^= mask;
}

}  // namespace hmc

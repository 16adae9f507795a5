#pragma once
// Page numbers; the same numbers are the pages' codes in a transmit request.

#include <cstdint>

namespace hmc {

inline constexpr std::uint8_t PAGE_GENERAL = 1;
inline constexpr std::uint8_t PAGE_EDID = 2;
inline constexpr std::uint8_t PAGE_MATRIX = 4;
inline constexpr std::uint8_t PAGE_FIRMWARE = 5;

}  // namespace hmc

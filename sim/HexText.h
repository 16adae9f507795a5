#pragma once
// Hex dumps for the log and hex parsing for the command line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hmc::sim {

class HexText {
public:
    // "A5 5B 01 04 ..." in upper case, one blank between bytes.
    static std::string Dump(const std::uint8_t* p, std::size_t n);
    // Hex digits with optional blanks, colons or dashes between bytes; empty on malformed text.
    static std::optional<std::vector<std::uint8_t>> Parse(std::string_view text);
};

}  // namespace hmc::sim

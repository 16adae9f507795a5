/*
 * Parses and normalises the operands of the subcommands: outputs, inputs, on/off values, hex
 * bytes, fixed EDID names and MAC addresses. Each parser returns an empty optional, or nullptr,
 * for text it does not accept, and the caller reports the usage error.
 */
#include "cli/CliArgs.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace hmc::cli {

std::string Lower(std::string s) {
    // Each char is cast to unsigned char first, because std::tolower is only defined for unsigned
    // char values and EOF, and bytes above 0x7F would otherwise be negative.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::optional<std::uint8_t> ParseOutputArg(const std::string& s) {
    const std::string l = Lower(s);
    if (l == "a" || l == "1") return OUTPUT_A;
    if (l == "b" || l == "2") return OUTPUT_B;
    return std::nullopt;
}

std::optional<std::uint8_t> ParseInputArg(const std::string& s) {
    // Only a single digit is accepted, so "01" or " 2" fail; '3' becomes 3 by subtracting '0'.
    if (s.size() == 1 && s[0] >= '1' && s[0] <= '4') return static_cast<std::uint8_t>(s[0] - '0');
    return std::nullopt;
}

std::optional<bool> ParseOnOffArg(const std::string& s) {
    const std::string l = Lower(s);
    if (l == "on" || l == "1" || l == "true") return true;
    if (l == "off" || l == "0" || l == "false") return false;
    return std::nullopt;
}

std::optional<std::uint8_t> ParseHexByte(const std::string& s) {
    std::string t = s;
    // The prefix is stripped only when digits follow it, so a bare "0x" stays as it is and fails
    // the digit check. "0xFF" gives 255, and "10" is read as hex, giving 16.
    if (t.size() > 2 && (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0)) t = t.substr(2);
    if (t.empty() || t.size() > 2) return std::nullopt;
    for (char c : t)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return static_cast<std::uint8_t>(std::strtoul(t.c_str(), nullptr, 16));
}

const char* OutputName(std::uint8_t o) { return o == OUTPUT_A ? "A" : "B"; }

const SFixedEdid* FindFixedEdid(const std::string& arg) {
    // Digit-only text of at most two characters is a list number counted from 1, so "3" asks
    // FixedEdidAt for index 2. Longer digit strings fall through to the name comparison.
    if (!arg.empty() && std::all_of(arg.begin(), arg.end(), ::isdigit) && arg.size() <= 2) {
        return FixedEdidAt(std::atoi(arg.c_str()) - 1);
    }
    const std::string want = Lower(arg);
    for (int i = 0; i < FIXED_EDID_COUNT; ++i) {
        const SFixedEdid* e = FixedEdidAt(i);
        if (Lower(std::string(e->text)) == want) return e;
    }
    return nullptr;
}

// "00:1A:2B:3C:4D:5E", "00-1a-2b-3c-4d-5e" or "001A2B3C4D5E": six pairs of hex digits, with
// one kind of separator between every two pairs or none at all.
std::optional<udp::Mac> ParseMac(const std::string& text) {
    std::size_t step = 2;
    char separator = 0;
    // The 17-character form takes its separator from the third character, and step 3 puts pair k
    // at 3k with the separator at 3k-1. Mixing ':' and '-' is therefore rejected, and the
    // 12-character form checks no separator.
    if (text.size() == 17) {
        separator = text[2];
        step = 3;
        if (separator != ':' && separator != '-') return std::nullopt;
    } else if (text.size() != 12) {
        return std::nullopt;
    }
    udp::Mac mac{};
    for (std::size_t k = 0; k < 6; ++k) {
        const std::size_t at = k * step;
        if (separator && k > 0 && text[at - 1] != separator) return std::nullopt;
        const char hi = text[at], lo = text[at + 1];
        if (!std::isxdigit(static_cast<unsigned char>(hi)) ||
            !std::isxdigit(static_cast<unsigned char>(lo)))
            return std::nullopt;
        mac[k] = static_cast<std::uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16));
    }
    return mac;
}

}  // namespace hmc::cli

#include "cli/CliArgs.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace hmc::cli {

std::string Lower(std::string s) {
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
    if (t.size() > 2 && (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0)) t = t.substr(2);
    if (t.empty() || t.size() > 2) return std::nullopt;
    for (char c : t)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return static_cast<std::uint8_t>(std::strtoul(t.c_str(), nullptr, 16));
}

const char* OutputName(std::uint8_t o) { return o == OUTPUT_A ? "A" : "B"; }

const SFixedEdid* FindFixedEdid(const std::string& arg) {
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

}  // namespace hmc::cli

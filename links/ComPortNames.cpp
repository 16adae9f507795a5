/*
 * Maps between tty names, COM numbers and alias names through the COM_BLOCKS table, and picks the
 * path to open for a COM number, preferring an entry in the alias folder over the block's tty
 * node. Both directions walk the same table, so for COM1..COM112 each mapping undoes the other.
 */
#include "links/ComPortNames.h"

#include <sys/stat.h>

#include <array>
#include <charconv>

namespace hmc {

namespace {

struct SComBlock {
    std::string_view prefix;
    int firstCom;
    int count;
};

// The blocks cover COM1..COM112 without gaps or overlap, so at most one block matches a name or
// number.
constexpr std::array<SComBlock, 4> COM_BLOCKS{{
    {"ttyS", 1, 32},
    {"ttyUSB", 33, 32},
    {"ttyACM", 65, 32},
    {"ttyAMA", 97, 16},
}};

// Decimal digits without a leading zero (except "0" itself), at most three of them.
int ParseIndex(std::string_view digits) {
    // Rejects empty input, more than three digits and a leading zero: "007" gives -1, "0" gives 0,
    // "999" gives 999, so callers apply their own bounds.
    if (digits.empty() || digits.size() > 3) return -1;
    if (digits.size() > 1 && digits[0] == '0') return -1;
    int value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first non-digit, so "1a" ends early and is rejected.
    if (ec != std::errc() || end != digits.data() + digits.size()) return -1;
    return value;
}

}  // namespace

int ComNumberForTtyName(std::string_view ttyName) {
    for (const SComBlock& block : COM_BLOCKS) {
        if (!ttyName.starts_with(block.prefix)) continue;
        const int index = ParseIndex(ttyName.substr(block.prefix.size()));
        // Example: "ttyACM2" gives index 2 < 32, so 65 + 2 = 67; "ttyAMA16" is out of range and
        // gives 0.
        if (index >= 0 && index < block.count) return block.firstCom + index;
    }
    return 0;
}

std::string TtyNameForComNumber(int comNumber) {
    for (const SComBlock& block : COM_BLOCKS) {
        if (comNumber >= block.firstCom && comNumber < block.firstCom + block.count)
            return std::string(block.prefix) + std::to_string(comNumber - block.firstCom);
    }
    return {};
}

std::string ComPortName(int comNumber) { return "COM" + std::to_string(comNumber); }

int ComNumberForAliasName(std::string_view fileName) {
    if (!fileName.starts_with("COM")) return 0;
    const int n = ParseIndex(fileName.substr(3));
    // "COM0" and "COM256" fail the range, and "COM01" fails the leading-zero rule.
    return (n >= 1 && n <= MAX_COM_NUMBER) ? n : 0;
}

std::string ResolveComDevicePath(int comNumber, const std::string& aliasDir,
                                 const std::string& devRoot) {
    if (comNumber < 1 || comNumber > MAX_COM_NUMBER) return {};
    if (!aliasDir.empty()) {
        const std::string alias = aliasDir + "/" + ComPortName(comNumber);
        struct stat st {};
        if (::lstat(alias.c_str(), &st) == 0) return alias;
    }
    const std::string tty = TtyNameForComNumber(comNumber);
    // COM113..COM255 without an alias map to no device and yield "".
    if (tty.empty()) return {};
    return devRoot + "/" + tty;
}

}  // namespace hmc

#pragma once
// Misbehaviour on request: per command code (or for every code) the switch can stay silent,
// answer late, corrupt its checksum or parameters, send stray bytes or an extra frame, drop the
// link, or acknowledge firmware blocks with the F0 / B0 variants.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/SimCodes.h"

namespace hmc::sim {

enum class FaultKind {
    Silent,       // no answer
    Late,         // answer delayMs later than usual
    BadChecksum,  // checksum byte wrong
    WrongParams,  // parameters changed (setParams, or P0 and P2 XOR 5A)
    Stray,        // stray bytes before the frame
    Double,       // an extra frame in the same write
    HangUp,       // the link is dropped instead of answering
    AckF0,        // firmware block acknowledged with P6 = F0
    AckB0,        // firmware block acknowledged with P6 = B0
};

// The longest late answer: a day. Longer waits are refused, and the sum of several rules stops
// there, so a due time can never run past the clock's range.
inline constexpr std::int64_t MAX_LATE_MS = 24LL * 60 * 60 * 1000;

struct FaultRule {
    std::optional<Code> code;  // empty: every code
    FaultKind kind = FaultKind::Silent;
    std::int64_t delayMs = 0;                              // Late
    std::array<std::optional<std::uint8_t>, 8> setParams;  // WrongParams; all empty: XOR 5A
    std::vector<std::uint8_t> stray{0x00, 0xFF, 0x5B};     // Stray
    std::vector<std::uint8_t> extra{0x01, 0x0B};  // Double: code and parameters of the extra frame
    int after = 0;                                // let this many matching answers through first
    int times = 0;                                // apply this many times, 0 = always
    // Bookkeeping.
    int seen = 0;
    int applied = 0;
};

// What the rules that fire on one answer ask for, combined.
struct FaultEffect {
    bool silent = false;
    bool hangUp = false;
    bool badChecksum = false;
    std::int64_t delayMs = 0;
    bool wrongParams = false;
    std::array<std::optional<std::uint8_t>, 8> setParams;
    std::vector<std::uint8_t> stray;
    std::vector<std::uint8_t> extra;  // code and parameters; empty: no extra frame
    std::optional<std::uint8_t> ackP6;
};

class FaultPlan {
public:
    void Add(FaultRule rule) { m_rules.push_back(std::move(rule)); }
    void Clear() { m_rules.clear(); }
    bool Empty() const { return m_rules.empty(); }
    const std::vector<FaultRule>& Rules() const { return m_rules; }

    // Called once per answer the switch is about to give to a command with this code;
    // firmwareBlockAck tells whether the answer acknowledges a firmware data block (only those
    // count for AckF0/AckB0). Advances the rules' counters.
    FaultEffect Select(Code code, bool firmwareBlockAck);

    // "01 04=silent", "all=late:4000", "20 01=ackb0,after=2,times=1", "0302=wrong:P0=01+P2=07",
    // "all=stray:FF00", "01 0C=double:010B", "02 03=hangup", "all=badsum".
    static std::optional<FaultRule> Parse(std::string_view text, std::string* error);

private:
    std::vector<FaultRule> m_rules;
};

}  // namespace hmc::sim

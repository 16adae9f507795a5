/*
 * Parses a fault rule written as CODE=KIND[:ARG] with optional ",after=N" and ",times=N", and
 * combines every rule matching a reply into one FaultEffect. The model calls Select once per reply
 * with the command's code. Each matching rule counts the reply as seen, skips the first `after`
 * replies, then applies at most `times` times, where 0 means without limit. Effects from several
 * rules combine: delays add up to a cap and stray bytes are joined. For the extra frame, the ack
 * P6 byte and each set parameter, the later rule wins.
 */
#include "sim/FaultPlan.h"

#include <algorithm>
#include <charconv>

#include "sim/HexText.h"

namespace hmc::sim {

namespace {

bool IsAckVariant(FaultKind k) { return k == FaultKind::AckF0 || k == FaultKind::AckB0; }

// Only spaces are trimmed; tabs stay and make a parse fail.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

template <typename T>
bool ParseNumber(std::string_view s, T& out) {
    s = Trim(s);
    // The whole trimmed text must be a number, so "40ms" fails. A negative value is rejected after
    // parsing.
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && ptr == s.data() + s.size() && out >= 0;
}

// It always returns false so that callers can write return Fail(...).
bool Fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

bool ParseCode(std::string_view s, std::optional<Code>& code, std::string* error) {
    s = Trim(s);
    // "all", "ALL" or "*" leaves the code empty, which matches every command.
    if (s == "all" || s == "ALL" || s == "*") {
        code.reset();
        return true;
    }
    auto bytes = HexText::Parse(s);
    if (!bytes || bytes->size() != 2)
        return Fail(error, "command code must be two hex bytes (\"01 04\") or \"all\"");
    code = Code{(*bytes)[0], (*bytes)[1]};
    return true;
}

// "P0=01+P2=07"
bool ParseParams(std::string_view s, FaultRule& rule, std::string* error) {
    // Items are split on '+'. Each must be P or p, a digit from 0 to 7, '=' and one hex byte, so
    // "P0=" is too short. When an index repeats, the later value wins.
    while (!s.empty()) {
        auto plus = s.find('+');
        std::string_view item = Trim(s.substr(0, plus));
        s = plus == std::string_view::npos ? std::string_view{} : s.substr(plus + 1);
        if (item.size() < 4 || (item[0] != 'P' && item[0] != 'p') || item[2] != '=' ||
            item[1] < '0' || item[1] > '7')
            return Fail(error, "wrong parameters are written P<n>=<hex>, joined with '+'");
        auto value = HexText::Parse(item.substr(3));
        if (!value || value->size() != 1) return Fail(error, "a parameter value is one hex byte");
        rule.setParams[static_cast<std::size_t>(item[1] - '0')] = (*value)[0];
    }
    return true;
}

bool ParseKind(std::string_view s, FaultRule& rule, std::string* error) {
    // Only the text before the first ':' is the name. Because noArg checks only whether a colon is
    // present, even "silent:" with an empty value is an error.
    auto colon = s.find(':');
    std::string_view name = Trim(s.substr(0, colon));
    std::string_view arg =
        colon == std::string_view::npos ? std::string_view{} : Trim(s.substr(colon + 1));
    bool hasArg = colon != std::string_view::npos;
    auto noArg = [&]() { return !hasArg || Fail(error, std::string(name) + " takes no value"); };

    if (name == "silent") {
        rule.kind = FaultKind::Silent;
        return noArg();
    }
    if (name == "late") {
        rule.kind = FaultKind::Late;
        if (!hasArg || !ParseNumber(arg, rule.delayMs))
            return Fail(error, "late needs a delay in milliseconds: late:4000");
        // The delay is capped at parse time, and Select caps it again when rules add up.
        if (rule.delayMs > MAX_LATE_MS)
            return Fail(error, "late waits at most a day: late:" + std::to_string(MAX_LATE_MS));
        return true;
    }
    if (name == "badsum") {
        rule.kind = FaultKind::BadChecksum;
        return noArg();
    }
    if (name == "wrong") {
        rule.kind = FaultKind::WrongParams;
        // "wrong" without parameters sets none, so Emit flips P0 and P2 instead.
        return !hasArg || ParseParams(arg, rule, error);
    }
    if (name == "stray") {
        rule.kind = FaultKind::Stray;
        if (hasArg) {
            auto bytes = HexText::Parse(arg);
            if (!bytes || bytes->empty()) return Fail(error, "stray bytes are hex: stray:FF00");
            rule.stray = *bytes;
        }
        return true;
    }
    if (name == "double") {
        rule.kind = FaultKind::Double;
        if (hasArg) {
            auto bytes = HexText::Parse(arg);
            // The extra frame takes 2 to 10 bytes: the code and up to 8 parameters.
            if (!bytes || bytes->size() < 2 || bytes->size() > 10)
                return Fail(error, "the extra frame is 2 code bytes and up to 8 parameters");
            rule.extra = *bytes;
        }
        return true;
    }
    if (name == "hangup") {
        rule.kind = FaultKind::HangUp;
        return noArg();
    }
    if (name == "ackf0") {
        rule.kind = FaultKind::AckF0;
        return noArg();
    }
    if (name == "ackb0") {
        rule.kind = FaultKind::AckB0;
        return noArg();
    }
    return Fail(error, "unknown fault \"" + std::string(name) +
                           "\" (silent, late:MS, badsum, wrong[:Pn=VV+...], stray[:HEX], "
                           "double[:HEX], hangup, ackf0, ackb0)");
}

}  // namespace

FaultEffect FaultPlan::Select(Code code, bool firmwareBlockAck) {
    FaultEffect e;
    for (FaultRule& r : m_rules) {
        if (r.code && !(*r.code == code)) continue;
        // Ack-only rules see only firmware block acknowledgements, so their after count counts
        // those acknowledgements alone.
        if (IsAckVariant(r.kind) && !firmwareBlockAck) continue;
        ++r.seen;
        // seen is incremented first, so after=2 skips two matching replies and applies from the
        // third. With times=1 a rule applies once and then never again.
        if (r.seen <= r.after) continue;
        if (r.times > 0 && r.applied >= r.times) continue;
        ++r.applied;
        switch (r.kind) {
            case FaultKind::Silent:
                e.silent = true;
                break;
            case FaultKind::Late:
                // Each rule's delay and the running sum are both capped, so two rules at
                // MAX_LATE_MS still give MAX_LATE_MS.
                e.delayMs = std::min(e.delayMs + std::min(r.delayMs, MAX_LATE_MS), MAX_LATE_MS);
                break;
            case FaultKind::BadChecksum:
                e.badChecksum = true;
                break;
            case FaultKind::WrongParams:
                e.wrongParams = true;
                for (std::size_t i = 0; i < 8; ++i)
                    if (r.setParams[i]) e.setParams[i] = r.setParams[i];
                break;
            case FaultKind::Stray:
                e.stray.insert(e.stray.end(), r.stray.begin(), r.stray.end());
                break;
            case FaultKind::Double:
                e.extra = r.extra;
                break;
            case FaultKind::HangUp:
                e.hangUp = true;
                break;
            case FaultKind::AckF0:
                e.ackP6 = FW_ACK_F0;
                break;
            case FaultKind::AckB0:
                e.ackP6 = FW_ACK_B0;
                break;
        }
    }
    return e;
}

std::optional<FaultRule> FaultPlan::Parse(std::string_view text, std::string* error) {
    // The text is split at the first '=', so a code can never contain '='.
    auto eq = text.find('=');
    if (eq == std::string_view::npos) {
        Fail(error, "a fault is CODE=KIND, for example \"01 04=silent\" or \"all=late:4000\"");
        return std::nullopt;
    }
    FaultRule rule;
    if (!ParseCode(text.substr(0, eq), rule.code, error)) return std::nullopt;
    std::string_view rest = text.substr(eq + 1);
    // The kind and its argument end at the first comma, so an argument cannot contain a comma.
    // Each later comma starts an option, and an empty option such as a trailing comma is an error.
    auto comma = rest.find(',');
    if (!ParseKind(rest.substr(0, comma), rule, error)) return std::nullopt;
    while (comma != std::string_view::npos) {
        rest = rest.substr(comma + 1);
        comma = rest.find(',');
        std::string_view opt = Trim(rest.substr(0, comma));
        if (opt.starts_with("after=")) {
            if (!ParseNumber(opt.substr(6), rule.after)) {
                Fail(error, "after= needs a count");
                return std::nullopt;
            }
        } else if (opt.starts_with("times=")) {
            if (!ParseNumber(opt.substr(6), rule.times)) {
                Fail(error, "times= needs a count");
                return std::nullopt;
            }
        } else {
            Fail(error, "unknown fault option \"" + std::string(opt) + "\" (after=N, times=N)");
            return std::nullopt;
        }
    }
    return rule;
}

}  // namespace hmc::sim

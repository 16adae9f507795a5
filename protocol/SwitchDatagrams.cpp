/*
 * Builds and reads the bytes of the UDP search and configuration datagrams and parses dotted IPv4
 * text; the caller sends and receives the bytes.
 */
#include "protocol/SwitchDatagrams.h"

#include <algorithm>

namespace hmc::udp {

// Bytes 0..5 are the MAC and 6..9 the IPv4 address; the marker is only recorded, so an unmarked
// reply of 50 bytes or more still decodes and returns true.
bool DecodeSearchReply(const std::uint8_t* p, std::size_t n, SSearchAnswer& out) {
    if (n < SEARCH_REPLY_MIN) return false;
    std::copy(p, p + 6, out.mac.begin());
    std::copy(p + 6, p + 10, out.ip.begin());
    out.marked =
        p[SEARCH_MARKER_AT] == SEARCH_MARKER_1 && p[SEARCH_MARKER_AT + 1] == SEARCH_MARKER_2;
    return true;
}

bool AnswerFromItsOwnAddress(const SSearchAnswer& a, const Ipv4& source) {
    const bool unspecified = a.ip == Ipv4{0, 0, 0, 0};
    const bool broadcast = a.ip == Ipv4{255, 255, 255, 255};
    const bool multicast = a.ip[0] >= 224 && a.ip[0] <= 239;
    return a.ip == source && !unspecified && !broadcast && !multicast;
}

bool ParseIpv4(std::string_view text, Ipv4& out) {
    Ipv4 ip{};
    std::size_t k = 0, digits = 0;
    unsigned value = 0;
    // The loop runs one step past the end so that the end closes the last octet as a dot would; an
    // empty octet ("1..2.3", a trailing dot) or a fifth octet fails, and "010" reads as 10.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            if (digits == 0 || k >= 4) return false;
            ip[k++] = static_cast<std::uint8_t>(value);
            value = 0;
            digits = 0;
            continue;
        }
        const char c = text[i];
        if (c < '0' || c > '9' || ++digits > 3) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return false;
    }
    if (k != 4) return false;
    out = ip;
    return true;
}

std::array<std::uint8_t, CONFIG_SIZE> BuildAutoConfigRequest(const Mac& current, const Mac& next) {
    std::array<std::uint8_t, CONFIG_SIZE> r{};
    std::copy(current.begin(), current.end(), r.begin());
    r[18] = 0x01;
    std::copy(next.begin(), next.end(), r.begin() + CONFIG_NEW_MAC_AT);
    r[CONFIG_OP_AT] = CONFIG_OP_AUTO;
    r[CONFIG_STATUS_AT] = 0xFF;
    unsigned sum = 0;
    // Sums bytes 0..74 and keeps only the low 8 bits; unlike the frame checksum, the sum is not
    // negated.
    for (std::size_t i = 0; i < CONFIG_SUM_AT; ++i) sum += r[i];
    r[CONFIG_SUM_AT] = static_cast<std::uint8_t>(sum);
    return r;
}

bool ConfigReplyOk(const std::uint8_t* p, std::size_t n) {
    return n >= CONFIG_SIZE && p[CONFIG_STATUS_AT] == 0;
}

}  // namespace hmc::udp

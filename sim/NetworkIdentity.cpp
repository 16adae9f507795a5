/*
 * Builds the switch's UDP answers from its public identity fields. SearchReply lays the MAC,
 * address, mask, gateway, DHCP flag, TCP port and a name into a fixed 50-byte reply. HandleConfig
 * answers only requests that start with the current MAC, applies the request when every check
 * passes, and replies with the identity as it stands afterwards.
 */
#include "sim/NetworkIdentity.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace hmc::sim {

namespace {

// Byte sum modulo 256; the configuration checksum is this sum over bytes 0 to 74.
std::uint8_t Sum(const std::uint8_t* p, std::size_t n) {
    unsigned s = 0;
    for (std::size_t i = 0; i < n; ++i) s += p[i];
    return static_cast<std::uint8_t>(s);
}

// Refuses the all-zero MAC and any MAC with the group bit, the low bit of the first byte, set.
bool UsableMac(const std::uint8_t* m) {
    bool allZero = std::all_of(m, m + 6, [](std::uint8_t b) { return b == 0; });
    bool multicast = (m[0] & 0x01) != 0;  // includes the broadcast address
    return !allZero && !multicast;
}

bool UsableHost(const std::uint8_t* a) {
    bool zero = std::all_of(a, a + 4, [](std::uint8_t b) { return b == 0; });
    bool bcast = std::all_of(a, a + 4, [](std::uint8_t b) { return b == 0xFF; });
    return !zero && !bcast && a[0] < 224;
}

}  // namespace

bool NetworkIdentity::IsSearchRequest(const std::uint8_t* p, std::size_t n) {
    return n == 1 && p[0] == SEARCH_REQUEST;
}

std::vector<std::uint8_t> NetworkIdentity::SearchReply() const {
    std::vector<std::uint8_t> r(SEARCH_REPLY_SIZE, 0);
    std::copy(mac.begin(), mac.end(), r.begin());
    std::copy(ip.begin(), ip.end(), r.begin() + 6);
    std::copy(mask.begin(), mask.end(), r.begin() + 10);
    std::copy(gateway.begin(), gateway.end(), r.begin() + 14);
    r[18] = 0x77;  // 30600, the search port, as a marker
    r[19] = 0x88;
    r[20] = dhcp ? 1 : 0;
    // The port goes in big-endian order: 8000 becomes 1F 40.
    r[21] = static_cast<std::uint8_t>(tcpPort >> 8);
    r[22] = static_cast<std::uint8_t>(tcpPort & 0xFF);
    constexpr std::string_view NAME = "HDMI MATRIX 4X2";
    // The name starts at byte 24, so byte 23 and the bytes after the name stay zero.
    std::memcpy(r.data() + 24, NAME.data(), NAME.size());
    return r;
}

std::optional<std::vector<std::uint8_t>> NetworkIdentity::HandleConfig(const std::uint8_t* p,
                                                                       std::size_t n) {
    if (n < CONFIG_SIZE || !std::equal(mac.begin(), mac.end(), p)) return std::nullopt;

    // The checksum, byte 18, the status byte and the new MAC must all pass; then a static request
    // also needs a usable address, DHCP needs nothing more, and any other operation code is
    // refused.
    bool ok = Sum(p, CFG_SUM) == p[CFG_SUM] && p[18] == 0x01 && p[CFG_STATUS] == 0xFF &&
              UsableMac(p + CFG_NEW_MAC);
    if (ok && p[CFG_OP] == CONFIG_OP_STATIC)
        ok = UsableHost(p + CFG_STATIC_IP);
    else if (ok)
        ok = p[CFG_OP] == CONFIG_OP_DHCP;

    if (ok) {
        std::copy_n(p + CFG_NEW_MAC, 6, mac.begin());
        if (p[CFG_OP] == CONFIG_OP_STATIC) {
            dhcp = false;
            std::copy_n(p + CFG_STATIC_IP, 4, ip.begin());
            // A zero first byte in the mask or gateway keeps the present value, so only the
            // address is required.
            if (p[CFG_STATIC_MASK]) std::copy_n(p + CFG_STATIC_MASK, 4, mask.begin());
            if (p[CFG_STATIC_GATEWAY]) std::copy_n(p + CFG_STATIC_GATEWAY, 4, gateway.begin());
        } else {
            dhcp = true;  // no DHCP server in the simulation: the address stays
        }
        ++configChanges;
    }

    // The reply is built even on refusal, from the identity after any change, so a taken request
    // reports the new MAC both at offset 0 and at offset 19, and echoes the request's operation
    // code.
    std::vector<std::uint8_t> r(CONFIG_SIZE, 0);
    std::copy(mac.begin(), mac.end(), r.begin());
    std::copy(ip.begin(), ip.end(), r.begin() + 6);
    std::copy(mask.begin(), mask.end(), r.begin() + 10);
    std::copy(gateway.begin(), gateway.end(), r.begin() + 14);
    r[18] = 0x01;
    std::copy(mac.begin(), mac.end(), r.begin() + CFG_NEW_MAC);
    r[CFG_OP] = p[CFG_OP];
    r[CFG_STATUS] = ok ? 0x00 : 0x01;
    r[CFG_SUM] = Sum(r.data(), CFG_SUM);
    return r;
}

}  // namespace hmc::sim

#pragma once
// The switch's network identity and its answers on the two UDP services: the switcher search
// (one byte 'a' in, 50 bytes out) and the network configuration (76 bytes in, 76 bytes out).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace hmc::sim {

inline constexpr std::size_t SEARCH_REPLY_SIZE = 50;
inline constexpr std::size_t CONFIG_SIZE = 76;
inline constexpr std::uint8_t SEARCH_REQUEST = 0x61;
inline constexpr std::uint8_t CONFIG_OP_DHCP = 0x16;
inline constexpr std::uint8_t CONFIG_OP_STATIC = 0x17;
// Offsets in the configuration request. The static form carries address, mask and gateway at
// 26, 30 and 34 (the controller only ever sends the automatic form).
inline constexpr std::size_t CFG_NEW_MAC = 19;
inline constexpr std::size_t CFG_OP = 25;
inline constexpr std::size_t CFG_STATIC_IP = 26;
inline constexpr std::size_t CFG_STATIC_MASK = 30;
inline constexpr std::size_t CFG_STATIC_GATEWAY = 34;
inline constexpr std::size_t CFG_STATUS = 74;
inline constexpr std::size_t CFG_SUM = 75;

class NetworkIdentity {
public:
    using Mac = std::array<std::uint8_t, 6>;
    using Ipv4 = std::array<std::uint8_t, 4>;

    Mac mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    Ipv4 ip{192, 168, 1, 10};
    Ipv4 mask{255, 255, 255, 0};
    Ipv4 gateway{192, 168, 1, 1};
    bool dhcp = true;
    std::uint16_t tcpPort = 8000;
    int configChanges = 0;

    static bool IsSearchRequest(const std::uint8_t* p, std::size_t n);
    std::vector<std::uint8_t> SearchReply() const;

    // A configuration request: no answer when it is not for this switch (other MAC, too short);
    // otherwise the reply, with status 0 when the new settings were taken, 1 when refused.
    std::optional<std::vector<std::uint8_t>> HandleConfig(const std::uint8_t* p, std::size_t n);
};

}  // namespace hmc::sim

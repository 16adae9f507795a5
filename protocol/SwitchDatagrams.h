#pragma once
// The two UDP exchanges with switches on the local network, as pure byte layouts: the switcher
// search (one byte out, a 50-byte reply per switch) and the automatic-address configuration
// request (76 bytes out, 76 bytes back). No sockets here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hmc::udp {

inline constexpr int SEARCH_PORT = 30600;
inline constexpr int CONFIG_PORT = 30601;

inline constexpr std::uint8_t SEARCH_REQUEST = 0x61;  // 'a'
inline constexpr std::size_t SEARCH_REPLY_MIN = 50;
inline constexpr std::size_t SEARCH_MARKER_AT = 18;  // 77 88: the search port, high byte first
inline constexpr std::uint8_t SEARCH_MARKER_1 = 0x77;
inline constexpr std::uint8_t SEARCH_MARKER_2 = 0x88;

inline constexpr std::size_t CONFIG_SIZE = 76;
inline constexpr std::size_t CONFIG_NEW_MAC_AT = 19;
inline constexpr std::size_t CONFIG_OP_AT = 25;
inline constexpr std::uint8_t CONFIG_OP_AUTO = 0x16;  // automatic address (DHCP)
inline constexpr std::size_t CONFIG_STATUS_AT = 74;   // FF in a request, 00 in a success reply
inline constexpr std::size_t CONFIG_SUM_AT = 75;

using Mac = std::array<std::uint8_t, 6>;
using Ipv4 = std::array<std::uint8_t, 4>;

struct SSearchAnswer {
    Mac mac{};
    Ipv4 ip{};
    bool marked = false;  // carries the 77 88 marker: a switch's answer, listed
};

// Decodes a search reply; false when it is shorter than 50 bytes (only worth logging).
bool DecodeSearchReply(const std::uint8_t* p, std::size_t n, SSearchAnswer& out);

// Any host of the network can answer a search, so an answer is believed only so far: it names
// the address it was sent from, and that address is a host's (not 0.0.0.0, the broadcast
// address or a multicast group). A loopback address thus only comes from loopback.
bool AnswerFromItsOwnAddress(const SSearchAnswer& a, const Ipv4& source);
// "192.168.1.10" -> its four octets; false for anything else.
bool ParseIpv4(std::string_view text, Ipv4& out);

// How many switchers a search lists, and how many of them may share one address: enough for
// any real network, and a flood of answers cannot crowd out a real switch's.
inline constexpr std::size_t SWITCHER_LIST_MAX = 64;
inline constexpr std::size_t SWITCHERS_PER_ADDRESS_MAX = 4;

// The automatic-address configuration request for the switch with MAC `current`, which takes
// `next` as its new MAC. The last byte is the plain 8-bit sum of bytes 0..74.
std::array<std::uint8_t, CONFIG_SIZE> BuildAutoConfigRequest(const Mac& current, const Mac& next);

// A configuration reply that reports success: at least 76 bytes and status byte 0.
bool ConfigReplyOk(const std::uint8_t* p, std::size_t n);

}  // namespace hmc::udp

#pragma once
// The gateway's configuration: command-line options for one switch, or an INI file (read with
// QSettings) with a section per switch.
//
//   [gateway]
//   allow = 127.0.0.0/8, 192.168.10.0/24   ; clients allowed to connect (default: anyone who
//                                          ; can reach a listening address)
//   discovery = auto                        ; answer the switcher search: auto|on|off
//   discovery-bind = 0.0.0.0
//   search-port = 30600
//   config-port = 30601
//   log-level = info                        ; error|warning|notice|info|debug
//
//   [switch:hall]
//   port = COM3                             ; or a device path, or:
//   ; host = 192.168.1.50:8000              ; a switch on the network
//   listen = 127.0.0.1:8000                 ; where clients reach this switch (default shown)
//   poll = 5                                ; seconds between status polls (0: no poll)
//   mac = 02:00:00:00:00:01                 ; the MAC the search answer carries
//
// Defaults are safe: every switch is served on loopback only.

#include <QHostAddress>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateway/MqttConfig.h"

namespace hmc::gw {

inline constexpr int DEFAULT_SWITCH_PORT = 8000;
inline constexpr int DEFAULT_POLL_MS = 5000;
inline constexpr int MIN_POLL_MS = 500;
inline constexpr int DEFAULT_REOPEN_MS = 2000;

struct SSwitchConfig {
    std::string name = "switch";
    // Exactly one of the two: a serial port ("COM3", "/dev/ttyUSB0") or a switch on the network.
    std::string serialPort;
    std::string host;
    int hostPort = DEFAULT_SWITCH_PORT;

    QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
    int listenPort = DEFAULT_SWITCH_PORT;  // 0: any free port (tests)

    int pollMs = DEFAULT_POLL_MS;  // 0: no poll
    int reopenMs = DEFAULT_REOPEN_MS;
    // The MAC address a search answer carries; a locally administered one made from the name
    // when not given.
    std::array<std::uint8_t, 6> mac{};

    // Clients that may connect: (network, prefix length); empty: everyone who reaches the
    // listening address. Filled from the gateway's allow list.
    std::vector<std::pair<QHostAddress, int>> allow;
    // At most this many clients at once; more are refused.
    int maxClients = 128;

    bool IsSerial() const { return !serialPort.empty(); }
    // "COM3" / "/dev/ttyUSB0" / "192.168.1.50:8000".
    std::string LineName() const;
};

enum class DiscoveryMode { Auto, On, Off };

struct SGatewayConfig {
    std::vector<SSwitchConfig> switches;
    std::vector<std::pair<QHostAddress, int>> allow;
    DiscoveryMode discovery = DiscoveryMode::Auto;
    QHostAddress discoveryBind = QHostAddress(QHostAddress::AnyIPv4);
    int searchPort = 30600;
    int configPort = 30601;
    int logLevel = 6;  // syslog levels: 3 error, 4 warning, 5 notice, 6 info, 7 debug
    std::string configFile;
    // The MQTT front end ([mqtt] section, --mqtt-* options); off unless a broker is named.
    SMqttConfig mqtt;
    bool help = false;
    bool version = false;

    // Whether the search is answered: On, or Auto with a switch served on port 8000 of an
    // address other than loopback.
    bool DiscoveryEnabled() const;
};

// Parses the command line; a --config file is read too (options on the command line that name
// one switch may not be mixed with a file that names several). nullopt with a message in
// *error.
std::optional<SGatewayConfig> ParseCommandLine(int argc, const char* const* argv,
                                               std::string* error);
// Reads an INI file into config (its [gateway] section and its [switch:NAME] sections).
bool ReadConfigFile(const std::string& path, SGatewayConfig& config, std::string* error);
std::string Usage(const std::string& program);

// "192.168.0.0/16" -> (192.168.0.0, 16); a plain address is a /32 (/128). nullopt when bad.
std::optional<std::pair<QHostAddress, int>> ParseCidr(const std::string& text);
// "127.0.0.1:8000", "[::1]:8000", "0.0.0.0" (port defaultPort). nullopt when bad.
std::optional<std::pair<QHostAddress, int>> ParseListen(const std::string& text, int defaultPort);
// "02:00:5e:10:00:01" or "02005E100001". nullopt when bad.
std::optional<std::array<std::uint8_t, 6>> ParseMac(const std::string& text);
// A locally administered unicast MAC made from a name (stable across runs).
std::array<std::uint8_t, 6> MacFromName(const std::string& name);
// Whether address is allowed by the list (an empty list allows everyone).
bool AddressAllowed(const QHostAddress& address,
                    const std::vector<std::pair<QHostAddress, int>>& allow);
// Level names: error warning notice info debug; nullopt otherwise.
std::optional<int> ParseLogLevel(const std::string& text);

}  // namespace hmc::gw

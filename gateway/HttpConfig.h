#pragma once
// The options of the gateway's HTTP front end (JSON API, live events, web page, presets).
//
// In the configuration file:
//
//   [http]
//   listen = 127.0.0.1:8080        ; off when absent or "off"
//   token-file = /var/lib/hdmi-matrix-gateway/http-token
//                                  ; needed by clients not on loopback; made on first start
//   presets = /var/lib/hdmi-matrix-gateway/presets.json
//   hosts = matrix.example.org     ; names (besides addresses and localhost) the page may be
//                                  ; reached by
//
// On the command line: --http ADDR[:PORT], --http-token-file FILE, --presets FILE,
// --http-host NAME (repeatable). The command line wins over the file.

#include <QHostAddress>
#include <optional>
#include <string>
#include <vector>

namespace hmc::gw {

inline constexpr int DEFAULT_HTTP_PORT = 8080;

struct SHttpConfig {
    bool enabled = false;
    QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
    int listenPort = DEFAULT_HTTP_PORT;  // 0: any free port (tests)
    std::string tokenFile;
    std::string presetsFile;
    std::vector<std::string> hosts;  // extra Host names allowed, lower case
    // Client networks allowed (the gateway's allow list); empty: everyone who reaches it.
    std::vector<std::pair<QHostAddress, int>> allow;

    // Whether the listener is reachable from elsewhere than this machine.
    bool ListensBeyondLoopback() const;
};

// Takes the HTTP options out of argv (the rest is returned for the gateway's own parser). A
// --config FILE among them is read for its [http] section first. nullopt with a message.
std::optional<SHttpConfig> ParseHttpOptions(const std::vector<std::string>& args,
                                            std::vector<std::string>* rest, std::string* error);
// Reads the [http] section of an INI file into config; other sections are left alone.
bool ReadHttpConfigFile(const std::string& path, SHttpConfig& config, std::string* error);
std::string HttpUsage();

// The token clients not on loopback must present. An existing file must be a regular file that
// only its owner may read or write; a missing one is created (0600) with a new random token.
// The token is never logged. nullopt with a message.
std::optional<std::string> LoadOrCreateToken(const std::string& path, bool* created,
                                             std::string* error);

}  // namespace hmc::gw

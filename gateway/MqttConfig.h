#pragma once
// The gateway's MQTT settings: off unless a broker is named. They come from the [mqtt] section
// of the configuration file or from --mqtt-* options:
//
//   [mqtt]
//   host = 127.0.0.1                     ; the broker (no host: no MQTT at all)
//   port = 1883                          ; 8883 by default with TLS
//   client-id = hdmi-matrix-gateway      ; default: hdmi-matrix-gateway-<host name>
//   user = gateway
//   password-file = /etc/hdmi-matrix-gateway/mqtt-password   ; mode 0600 or stricter
//   tls = off                            ; on: verify the broker with ca-file or the system's CAs
//   ca-file = /etc/ssl/certs/broker-ca.pem
//   cert-file = ...                      ; optional client certificate and key
//   key-file = ...
//   base-topic = hdmi-matrix
//   discovery = on                       ; Home Assistant discovery messages
//   discovery-prefix = homeassistant
//   keepalive = 60                       ; seconds
//
// The password is never kept in the configuration itself and never logged.

#include <optional>
#include <string>

namespace hmc::gw {

inline constexpr int MQTT_DEFAULT_PORT = 1883;
inline constexpr int MQTT_DEFAULT_TLS_PORT = 8883;

struct SMqttConfig {
    std::string host;  // empty: MQTT is off
    int port = 0;      // 0: 1883, or 8883 with TLS
    std::string clientId;
    std::string user;
    std::string passwordFile;
    bool tls = false;
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    std::string baseTopic = "hdmi-matrix";
    bool discovery = true;
    std::string discoveryPrefix = "homeassistant";
    int keepaliveSeconds = 60;

    bool Enabled() const { return !host.empty(); }
    int EffectivePort() const {
        return port != 0 ? port : (tls ? MQTT_DEFAULT_TLS_PORT : MQTT_DEFAULT_PORT);
    }
    bool operator==(const SMqttConfig&) const = default;
};

// One setting by its name in the [mqtt] section ("host", "port", "client-id", ...). False with
// a message when the name is unknown or the value bad. "host" also takes HOST:PORT.
bool SetMqttOption(const std::string& key, const std::string& value, SMqttConfig& config,
                   std::string* error);
// A command-line option ("--mqtt", "--mqtt-user", ...): the name of the [mqtt] setting it sets,
// or nullopt when it is not an MQTT option. "--mqtt" is "host".
std::optional<std::string> MqttOptionKey(const std::string& option);
// The [mqtt] section of a configuration file alone, from the defaults, finished. A file without
// the section gives MQTT off. False with a message when the file or a setting is bad.
bool ReadMqttSection(const std::string& path, SMqttConfig& config, std::string* error);
// Checks what belongs together (a key file with a certificate, a topic without wildcards) and
// fills the defaults that depend on the machine (the client id). False with a message.
bool FinishMqttConfig(SMqttConfig& config, std::string* error);
// The options' lines for --help.
std::string MqttUsage();

// Where a password file named in the settings is: a relative name is taken from systemd's
// credentials folder ($CREDENTIALS_DIRECTORY, LoadCredential= in the unit) when there is one,
// else from the working folder; an absolute path as it is.
std::string ResolvePasswordFile(const std::string& name);
// Reads the broker password from a file: a regular file that neither the group nor others may
// read; one line, its line end dropped. False with a message that never contains the password.
bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error);

// Whether a text may be a topic level prefix: not empty, no wildcards '+' '#', no NUL, no empty
// level, at most 200 bytes.
bool ValidTopicPrefix(const std::string& topic);

}  // namespace hmc::gw

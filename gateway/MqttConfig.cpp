/*
 * Parses the broker settings into an SMqttConfig and reads the broker password; the settings come
 * from [mqtt] keys or from --mqtt-* options mapped to the same keys. SetMqttOption is the single
 * place a key is checked and stored. ReadMqttSection feeds it each key of the file, and
 * MqttOptionKey turns an option name into a key for it. FinishMqttConfig runs after all keys,
 * since its checks span several settings. ResolvePasswordFile and ReadPasswordFile locate and read
 * the file named in passwordFile.
 */
#include "gateway/MqttConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <QStringList>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace hmc::gw {

namespace {

// The text must be digits only, at most six of them so std::stoi cannot overflow, and then fall in
// the inclusive range. For a port, "0080" gives 80, while "+80", " 80" and "70000" fail.
std::optional<int> ParseNumber(const std::string& s, int lo, int hi) {
    if (s.empty() || s.size() > 6) return std::nullopt;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const int v = std::stoi(s);
    if (v < lo || v > hi) return std::nullopt;
    return v;
}

std::optional<bool> ParseSwitch(const std::string& s) {
    if (s == "on" || s == "yes" || s == "true" || s == "1") return true;
    if (s == "off" || s == "no" || s == "false" || s == "0") return false;
    return std::nullopt;
}

// gethostname gets one byte less than the zeroed buffer, so the text stays terminated. Only the
// part before the first dot is kept, and any character other than a letter, digit, '-' or '_'
// becomes '_': "my host.lan" gives "my_host". Failure gives an empty text.
std::string HostName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    std::string out;
    for (const char* p = buf; *p && *p != '.'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        out += (std::isalnum(c) || c == '-' || c == '_') ? static_cast<char>(c) : '_';
    }
    return out;
}

}  // namespace

// For example "home/matrix" passes, while "/home", "home/", "a//b" and "a/+/b" fail.
bool ValidTopicPrefix(const std::string& topic) {
    if (topic.empty() || topic.size() > 200) return false;
    if (topic.front() == '/' || topic.back() == '/') return false;
    if (topic.find("//") != std::string::npos) return false;
    for (char c : topic)
        if (c == '+' || c == '#' || c == '\0') return false;
    return true;
}

// The "--mqtt-" prefix is required, so "--mqtt-user" gives "user" and "--mqttx" gives nullopt;
// "--mqtt-" gives an empty key, which SetMqttOption rejects as unknown.
std::optional<std::string> MqttOptionKey(const std::string& option) {
    if (option == "--mqtt") return std::string("host");
    if (option.rfind("--mqtt-", 0) != 0) return std::nullopt;
    return option.substr(7);
}

bool SetMqttOption(const std::string& key, const std::string& value, SMqttConfig& c,
                   std::string* error) {
    auto bad = [&](const std::string& what) {
        *error = "mqtt " + key + ": " + what;
        return false;
    };
    if (key == "host") {
        std::string host = value;
        // HOST:PORT, [V6]:PORT; a bare IPv6 address has several colons and no port.
        if (!host.empty() && host.front() == '[') {
            const auto close = host.find(']');
            if (close == std::string::npos) return bad("'" + value + "' lacks ']'");
            if (close + 1 < host.size()) {
                if (host[close + 1] != ':') return bad("'" + value + "' is not [ADDRESS]:PORT");
                auto p = ParseNumber(host.substr(close + 2), 1, 65535);
                if (!p) return bad("bad port in '" + value + "'");
                c.port = *p;
            }
            host = host.substr(1, close - 1);
        } else if (const auto colon = host.rfind(':');
                   colon != std::string::npos && host.find(':') == colon) {
            // Only a single colon splits off a port, so "broker:1884" sets the port, "broker:"
            // fails, and "fe80::1" stays whole as the host.
            auto p = ParseNumber(host.substr(colon + 1), 1, 65535);
            if (!p) return bad("bad port in '" + value + "'");
            c.port = *p;
            host.erase(colon);
        }
        // An empty host, such as "[]" or ":1883", is refused.
        if (host.empty()) return bad("no host name");
        c.host = host;
    } else if (key == "port") {
        auto p = ParseNumber(value, 1, 65535);
        if (!p) return bad("'" + value + "' is not a port (1..65535)");
        c.port = *p;
    } else if (key == "client-id") {
        if (value.empty() || value.size() > 128) return bad("1 to 128 characters");
        c.clientId = value;
    } else if (key == "user") {
        c.user = value;
    } else if (key == "password-file") {
        c.passwordFile = value;
    } else if (key == "tls") {
        auto b = ParseSwitch(value);
        if (!b) return bad("on or off");
        c.tls = *b;
    } else if (key == "ca-file") {
        c.caFile = value;
        // A CA file turns TLS on; since keys are applied in turn, a later tls=off turns it off
        // again.
        if (!value.empty()) c.tls = true;
    } else if (key == "cert-file") {
        c.certFile = value;
    } else if (key == "key-file") {
        c.keyFile = value;
    } else if (key == "base-topic") {
        if (!ValidTopicPrefix(value))
            return bad("'" + value + "' is not a topic (no '+', '#', empty or outer levels)");
        c.baseTopic = value;
    } else if (key == "discovery") {
        auto b = ParseSwitch(value);
        if (!b) return bad("on or off");
        c.discovery = *b;
    } else if (key == "discovery-prefix") {
        if (!ValidTopicPrefix(value))
            return bad("'" + value + "' is not a topic (no '+', '#', empty or outer levels)");
        c.discoveryPrefix = value;
    } else if (key == "keepalive") {
        auto k = ParseNumber(value, 5, 3600);
        if (!k) return bad("5 to 3600 seconds");
        c.keepaliveSeconds = *k;
    } else {
        *error = "unknown MQTT setting '" + key + "'";
        return false;
    }
    return true;
}

// Nothing is checked while MQTT is off. A certificate without its key, or a key without its
// certificate, fails; a certificate turns TLS on. A missing client id becomes
// "hdmi-matrix-gateway-" plus the short host name, or plain "hdmi-matrix-gateway" when the name
// cannot be read.
bool FinishMqttConfig(SMqttConfig& c, std::string* error) {
    if (!c.Enabled()) return true;
    if (c.certFile.empty() != c.keyFile.empty()) {
        *error = "mqtt: a client certificate needs its key (cert-file and key-file together)";
        return false;
    }
    if (!c.certFile.empty()) c.tls = true;
    if (c.clientId.empty()) {
        const std::string host = HostName();
        c.clientId = "hdmi-matrix-gateway" + (host.empty() ? std::string() : "-" + host);
    }
    return true;
}

bool ReadMqttSection(const std::string& path, SMqttConfig& config, std::string* error) {
    QSettings ini(QString::fromStdString(path), QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        *error = path + ": not a valid configuration file";
        return false;
    }
    // Settings start from the defaults, not from config, and config is replaced only on success,
    // so a failure leaves it as it was. Without the section, childKeys is empty, and the defaults,
    // which have no host, mean MQTT is off.
    SMqttConfig c;
    ini.beginGroup("mqtt");
    for (const QString& k : ini.childKeys()) {
        const QVariant v = ini.value(k);
        // A value with commas reads as a list; it is one text here.
        const std::string text =
            (v.typeId() == QMetaType::QStringList ? v.toStringList().join(",") : v.toString())
                .trimmed()
                .toStdString();
        if (!SetMqttOption(k.toStdString(), text, c, error)) {
            *error = path + ": [mqtt] " + *error;
            return false;
        }
    }
    ini.endGroup();
    if (!FinishMqttConfig(c, error)) return false;
    config = c;
    return true;
}

std::string MqttUsage() {
    return "MQTT (off unless a broker is given):\n"
           "  --mqtt HOST[:PORT]     publish the switches to this broker (port 1883, 8883 TLS)\n"
           "  --mqtt-user NAME       user name at the broker\n"
           "  --mqtt-password-file F the password, in a file only its owner may read\n"
           "  --mqtt-client-id ID    client id (default hdmi-matrix-gateway-<host name>)\n"
           "  --mqtt-tls on|off      TLS, verifying the broker with the system's CAs or:\n"
           "  --mqtt-ca-file FILE    the CA certificate that signed the broker's (TLS on)\n"
           "  --mqtt-cert-file FILE  a client certificate, with --mqtt-key-file FILE\n"
           "  --mqtt-base-topic T    topics of the switches (default hdmi-matrix)\n"
           "  --mqtt-discovery on|off  Home Assistant discovery (default on)\n"
           "  --mqtt-discovery-prefix P  its prefix (default homeassistant)\n";
}

// Example: "mqtt-password" with CREDENTIALS_DIRECTORY=/run/creds gives "/run/creds/mqtt-password".
// An unset or empty variable, an empty name and an absolute path all leave the name as it is.
std::string ResolvePasswordFile(const std::string& name) {
    if (name.empty() || name.front() == '/') return name;
    const char* creds = std::getenv("CREDENTIALS_DIRECTORY");
    if (creds && *creds) return std::string(creds) + "/" + name;
    return name;
}

bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file check then refuses;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = "mqtt password file " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = "mqtt password file " + path + ": not a regular file";
        return false;
    }
    // Only read bits for group and others are refused: 0600 and 0620 pass, while 0640 and 0604
    // fail.
    if (st.st_mode & (S_IRGRP | S_IROTH)) {
        ::close(fd);
        *error =
            "mqtt password file " + path + ": readable by group or others; refused (chmod 600 it)";
        return false;
    }
    // A file over 4096 bytes is refused before reading; the loop below still stops once more than
    // 4096 bytes have arrived.
    if (st.st_size > 4096) {
        ::close(fd);
        *error = "mqtt password file " + path + ": larger than 4096 bytes";
        return false;
    }
    std::string text;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // An interrupted read is retried; errno is saved before close can change it.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            *error = "mqtt password file " + path + ": " + std::strerror(e);
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > 4096) break;
    }
    ::close(fd);
    // The first line is the password; an editor's final line end is not part of it.
    if (const auto nl = text.find('\n'); nl != std::string::npos) text.erase(nl);
    // Only the first line is kept, with a trailing '\r' dropped: "secret\r\nrest" gives "secret".
    // An empty file gives an empty password and success.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    *password = std::move(text);
    return true;
}

}  // namespace hmc::gw

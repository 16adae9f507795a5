/*
 * Builds an SGatewayConfig from the command line and an optional INI file. ParseCommandLine
 * gathers the options first and reads the file when --config names one. It then layers the command
 * line's allow networks, discovery mode, log level and MQTT options over what the file set. It
 * ends with Finish, which checks the switch list and fills each switch's derived fields. The small
 * parsers for ports, seconds, networks, listen addresses, MACs and log levels return nullopt on
 * bad text and leave the message to their callers; every failure stops parsing with one message in
 * *error.
 */
#include "gateway/GatewayConfig.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>

#include "gateway/ConfigText.h"

namespace hmc::gw {

namespace {

// At most five digits, so atoi cannot overflow before the range check: "08000" gives 8000, while
// "65536" and "+80" fail. A value of 0 passes only where allowZero permits it.
std::optional<int> ParsePort(const std::string& s, bool allowZero) {
    if (s.empty() || s.size() > 5) return std::nullopt;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const int v = std::atoi(s.c_str());
    if (v > 65535 || (v == 0 && !allowZero)) return std::nullopt;
    return v;
}

// Seconds, possibly with a fraction ("5", "0.5"); milliseconds out.
std::optional<int> ParseSeconds(const std::string& s) {
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // strtod must consume the whole text, so "5s" fails. !(v >= 0) turns away negatives and NaN,
    // and the one-day cap turns away infinity. "0.5" gives 500, while "0.0004" rounds to 0.
    if (*end != '\0' || !(v >= 0) || v > 86400) return std::nullopt;
    return static_cast<int>(std::lround(v * 1000));
}

bool AddAllow(const std::string& text, std::vector<std::pair<QHostAddress, int>>& allow,
              std::string* error) {
    // Items are appended as they parse, so a bad item stops with the earlier items already in the
    // list; the caller then fails as a whole.
    for (const auto& item : SplitList(text)) {
        auto net = ParseCidr(item);
        if (!net) {
            *error = "bad network in the allow list: '" + item + "' (use ADDRESS/PREFIX)";
            return false;
        }
        allow.push_back(*net);
    }
    return true;
}

bool ParseHost(const std::string& text, SSwitchConfig& sw, std::string* error) {
    std::string host = text;
    int port = DEFAULT_SWITCH_PORT;
    if (const auto colon = host.rfind(':');
        colon != std::string::npos && host.find(':') == colon) {  // not a bare IPv6 address
        auto p = ParsePort(host.substr(colon + 1), false);
        if (!p) {
            *error = "bad TCP port in '" + text + "'";
            return false;
        }
        port = *p;
        host.erase(colon);
    }
    // ":8000" leaves no host; the host text is not checked as an address here.
    if (host.empty()) {
        *error = "no address in '" + text + "'";
        return false;
    }
    sw.host = host;
    sw.hostPort = port;
    return true;
}

bool Finish(SGatewayConfig& c, std::string* error) {
    if (c.switches.empty()) {
        *error =
            "no switch given: use --port COMn or a device path, --host ADDRESS, or --config "
            "FILE";
        return false;
    }
    std::set<std::string> names;
    std::set<std::pair<std::string, int>> listens;
    for (auto& sw : c.switches) {
        // Equality catches both bad cases at once: neither a serial port nor a host, or both.
        if (sw.serialPort.empty() == sw.host.empty()) {
            *error = "switch '" + sw.name + "': give either a serial port or a host";
            return false;
        }
        if (!names.insert(sw.name).second) {
            *error = "switch name '" + sw.name + "' used twice";
            return false;
        }
        if (sw.listenPort != 0 &&
            !listens.insert({sw.listenAddress.toString().toStdString(), sw.listenPort}).second) {
            *error = "switch '" + sw.name + "': " + sw.listenAddress.toString().toStdString() +
                     ":" + std::to_string(sw.listenPort) +
                     " is already served for another switch (give each switch an address or "
                     "port of its own)";
            return false;
        }
        // A poll of 0.2 seconds (200 ms) is raised to 500; 0 stays as it is and keeps polling off.
        if (sw.pollMs != 0 && sw.pollMs < MIN_POLL_MS) sw.pollMs = MIN_POLL_MS;
        // An all-zero MAC counts as not given, so the switch gets one derived from its name.
        if (sw.mac == std::array<std::uint8_t, 6>{}) sw.mac = MacFromName(sw.name);
        // Each switch gets its own copy of the gateway-wide allow list, so every allow entry must
        // be in place before Finish runs.
        sw.allow = c.allow;
    }
    return true;
}

}  // namespace

std::string SSwitchConfig::LineName() const {
    if (IsSerial()) return serialPort;
    return host + ":" + std::to_string(hostPort);
}

bool SGatewayConfig::DiscoveryEnabled() const {
    if (discovery == DiscoveryMode::On) return true;
    if (discovery == DiscoveryMode::Off) return false;
    for (const auto& sw : switches)
        if (sw.listenPort == DEFAULT_SWITCH_PORT && !sw.listenAddress.isLoopback()) return true;
    return false;
}

std::optional<std::pair<QHostAddress, int>> ParseCidr(const std::string& text) {
    const std::string t = Trim(text);
    if (t.find('/') == std::string::npos) {
        QHostAddress a;
        if (!a.setAddress(QString::fromStdString(t))) return std::nullopt;
        return std::make_pair(a, a.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32);
    }
    const auto subnet = QHostAddress::parseSubnet(QString::fromStdString(t));
    // parseSubnet gives a null address and -1 on failure; both are checked.
    if (subnet.first.isNull() || subnet.second < 0) return std::nullopt;
    return std::make_pair(subnet.first, subnet.second);
}

std::optional<std::pair<QHostAddress, int>> ParseListen(const std::string& text, int defaultPort) {
    std::string t = Trim(text);
    std::string addr = t;
    int port = defaultPort;
    // Bracketed form: "[::1]:9000" gives ::1 and 9000, and "[::1]" keeps defaultPort. Anything
    // after the bracket other than a colon and a port fails.
    if (!t.empty() && t[0] == '[') {
        const auto close = t.find(']');
        if (close == std::string::npos) return std::nullopt;
        addr = t.substr(1, close - 1);
        if (close + 1 < t.size()) {
            if (t[close + 1] != ':') return std::nullopt;
            auto p = ParsePort(t.substr(close + 2), true);
            if (!p) return std::nullopt;
            port = *p;
        }
    } else if (const auto colon = t.rfind(':');
               colon != std::string::npos && t.find(':') == colon) {
        auto p = ParsePort(t.substr(colon + 1), true);
        if (!p) return std::nullopt;
        port = *p;
        addr = t.substr(0, colon);
    }
    QHostAddress a;
    // "localhost" is the only name turned into an address here; setAddress takes numeric addresses
    // only, and empty text fails there.
    if (addr == "localhost") addr = "127.0.0.1";
    if (!a.setAddress(QString::fromStdString(addr))) return std::nullopt;
    return std::make_pair(a, port);
}

std::optional<std::array<std::uint8_t, 6>> ParseMac(const std::string& text) {
    std::string hex;
    for (char c : text) {
        // Separators are skipped wherever they appear, so "02-00:5e10:00:01" passes as well.
        if (c == ':' || c == '-') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        hex += c;
    }
    // Exactly twelve hex digits are needed; since every character is already checked as hex, stoi
    // cannot throw below.
    if (hex.size() != 12) return std::nullopt;
    std::array<std::uint8_t, 6> mac{};
    for (int i = 0; i < 6; ++i)
        mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(
            std::stoi(hex.substr(static_cast<std::size_t>(i) * 2, 2), nullptr, 16));
    return mac;
}

std::array<std::uint8_t, 6> MacFromName(const std::string& name) {
    // FNV-1a over the name; 02 in the first octet: locally administered, unicast.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    std::array<std::uint8_t, 6> mac{};
    mac[0] = 0x02;
    // Octets 1 to 5 take hash bits 8 to 47, and the lowest byte is unused. The result depends only
    // on the name's bytes, so it is the same on every run.
    for (int i = 1; i < 6; ++i)
        mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h >> (8 * i));
    return mac;
}

bool AddressAllowed(const QHostAddress& address,
                    const std::vector<std::pair<QHostAddress, int>>& allow) {
    // An empty list allows every address.
    if (allow.empty()) return true;
    QHostAddress a = address;
    // An IPv4 client on a dual-stack socket shows as ::ffff:a.b.c.d.
    bool ok = false;
    const quint32 v4 = a.toIPv4Address(&ok);
    if (ok) a = QHostAddress(v4);
    // The first network that holds the address allows it.
    for (const auto& [net, prefix] : allow)
        if (a.isInSubnet(net, prefix)) return true;
    return false;
}

std::optional<int> ParseLogLevel(const std::string& text) {
    // Names map to syslog numbers and must match exactly as written, so "INFO" fails.
    if (text == "error") return 3;
    if (text == "warning") return 4;
    if (text == "notice") return 5;
    if (text == "info") return 6;
    if (text == "debug") return 7;
    return std::nullopt;
}

bool ReadConfigFile(const std::string& path, SGatewayConfig& c, std::string* error) {
    const QFileInfo info(QString::fromStdString(path));
    // A missing, non-regular or unreadable path fails with its own message before QSettings opens
    // it.
    if (!info.exists() || !info.isFile() || !info.isReadable()) {
        *error = path + ": cannot read the configuration file";
        return false;
    }
    QSettings ini(QString::fromStdString(path), QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        *error = path + ": not a valid configuration file";
        return false;
    }
    // ValueText turns a value that QSettings split at commas back into one text, so an allow list
    // keeps all its items.
    auto text = [&](const char* key) { return ValueText(ini.value(key)); };
    const QStringList groups = ini.childGroups();
    // [gateway] is read first; each key is checked by name, and any unknown key fails the whole
    // file.
    if (groups.contains("gateway")) {
        ini.beginGroup("gateway");
        for (const QString& k : ini.childKeys()) {
            const std::string key = k.toStdString();
            const std::string v = Trim(text(key.c_str()));
            if (key == "allow") {
                if (!AddAllow(v, c.allow, error)) return false;
            } else if (key == "discovery") {
                if (v == "auto")
                    c.discovery = DiscoveryMode::Auto;
                else if (v == "on")
                    c.discovery = DiscoveryMode::On;
                else if (v == "off")
                    c.discovery = DiscoveryMode::Off;
                else {
                    *error = path + ": discovery is auto, on or off";
                    return false;
                }
            } else if (key == "discovery-bind") {
                if (!c.discoveryBind.setAddress(QString::fromStdString(v))) {
                    *error = path + ": bad discovery-bind address '" + v + "'";
                    return false;
                }
            } else if (key == "search-port" || key == "config-port") {
                // 0 is accepted here and turns that UDP port off.
                auto p = ParsePort(v, true);
                if (!p) {
                    *error = path + ": bad " + key + " '" + v + "'";
                    return false;
                }
                (key == "search-port" ? c.searchPort : c.configPort) = *p;
            } else if (key == "log-level") {
                auto l = ParseLogLevel(v);
                if (!l) {
                    *error = path + ": log-level is error, warning, notice, info or debug";
                    return false;
                }
                c.logLevel = *l;
            } else {
                *error = path + ": unknown setting '" + key + "' in [gateway]";
                return false;
            }
        }
        ini.endGroup();
    }
    if (groups.contains("mqtt")) {
        ini.beginGroup("mqtt");
        for (const QString& k : ini.childKeys()) {
            const std::string key = k.toStdString();
            // SetMqttOption writes its own message, and the file and section are put in front of
            // it.
            if (!SetMqttOption(key, Trim(text(key.c_str())), c.mqtt, error)) {
                *error = path + ": [mqtt] " + *error;
                return false;
            }
        }
        ini.endGroup();
    }
    // Every group other than gateway, http and mqtt becomes a switch named after the whole section
    // name, so [switch:hall] gives the name "switch:hall".
    for (const QString& g : groups) {
        if (g == "gateway" || g == "http" || g == "mqtt") continue;  // [http]: HttpConfig.h
        SSwitchConfig sw;
        sw.name = g.toStdString();
        ini.beginGroup(g);
        for (const QString& k : ini.childKeys()) {
            const std::string key = k.toStdString();
            const std::string v = Trim(text(key.c_str()));
            const std::string where = path + ": [" + sw.name + "] ";
            // The serial port text is taken as written; Finish checks only that exactly one of
            // port and host is set.
            if (key == "port") {
                sw.serialPort = v;
            } else if (key == "host") {
                if (!ParseHost(v, sw, error)) {
                    *error = where + *error;
                    return false;
                }
            } else if (key == "listen") {
                // A listen address written without a port gets 8000.
                auto l = ParseListen(v, DEFAULT_SWITCH_PORT);
                if (!l) {
                    *error = where + "bad listen address '" + v + "'";
                    return false;
                }
                sw.listenAddress = l->first;
                sw.listenPort = l->second;
            } else if (key == "poll" || key == "reopen") {
                auto ms = ParseSeconds(v);
                if (!ms) {
                    *error = where + "bad " + key + " '" + v + "' (seconds)";
                    return false;
                }
                (key == "poll" ? sw.pollMs : sw.reopenMs) = *ms;
            } else if (key == "mac") {
                auto m = ParseMac(v);
                if (!m) {
                    *error = where + "bad mac '" + v + "'";
                    return false;
                }
                sw.mac = *m;
            } else if (key == "max-clients") {
                // max-clients reuses the port rule: 1 to 65535, with no zero.
                auto p = ParsePort(v, false);
                if (!p) {
                    *error = where + "bad max-clients '" + v + "'";
                    return false;
                }
                sw.maxClients = *p;
            } else {
                *error = where + "unknown setting '" + key + "'";
                return false;
            }
        }
        ini.endGroup();
        // A reopen period below 100 ms is raised to it, so "0" or "0.05" both become 100.
        if (sw.reopenMs < 100) sw.reopenMs = 100;
        // Keys that were not written keep SSwitchConfig's defaults.
        c.switches.push_back(std::move(sw));
    }
    return true;
}

std::optional<SGatewayConfig> ParseCommandLine(int argc, const char* const* argv,
                                               std::string* error) {
    SGatewayConfig c;
    // one collects the options that describe a single switch; it becomes a switch only when --port
    // or --host is given.
    SSwitchConfig one;
    one.name = "switch";
    bool oneGiven = false;  // options that describe a switch on the command line
    // Values that must override or add to the file are held here and applied after the file is
    // read.
    std::vector<std::string> allowTexts;
    std::optional<DiscoveryMode> discovery;
    std::optional<int> logLevel;
    std::vector<std::pair<std::string, std::string>> mqttOptions;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string value;
        bool hasValue = false;
        // Only long options split at '=': "--poll=0.5" gives --poll and 0.5, while "-v=1" stays
        // whole and is reported as an unknown option.
        if (a.rfind("--", 0) == 0) {
            if (const auto eq = a.find('='); eq != std::string::npos) {
                value = a.substr(eq + 1);
                a.erase(eq);
                hasValue = true;
            }
        }
        // need takes the inline value or else consumes the next argument, advancing i past it; the
        // next argument is taken even when it begins with '-'.
        auto need = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= argc) {
                *error = a + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            c.help = true;
        } else if (a == "--version") {
            c.version = true;
        } else if (a == "-v" || a == "--verbose") {
            // -v and --log-level write the same slot, so the last one given wins.
            logLevel = 7;
        } else if (a == "--port") {
            if (!need()) return std::nullopt;
            one.serialPort = value;
            oneGiven = true;
        } else if (a == "--host") {
            if (!need()) return std::nullopt;
            if (!ParseHost(value, one, error)) return std::nullopt;
            oneGiven = true;
        } else if (a == "--name") {
            if (!need()) return std::nullopt;
            // --name, --listen, --poll, --reopen and --mac shape one but add no switch on their
            // own; with --config they are not used.
            one.name = value;
        } else if (a == "--listen") {
            if (!need()) return std::nullopt;
            auto l = ParseListen(value, DEFAULT_SWITCH_PORT);
            if (!l) {
                *error = "bad --listen address '" + value + "' (ADDRESS[:PORT])";
                return std::nullopt;
            }
            one.listenAddress = l->first;
            one.listenPort = l->second;
        } else if (a == "--poll" || a == "--reopen") {
            if (!need()) return std::nullopt;
            auto ms = ParseSeconds(value);
            if (!ms) {
                *error = "bad " + a + " '" + value + "' (seconds)";
                return std::nullopt;
            }
            (a == "--poll" ? one.pollMs : one.reopenMs) = *ms;
        } else if (a == "--mac") {
            if (!need()) return std::nullopt;
            auto m = ParseMac(value);
            if (!m) {
                *error = "bad --mac '" + value + "'";
                return std::nullopt;
            }
            one.mac = *m;
        } else if (a == "--allow") {
            if (!need()) return std::nullopt;
            allowTexts.push_back(value);
        } else if (a == "--config") {
            if (!need()) return std::nullopt;
            c.configFile = value;
        } else if (a == "--discovery") {
            if (!need()) return std::nullopt;
            if (value == "auto")
                discovery = DiscoveryMode::Auto;
            else if (value == "on")
                discovery = DiscoveryMode::On;
            else if (value == "off")
                discovery = DiscoveryMode::Off;
            else {
                *error = "--discovery is auto, on or off";
                return std::nullopt;
            }
        } else if (a == "--discovery-bind") {
            if (!need()) return std::nullopt;
            if (!c.discoveryBind.setAddress(QString::fromStdString(value))) {
                *error = "bad --discovery-bind address '" + value + "'";
                return std::nullopt;
            }
        } else if (a == "--search-port" || a == "--config-port") {
            if (!need()) return std::nullopt;
            auto p = ParsePort(value, true);
            if (!p) {
                *error = "bad " + a + " '" + value + "'";
                return std::nullopt;
            }
            (a == "--search-port" ? c.searchPort : c.configPort) = *p;
        } else if (const auto mqttKey = MqttOptionKey(a)) {
            // --mqtt-tls may stand alone: with no '=' value and no next argument, or a next
            // argument that starts with '-', it means on. "--mqtt-tls off" takes off.
            if (a == "--mqtt-tls" && !hasValue && (i + 1 >= argc || argv[i + 1][0] == '-')) {
                value = "on";  // --mqtt-tls alone
            } else if (!need()) {
                return std::nullopt;
            }
            mqttOptions.emplace_back(*mqttKey, value);
        } else if (a == "--log-level") {
            if (!need()) return std::nullopt;
            auto l = ParseLogLevel(value);
            if (!l) {
                *error = "--log-level is error, warning, notice, info or debug";
                return std::nullopt;
            }
            logLevel = *l;
        } else {
            *error = "unknown option '" + a + "' (try --help)";
            return std::nullopt;
        }
    }
    // Help and version return before any file is read or checked, so they need no switch.
    if (c.help || c.version) return c;
    if (!c.configFile.empty()) {
        // Only --port and --host set oneGiven, so they alone conflict with a file.
        if (oneGiven) {
            *error =
                "--port and --host describe one switch; with --config, describe every switch "
                "in the file";
            return std::nullopt;
        }
        if (!ReadConfigFile(c.configFile, c, error)) return std::nullopt;
    } else if (oneGiven) {
        // The single command-line switch is added only when no file is given.
        c.switches.push_back(one);
    }
    // Command-line networks are appended after the file's, adding to them rather than replacing
    // them.
    for (const auto& t : allowTexts)
        if (!AddAllow(t, c.allow, error)) return std::nullopt;
    if (discovery) c.discovery = *discovery;
    if (logLevel) c.logLevel = *logLevel;
    // MQTT options on the command line override the file's [mqtt] settings one by one.
    for (const auto& [key, value] : mqttOptions)
        if (!SetMqttOption(key, value, c.mqtt, error)) return std::nullopt;
    // FinishMqttConfig runs once every MQTT source has been applied.
    if (!FinishMqttConfig(c.mqtt, error)) return std::nullopt;
    // Finish comes last: it checks switches from either source and copies the complete allow list
    // into each of them.
    if (!Finish(c, error)) return std::nullopt;
    return c;
}

std::string Usage(const std::string& program) {
    // MqttUsage's text is spliced in between the access options and the other options.
    return "Usage: " + program +
           " [OPTION]...\n"
           "Owns HDMI matrix switches and serves each one's protocol to many clients over TCP.\n"
           "\n"
           "One switch:\n"
           "  --port PORT            the switch's serial port: COMn or a device path\n"
           "  --host ADDR[:PORT]     or a switch on the network (port 8000 by default)\n"
           "  --name NAME            its name in logs (default: switch)\n"
           "  --listen ADDR[:PORT]   where clients reach it (default 127.0.0.1:8000)\n"
           "  --poll SECONDS         status poll period (default 5; 0: no poll)\n"
           "  --reopen SECONDS       retry period of a lost line (default 2)\n"
           "  --mac MAC              the MAC address the search answer carries\n"
           "Several switches:\n"
           "  --config FILE          an INI file with a section per switch (see the manual)\n"
           "Access and discovery:\n"
           "  --allow CIDR[,CIDR]    only these client networks may connect (repeatable)\n"
           "  --discovery MODE       answer the switcher search: auto (default), on, off\n"
           "  --discovery-bind ADDR  the address the search is answered on (default 0.0.0.0)\n"
           "  --search-port PORT     UDP search port (default 30600; 0: off)\n"
           "  --config-port PORT     UDP configuration port (default 30601; 0: off)\n" +
           MqttUsage() +
           "Other:\n"
           "  --log-level LEVEL      error, warning, notice, info (default) or debug\n"
           "  -v, --verbose          the same as --log-level debug\n"
           "  -h, --help             this text\n"
           "      --version          the version\n"
           "\n"
           "The switch protocol has no authentication: anyone who reaches a served address can\n"
           "operate the switch. The default serves loopback only.\n";
}

}  // namespace hmc::gw

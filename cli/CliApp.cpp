#include "cli/CliApp.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "cli/FrameText.h"
#include "links/ComPortNames.h"
#include "links/PortAliasDir.h"
#include "formats/CEdidFile.h"
#include "protocol/CommandCatalogue.h"
#include "protocol/FixedEdid.h"

namespace hmc::cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::optional<std::uint8_t> ParseOutputArg(const std::string& s) {
    const std::string l = Lower(s);
    if (l == "a" || l == "1") return OUTPUT_A;
    if (l == "b" || l == "2") return OUTPUT_B;
    return std::nullopt;
}

std::optional<std::uint8_t> ParseInputArg(const std::string& s) {
    if (s.size() == 1 && s[0] >= '1' && s[0] <= '4') return static_cast<std::uint8_t>(s[0] - '0');
    return std::nullopt;
}

std::optional<bool> ParseOnOffArg(const std::string& s) {
    const std::string l = Lower(s);
    if (l == "on" || l == "1" || l == "true") return true;
    if (l == "off" || l == "0" || l == "false") return false;
    return std::nullopt;
}

std::optional<std::uint8_t> ParseHexByte(const std::string& s) {
    std::string t = s;
    if (t.size() > 2 && (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0)) t = t.substr(2);
    if (t.empty() || t.size() > 2) return std::nullopt;
    for (char c : t)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return static_cast<std::uint8_t>(std::strtoul(t.c_str(), nullptr, 16));
}

const char* OutputName(std::uint8_t o) { return o == OUTPUT_A ? "A" : "B"; }

std::string DeviceTypeName(std::uint8_t t) {
    if (t == 0x01) return "HDMI matrix";
    if (t == 0x02) return "HDBT matrix";
    return "HDMI+HDBT matrix";
}

// A fixed EDID by its list number (1..16) or its name, case ignored.
const SFixedEdid* FindFixedEdid(const std::string& arg) {
    if (!arg.empty() && std::all_of(arg.begin(), arg.end(), ::isdigit) && arg.size() <= 2) {
        return FixedEdidAt(std::atoi(arg.c_str()) - 1);
    }
    const std::string want = Lower(arg);
    for (int i = 0; i < FIXED_EDID_COUNT; ++i) {
        const SFixedEdid* e = FixedEdidAt(i);
        if (Lower(std::string(e->text)) == want) return e;
    }
    return nullptr;
}

bool SameCode(const SCmdFrame& f, SCmdCode c) { return HasCode(f, c); }

}  // namespace

int CliApp::Run(int argc, const char* const* argv) {
    std::string error;
    auto opt = ParseCliOptions(
        argc, argv, [](const char* n) -> const char* { return std::getenv(n); }, &error);
    if (!opt) {
        std::cerr << "hdmi-matrix: " << error << "\nTry 'hdmi-matrix --help'.\n";
        return EXIT_USAGE;
    }
    m_opt = *opt;
    if (m_opt.version) {
        std::cout << "hdmi-matrix 1.16\n";
        return EXIT_DONE;
    }
    if (m_opt.args.empty()) {
        if (m_opt.help) {
            std::cout << GeneralHelp();
            return EXIT_DONE;
        }
        std::cerr << "hdmi-matrix: no command given\n" << GeneralHelp();
        return EXIT_USAGE;
    }
    m_command = m_opt.args[0];
    if ((m_command == "edid" || m_command == "firmware") && m_opt.args.size() > 1)
        m_command += " " + m_opt.args[1];
    if (m_opt.help) {
        if (m_opt.args[0] == "help" && m_opt.args.size() > 1) m_command = m_opt.args[1];
        const std::string text = CommandHelp(m_command);
        if (text.empty()) return UsageError("unknown command '" + m_opt.args[0] + "'");
        std::cout << text;
        return EXIT_DONE;
    }
    if (m_opt.args[0] == "help") {
        const std::string text = m_opt.args.size() > 1 ? CommandHelp(m_opt.args[1]) : GeneralHelp();
        if (text.empty()) return UsageError("unknown command '" + m_opt.args[1] + "'");
        std::cout << text;
        return EXIT_DONE;
    }
    if (m_opt.trace) {
        m_link.SetTracer([](CliLink::Direction d, const std::uint8_t* p, std::size_t n) {
            std::string text;
            if (n == FRAME_SIZE) {
                SCmdFrame f;
                std::copy(p, p + n, f.data());
                text = HexBytes(p, n) + "  " + DescribeFrame(f, d == CliLink::Direction::In);
            } else {
                text = "data block, " + std::to_string(n) + " bytes, checksum " + HexBytes(p, 1);
            }
            std::cerr << TimeStamp() << (d == CliLink::Direction::Out ? " -> " : " <- ") << text
                      << '\n';
        });
    }
    return Dispatch();
}

int CliApp::Dispatch() {
    const std::string& c = m_opt.args[0];
    if (c == "status") return Status();
    if (c == "route") return Route();
    if (c == "arc") return Arc();
    if (c == "output") return Output();
    if (c == "beep") return Beep();
    if (c == "reset") return Reset(false);
    if (c == "factory-reset") return Reset(true);
    if (c == "edid") return Edid();
    if (c == "send") return Send();
    if (c == "monitor") return Monitor();
    if (c == "firmware") return Firmware();
    if (c == "search") return Search();
    if (c == "netconfig") return NetConfig();
    return UsageError("unknown command '" + c + "'");
}

int CliApp::UsageError(const std::string& message) {
    std::cerr << "hdmi-matrix: " << message << '\n';
    if (!CommandHelp(m_command).empty())
        std::cerr << "Try 'hdmi-matrix " << m_command << " --help'.\n";
    else
        std::cerr << "Try 'hdmi-matrix --help'.\n";
    if (m_opt.json) {
        JsonWriter j;
        j.BeginObject().Field("command", m_command).Field("ok", false).Field("exit", EXIT_USAGE);
        j.Field("error", message).EndObject();
        std::cout << j.Text() << '\n';
    }
    return EXIT_USAGE;
}

int CliApp::OpenError(const std::string& message) {
    std::cerr << "hdmi-matrix: " << message << '\n';
    if (m_opt.json) {
        JsonWriter j;
        j.BeginObject().Field("command", m_command).Field("ok", false).Field("exit", EXIT_OPEN);
        j.Field("error", message).EndObject();
        std::cout << j.Text() << '\n';
    }
    return EXIT_OPEN;
}

int CliApp::SwitchFailure(const CliDriver& d) {
    std::cerr << "hdmi-matrix: " << m_command << " failed at " << d.Error() << '\n';
    if (m_opt.json) {
        JsonWriter j;
        j.BeginObject().Field("command", m_command).Field("ok", false).Field("exit", EXIT_SWITCH);
        j.Field("error", d.Error()).Field("step", d.FailedStep());
        j.Field("reason", d.Failure() == StepFailure::Refused    ? "refused"
                          : d.Failure() == StepFailure::LinkLost ? "link lost"
                                                                 : "no answer");
        j.EndObject();
        std::cout << j.Text() << '\n';
    }
    return EXIT_SWITCH;
}

JsonWriter& CliApp::BeginJson() {
    m_json.BeginObject().Field("command", m_command).Field("ok", true);
    if (m_link.IsOpen()) m_json.Field("link", m_link.Name());
    return m_json;
}

int CliApp::FinishJson() {
    m_json.EndObject();
    if (m_opt.json) std::cout << m_json.Text() << '\n';
    return EXIT_DONE;
}

void CliApp::Line(const std::string& text) {
    if (!m_opt.json) std::cout << text << '\n';
}

int CliApp::OpenLink() {
    if (!m_opt.host.empty()) {
        std::string host = m_opt.host;
        int port = DEFAULT_TCP_PORT;
        if (const auto colon = host.rfind(':'); colon != std::string::npos) {
            const std::string p = host.substr(colon + 1);
            char* end = nullptr;
            const long v = std::strtol(p.c_str(), &end, 10);
            if (p.empty() || *end != '\0' || v < 1 || v > 65535)
                return UsageError("bad TCP port in --host " + m_opt.host);
            port = static_cast<int>(v);
            host.erase(colon);
        }
        if (host.empty()) return UsageError("--host needs an address");
        std::string error;
        if (!m_link.OpenTcp(host, port, 5000, &error)) return OpenError(error);
        return EXIT_DONE;
    }
    if (m_opt.port.empty())
        return UsageError(
            std::string("no switch given: use --port COMn or a device path, or --host "
                        "ADDRESS (or set ") +
            PORT_ENV + ")");
    std::string path = m_opt.port;
    const std::string upper = [&] {
        std::string u = path;
        for (auto& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return u;
    }();
    if (upper.rfind("COM", 0) == 0 && path.find('/') == std::string::npos) {
        const std::string digits = path.substr(3);
        const bool numeric = !digits.empty() && digits.size() <= 3 &&
                             std::all_of(digits.begin(), digits.end(), ::isdigit) &&
                             digits[0] != '0';
        const int n = numeric ? std::atoi(digits.c_str()) : 0;
        if (n < 1 || n > MAX_COM_NUMBER)
            return UsageError("'" + path + "' is not a COM port name (COM1..COM255)");
        std::string why;
        path = ResolveComDevicePath(n, PortAliasDir(&why), "/dev");
        if (path.empty())
            return OpenError("COM" + std::to_string(n) + " is not a port of this machine" +
                             (why.empty() ? "" : " (" + why + ")"));
    }
    std::string error;
    if (!m_link.OpenSerial(path, &error)) return OpenError(error);
    return EXIT_DONE;
}

// ---------------------------------------------------------------------------------------------

int CliApp::Status() {
    if (m_opt.args.size() != 1) return UsageError("status takes no operands");
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    SCmdFrame f, r;

    // Identification: type, port counts, version.
    BuildDeviceType(f);
    if (!d.Exchange(
            f,
            [](const SCmdFrame& x) {
                return SameCode(x, CMD_DEVICE_TYPE) && x.P(6) == MARKER_IDENT;
            },
            nullptr, QUERY_TIMING, "device type (01 01)", &r))
        return SwitchFailure(d);
    const std::uint8_t type = r.P(0);
    BuildDeviceSize(f);
    if (!d.Exchange(
            f,
            [](const SCmdFrame& x) {
                return SameCode(x, CMD_DEVICE_SIZE) && x.P(6) == MARKER_IDENT;
            },
            nullptr, QUERY_TIMING, "port counts (01 02)", &r))
        return SwitchFailure(d);
    const int nIn = r.P(0), nOut = r.P(2);
    BuildDeviceVersion(f);
    if (!d.Exchange(
            f,
            [](const SCmdFrame& x) {
                return SameCode(x, CMD_DEVICE_VERSION) && x.P(6) == MARKER_IDENT;
            },
            nullptr, QUERY_TIMING, "firmware version (01 03)", &r))
        return SwitchFailure(d);
    const std::string version = std::to_string(r.P(0)) + "." + std::to_string(r.P(2));

    bool inConnected[INPUT_COUNT]{};
    struct {
        bool connected = false;
        int input = 0;
        bool arc = false;
        bool enabled = true;
    } out[OUTPUT_COUNT];

    // Connections, in the controller's order: IN1, A, IN2, B, IN3, IN4.
    const auto input = [&](std::uint8_t n) {
        BuildInputStatus(f, n);
        if (!d.Exchange(
                f, [n](const SCmdFrame& x) { return SameCode(x, CMD_INPUT_STATUS) && x.P(0) == n; },
                nullptr, QUERY_TIMING, "input " + std::to_string(n) + " status (01 04)", &r))
            return false;
        inConnected[n - 1] = r.P(2) == CONNECTED;
        return true;
    };
    const auto output = [&](std::uint8_t o) {
        BuildOutputStatus(f, o);
        if (!d.Exchange(
                f,
                [o](const SCmdFrame& x) {
                    return SameCode(x, CMD_OUTPUT_STATUS) && x.P(0) == o && x.P(6) == 0x00;
                },
                nullptr, QUERY_TIMING, std::string("output ") + OutputName(o) + " status (01 05)",
                &r))
            return false;
        out[o - 1].connected = r.P(2) == CONNECTED;
        return true;
    };
    if (!input(INPUT_1) || !output(OUTPUT_A) || !input(INPUT_2) || !output(OUTPUT_B) ||
        !input(INPUT_3) || !input(INPUT_4))
        return SwitchFailure(d);
    for (std::uint8_t o = OUTPUT_A; o <= OUTPUT_B; ++o) {
        BuildArcStatus(f, o);
        if (!d.Exchange(
                f, [o](const SCmdFrame& x) { return SameCode(x, CMD_ARC_STATUS) && x.P(2) == o; },
                nullptr, QUERY_TIMING, std::string("ARC of output ") + OutputName(o) + " (10 02)",
                &r))
            return SwitchFailure(d);
        out[o - 1].arc = r.P(0) == STATE_ON;
    }
    for (std::uint8_t o = OUTPUT_A; o <= OUTPUT_B; ++o) {
        BuildRouteStatus(f, o);
        if (!d.Exchange(
                f, [o](const SCmdFrame& x) { return SameCode(x, CMD_ROUTE_STATUS) && x.P(0) == o; },
                nullptr, QUERY_TIMING,
                std::string("routing of output ") + OutputName(o) + " (02 01)", &r))
            return SwitchFailure(d);
        out[o - 1].input = r.P(2);
    }
    BuildOutputEnableStatus(f);
    if (!d.Exchange(
            f, [](const SCmdFrame& x) { return SameCode(x, CMD_OUTPUT_ENABLE_STATUS); }, nullptr,
            QUERY_TIMING, "output enable (38 01)", &r))
        return SwitchFailure(d);
    out[0].enabled = r.P(1) == 0x00;
    out[1].enabled = r.P(3) == 0x00;
    BuildBeepStatus(f);
    if (!d.Exchange(
            f, [](const SCmdFrame& x) { return SameCode(x, CMD_BEEP_STATUS) && x.P(0) == ACK_OK; },
            nullptr, QUERY_TIMING, "beep (01 0B)", &r))
        return SwitchFailure(d);
    const bool beep = r.P(2) == 0x00;

    if (!m_opt.json) {
        Line("device:  " + DeviceTypeName(type) + " " + std::to_string(nIn) + "x" +
             std::to_string(nOut) + ", firmware " + version);
        for (int i = 0; i < INPUT_COUNT; ++i)
            Line("input " + std::to_string(i + 1) + ": " +
                 (inConnected[i] ? "connected" : "not connected"));
        for (int o = 0; o < OUTPUT_COUNT; ++o) {
            const std::string routed = out[o].input >= 1 && out[o].input <= INPUT_COUNT
                                           ? "input " + std::to_string(out[o].input)
                                           : "unknown (" + std::to_string(out[o].input) + ")";
            Line(std::string("output ") + (o ? "B" : "A") + ": " +
                 (out[o].connected ? "connected" : "not connected") + ", from " + routed +
                 ", ARC " + (out[o].arc ? "on" : "off") + ", " +
                 (out[o].enabled ? "enabled" : "disabled"));
        }
        Line(std::string("beep:    ") + (beep ? "on" : "off"));
        return EXIT_DONE;
    }
    auto& j = BeginJson();
    j.Key("device")
        .BeginObject()
        .Field("type", static_cast<int>(type))
        .Field("type_name", DeviceTypeName(type));
    j.Field("inputs", nIn).Field("outputs", nOut).Field("version", version).EndObject();
    j.Key("inputs").BeginArray();
    for (int i = 0; i < INPUT_COUNT; ++i)
        j.BeginObject().Field("input", i + 1).Field("connected", inConnected[i]).EndObject();
    j.EndArray().Key("outputs").BeginArray();
    for (int o = 0; o < OUTPUT_COUNT; ++o) {
        j.BeginObject().Field("output", o ? "B" : "A").Field("connected", out[o].connected);
        j.Field("input", out[o].input).Field("arc", out[o].arc).Field("enabled", out[o].enabled);
        j.EndObject();
    }
    j.EndArray().Field("beep", beep);
    return FinishJson();
}

int CliApp::Route() {
    if (m_opt.args.size() != 3) return UsageError("route wants OUTPUT and INPUT");
    const auto o = ParseOutputArg(m_opt.args[1]);
    const auto i = ParseInputArg(m_opt.args[2]);
    if (!o) return UsageError("'" + m_opt.args[1] + "' is no output (A or B)");
    if (!i) return UsageError("'" + m_opt.args[2] + "' is no input (1..4)");
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    SCmdFrame f;
    BuildRouteSet(f, *i, *o);
    const std::uint8_t out = *o;
    if (!d.Exchange(
            f,
            [out](const SCmdFrame& x) {
                return SameCode(x, CMD_ROUTE_SET) && x.P(0) == ACK_OK && x.P(2) == out;
            },
            [out](const SCmdFrame& x) {
                return SameCode(x, CMD_ROUTE_SET) && x.P(0) != ACK_OK && x.P(2) == out;
            },
            SETTING_TIMING, "routing (02 03)"))
        return SwitchFailure(d);
    Line("output " + std::string(OutputName(out)) + " <- input " + std::to_string(*i));
    if (m_opt.json)
        BeginJson().Field("output", OutputName(out)).Field("input", static_cast<int>(*i));
    return m_opt.json ? FinishJson() : EXIT_DONE;
}

int CliApp::OutputSwitchArgs(const char* command, std::optional<std::uint8_t>& o,
                             std::optional<bool>& on) {
    if (m_opt.args.size() != 3)
        return UsageError(std::string(command) + " wants OUTPUT and on|off");
    o = ParseOutputArg(m_opt.args[1]);
    on = ParseOnOffArg(m_opt.args[2]);
    if (!o) return UsageError("'" + m_opt.args[1] + "' is no output (A or B)");
    if (!on) return UsageError("'" + m_opt.args[2] + "' is neither on nor off");
    return 0;
}

int CliApp::Arc() {
    std::optional<std::uint8_t> o;
    std::optional<bool> on;
    if (const int rc = OutputSwitchArgs("arc", o, on)) return rc;
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    SCmdFrame f;
    BuildArcSet(f, *on, *o);
    const std::uint8_t out = *o, v = *on ? STATE_ON : STATE_OFF;
    if (!d.Exchange(
            f,
            [=](const SCmdFrame& x) {
                return SameCode(x, CMD_ARC_SET) && x.P(0) == ACK_OK && x.P(2) == out && x.P(6) == v;
            },
            [=](const SCmdFrame& x) {
                return SameCode(x, CMD_ARC_SET) && x.P(0) != ACK_OK && x.P(2) == out;
            },
            SETTING_TIMING, "ARC setting (10 01)"))
        return SwitchFailure(d);
    Line("output " + std::string(OutputName(out)) + " ARC " + (*on ? "on" : "off"));
    if (m_opt.json) BeginJson().Field("output", OutputName(out)).Field("arc", *on);
    return m_opt.json ? FinishJson() : EXIT_DONE;
}

int CliApp::Output() {
    std::optional<std::uint8_t> o;
    std::optional<bool> on;
    if (const int rc = OutputSwitchArgs("output", o, on)) return rc;
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    SCmdFrame f;
    const SCmdCode code = *on ? CMD_OUTPUT_ENABLE : CMD_OUTPUT_DISABLE;
    if (*on)
        BuildOutputEnable(f, *o);
    else
        BuildOutputDisable(f, *o);
    if (!d.Exchange(
            f, [code](const SCmdFrame& x) { return SameCode(x, code) && x.P(0) == ACK_OK; },
            [code](const SCmdFrame& x) { return SameCode(x, code) && x.P(0) != ACK_OK; },
            SETTING_TIMING, *on ? "output enable (36 0F)" : "output disable (36 F0)"))
        return SwitchFailure(d);
    Line("output " + std::string(OutputName(*o)) + (*on ? " enabled" : " disabled"));
    if (m_opt.json) BeginJson().Field("output", OutputName(*o)).Field("enabled", *on);
    return m_opt.json ? FinishJson() : EXIT_DONE;
}

int CliApp::Beep() {
    if (m_opt.args.size() != 2) return UsageError("beep wants on or off");
    const auto on = ParseOnOffArg(m_opt.args[1]);
    if (!on) return UsageError("'" + m_opt.args[1] + "' is neither on nor off");
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    SCmdFrame f, r;
    BuildBeepSet(f, *on);
    if (!d.Exchange(
            f, [](const SCmdFrame& x) { return SameCode(x, CMD_BEEP_SET) && x.P(0) == ACK_OK; },
            [](const SCmdFrame& x) { return SameCode(x, CMD_BEEP_SET) && x.P(0) != ACK_OK; },
            QUERY_TIMING, "beep setting (06 01)", &r))
        return SwitchFailure(d);
    const bool now = r.P(2) == BEEP_ON_TAG;
    if (now != *on) {
        std::cerr << "hdmi-matrix: the switch reports the beep " << (now ? "on" : "off") << '\n';
        if (m_opt.json) {
            JsonWriter j;
            j.BeginObject()
                .Field("command", m_command)
                .Field("ok", false)
                .Field("exit", EXIT_SWITCH);
            j.Field("error", "the switch kept the beep " + std::string(now ? "on" : "off"));
            j.Field("beep", now).EndObject();
            std::cout << j.Text() << '\n';
        }
        return EXIT_SWITCH;
    }
    Line(std::string("beep ") + (now ? "on" : "off"));
    if (m_opt.json) BeginJson().Field("beep", now);
    return m_opt.json ? FinishJson() : EXIT_DONE;
}

int CliApp::Reset(bool factory) {
    if (m_opt.args.size() != 1) return UsageError(m_command + " takes no operands");
    if (factory && !m_opt.yes) {
        if (!::isatty(STDIN_FILENO))
            return UsageError("factory-reset asks first; give --yes when no one can answer");
        std::cerr << "Reset the switch to its factory settings? [y/N] " << std::flush;
        std::string answer;
        std::getline(std::cin, answer);
        if (Lower(answer) != "y" && Lower(answer) != "yes") {
            std::cerr << "hdmi-matrix: nothing done\n";
            return EXIT_USAGE;
        }
    }
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    SCmdFrame f;
    const auto routeAck = [](std::uint8_t o) {
        return [o](const SCmdFrame& x) {
            return SameCode(x, CMD_ROUTE_SET) && x.P(0) == ACK_OK && x.P(2) == o;
        };
    };
    const auto arcAck = [](std::uint8_t o) {
        return [o](const SCmdFrame& x) {
            return SameCode(x, CMD_ARC_SET) && x.P(0) == ACK_OK && x.P(2) == o &&
                   x.P(6) == STATE_OFF;
        };
    };
    BuildRouteSet(f, factory ? INPUT_3 : INPUT_1, OUTPUT_A);
    if (!d.Exchange(f, routeAck(OUTPUT_A), nullptr, QUERY_TIMING,
                    factory ? "factory reset (02 03)" : "input 1 to output A (02 03)"))
        return SwitchFailure(d);
    BuildRouteSet(f, INPUT_1, OUTPUT_B);
    if (!d.Exchange(f, routeAck(OUTPUT_B), nullptr, QUERY_TIMING, "input 1 to output B (02 03)"))
        return SwitchFailure(d);
    BuildArcSet(f, false, OUTPUT_A);
    if (!d.Exchange(f, arcAck(OUTPUT_A), nullptr, QUERY_TIMING, "ARC of output A off (10 01)"))
        return SwitchFailure(d);
    BuildArcSet(f, false, OUTPUT_B);
    if (!d.Exchange(f, arcAck(OUTPUT_B), nullptr, QUERY_TIMING, "ARC of output B off (10 01)"))
        return SwitchFailure(d);
    BuildResetFixedEdidAll(f);
    if (!d.Exchange(
            f,
            [](const SCmdFrame& x) { return SameCode(x, CMD_FIXED_EDID_ALL) && x.P(0) == ACK_OK; },
            nullptr, QUERY_TIMING, "EDID_AUTO on all inputs (03 01)"))
        return SwitchFailure(d);
    Line(factory ? "factory reset done" : "reset done");
    if (m_opt.json) BeginJson();
    return m_opt.json ? FinishJson() : EXIT_DONE;
}

// --- EDID ------------------------------------------------------------------------------------

int CliApp::Edid() {
    if (m_opt.args.size() < 2)
        return UsageError("edid wants list, status, set, copy, upload or check");
    const std::string& s = m_opt.args[1];
    if (s == "list") return EdidList();
    if (s == "status") return EdidStatus();
    if (s == "set") return EdidSet();
    if (s == "copy") return EdidCopy();
    if (s == "upload") return EdidUpload();
    if (s == "check") return EdidCheck();
    m_command = "edid";
    return UsageError("unknown edid command '" + s + "'");
}

int CliApp::EdidList() {
    if (m_opt.args.size() != 2) return UsageError("edid list takes no operands");
    if (m_opt.json) BeginJson().Key("edids").BeginArray();
    for (int i = 0; i < FIXED_EDID_COUNT; ++i) {
        const SFixedEdid* e = FixedEdidAt(i);
        if (m_opt.json) {
            m_json.BeginObject().Field("number", i + 1).Field("name", e->text).EndObject();
        } else {
            std::cout << (i < 9 ? " " : "") << i + 1 << "  " << e->text << '\n';
        }
    }
    if (m_opt.json) {
        m_json.EndArray();
        return FinishJson();
    }
    return EXIT_DONE;
}

int CliApp::EdidStatus() {
    if (m_opt.args.size() != 2) return UsageError("edid status takes no operands");
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    SCmdFrame f, r;
    std::string names[INPUT_COUNT];
    int values[INPUT_COUNT]{};
    for (std::uint8_t n = INPUT_1; n <= INPUT_4; ++n) {
        BuildEdidStatus(f, n);
        if (!d.Exchange(
                f, [n](const SCmdFrame& x) { return SameCode(x, CMD_EDID_STATUS) && x.P(0) == n; },
                nullptr, QUERY_TIMING, "EDID of input " + std::to_string(n) + " (01 0C)", &r))
            return SwitchFailure(d);
        values[n - 1] = r.P(2);
        names[n - 1] = std::string(ReportedEdidText(r.P(2)));
        if (names[n - 1].empty())
            names[n - 1] = "unknown (" + HexBytes(&r.bytes[FRAME_P0 + 2], 1) + ")";
    }
    if (!m_opt.json) {
        for (int i = 0; i < INPUT_COUNT; ++i)
            Line("input " + std::to_string(i + 1) + ": " + names[i]);
        return EXIT_DONE;
    }
    auto& j = BeginJson();
    j.Key("inputs").BeginArray();
    for (int i = 0; i < INPUT_COUNT; ++i)
        j.BeginObject()
            .Field("input", i + 1)
            .Field("edid", names[i])
            .Field("reported", values[i])
            .EndObject();
    j.EndArray();
    return FinishJson();
}

namespace {

// The acknowledgement of an EDID setting: same code, P0 = 00, P1 = 00, P2 and P3 as sent.
CliDriver::Match EdidAck(const SCmdFrame& sent) {
    const std::uint8_t c1 = sent.Code1(), c2 = sent.Code2(), p2 = sent.P(2), p3 = sent.P(3);
    return [=](const SCmdFrame& x) {
        return x.Is(c1, c2) && x.P(0) == ACK_OK && x.P(1) == 0x00 && x.P(2) == p2 && x.P(3) == p3;
    };
}

}  // namespace

int CliApp::EdidSet() {
    if (m_opt.args.size() != 4) return UsageError("edid set wants INPUT|all and NAME");
    const bool all = Lower(m_opt.args[2]) == "all";
    const auto in = ParseInputArg(m_opt.args[2]);
    if (!all && !in) return UsageError("'" + m_opt.args[2] + "' is no input (1..4 or all)");
    const SFixedEdid* e = FindFixedEdid(m_opt.args[3]);
    if (!e) return UsageError("unknown EDID '" + m_opt.args[3] + "' (see 'hdmi-matrix edid list')");
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    SCmdFrame f;
    if (all)
        BuildFixedEdidAll(f, e->number);
    else
        BuildFixedEdid(f, e->number, *in);
    const SCmdCode code = all ? CMD_FIXED_EDID_ALL : CMD_FIXED_EDID;
    if (!d.Exchange(
            f, EdidAck(f),
            [code](const SCmdFrame& x) { return SameCode(x, code) && x.P(0) != ACK_OK; },
            SETTING_TIMING, all ? "fixed EDID on all inputs (03 01)" : "fixed EDID (03 02)"))
        return SwitchFailure(d);
    const std::string target = all ? "all inputs" : "input " + std::to_string(*in);
    Line(target + ": " + std::string(e->text));
    if (m_opt.json)
        BeginJson()
            .Field("input", all ? std::string("all") : std::to_string(*in))
            .Field("edid", e->text);
    return m_opt.json ? FinishJson() : EXIT_DONE;
}

int CliApp::EdidCopy() {
    if (m_opt.args.size() != 4) return UsageError("edid copy wants OUTPUT and INPUT|all");
    const auto o = ParseOutputArg(m_opt.args[2]);
    const bool all = Lower(m_opt.args[3]) == "all";
    const auto in = ParseInputArg(m_opt.args[3]);
    if (!o) return UsageError("'" + m_opt.args[2] + "' is no output (A or B)");
    if (!all && !in) return UsageError("'" + m_opt.args[3] + "' is no input (1..4 or all)");
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    SCmdFrame f;
    if (all)
        BuildCopyEdidAll(f, *o);
    else
        BuildCopyEdid(f, *o, *in);
    const SCmdCode code = all ? CMD_COPY_EDID_ALL : CMD_COPY_EDID;
    if (!d.Exchange(
            f, EdidAck(f),
            [code](const SCmdFrame& x) { return SameCode(x, code) && x.P(0) != ACK_OK; },
            SETTING_TIMING, all ? "EDID copy to all inputs (03 03)" : "EDID copy (03 04)"))
        return SwitchFailure(d);
    const std::string target = all ? "all inputs" : "input " + std::to_string(*in);
    Line(target + ": EDID of output " + OutputName(*o));
    if (m_opt.json)
        BeginJson()
            .Field("output", OutputName(*o))
            .Field("input", all ? std::string("all") : std::to_string(*in));
    return m_opt.json ? FinishJson() : EXIT_DONE;
}

int CliApp::EdidCheck() {
    if (m_opt.args.size() != 3) return UsageError("edid check wants FILE");
    CEdidFile file;
    const auto result = file.Load(m_opt.args[2]);
    if (result == CEdidFile::Result::CannotOpen) return UsageError("cannot read " + m_opt.args[2]);
    const bool ok = result == CEdidFile::Result::Accepted;
    if (m_opt.json) {
        BeginJson().Field("file", m_opt.args[2]).Field("valid", ok);
        if (ok) m_json.Field("length", static_cast<long>(file.Length()));
        FinishJson();
    } else {
        std::cout << m_opt.args[2] << ": "
                  << (ok ? "valid EDID, " + std::to_string(file.Length()) + " bytes"
                         : std::string("not a usable EDID file (128 or 256 bytes, EDID header, "
                                       "extension count and block sums)"))
                  << '\n';
    }
    return ok ? EXIT_DONE : EXIT_USAGE;
}

int CliApp::EdidUpload() {
    if (m_opt.args.size() != 4) return UsageError("edid upload wants INPUT|all and FILE");
    const bool all = Lower(m_opt.args[2]) == "all";
    const auto in = ParseInputArg(m_opt.args[2]);
    if (!all && !in) return UsageError("'" + m_opt.args[2] + "' is no input (1..4 or all)");
    CEdidFile file;
    const auto result = file.Load(m_opt.args[3]);
    if (result == CEdidFile::Result::CannotOpen) return UsageError("cannot read " + m_opt.args[3]);
    if (result != CEdidFile::Result::Accepted)
        return UsageError(m_opt.args[3] +
                          " is not a usable EDID file; nothing sent (see 'edid check')");
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    // One 7 s guard covers the whole upload, as in the controller.
    const auto guardEnd = Clock::now() + std::chrono::milliseconds(SETTING_TIMING.firstMs);
    const auto left = [&] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(guardEnd - Clock::now()).count();
        return SStepTiming{static_cast<int>(std::max<long long>(ms, 1)), 0};
    };
    SCmdFrame f;
    BuildUploadEdidBegin(f);
    if (!d.Exchange(
            f,
            [](const SCmdFrame& x) {
                return SameCode(x, CMD_UPLOAD_EDID_BEGIN) && x.P(0) == ACK_OK;
            },
            nullptr, left(), "upload announcement (03 08)"))
        return SwitchFailure(d);
    if (all)
        BuildUploadEdidAllStep1(f);
    else
        BuildUploadEdidStep1(f, *in);
    const std::uint8_t c2 = f.Code2();
    if (!d.Exchange(
            f,
            [c2](const SCmdFrame& x) {
                return x.Is(0x03, c2) && x.P(0) == EDID_UPLOAD_READY && x.P(1) == 0x00;
            },
            nullptr, left(), "upload target (03 0" + std::to_string(c2) + " step 1)"))
        return SwitchFailure(d);
    if (all)
        BuildUploadEdidAllStep2(f);
    else
        BuildUploadEdidStep2(f);
    SDataBlock block;
    file.CopyTo(block);
    const std::string step = "EDID data (03 0" + std::to_string(c2) + " step 2)";
    if (!d.Exchange(
            f, EdidAck(f),
            [c2](const SCmdFrame& x) {
                return x.Is(0x03, c2) && x.P(0) != ACK_OK && x.P(0) != EDID_UPLOAD_READY;
            },
            left(), step, nullptr,
            [&] {
                // The block follows its header after 100 ms.
                d.Idle(100);
                return d.SendBlock(block, step);
            }))
        return SwitchFailure(d);
    const std::string target = all ? "all inputs" : "input " + std::to_string(*in);
    Line(target + ": EDID of " + m_opt.args[3] + " (" + std::to_string(file.Length()) + " bytes)");
    if (m_opt.json)
        BeginJson()
            .Field("input", all ? std::string("all") : std::to_string(*in))
            .Field("file", m_opt.args[3])
            .Field("length", static_cast<long>(file.Length()));
    return m_opt.json ? FinishJson() : EXIT_DONE;
}

// --- Raw frames --------------------------------------------------------------------------------

int CliApp::Send() {
    if (m_opt.args.size() < 3 || m_opt.args.size() > 11)
        return UsageError("send wants C1 C2 and at most eight parameter bytes");
    SCmdFrame f;
    f.ClearCommand();
    for (std::size_t k = 1; k < m_opt.args.size(); ++k) {
        const auto b = ParseHexByte(m_opt.args[k]);
        if (!b) return UsageError("'" + m_opt.args[k] + "' is not a hex byte (00..FF)");
        f.bytes[FRAME_CODE_1 + k - 1] = *b;
    }
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    SCmdFrame r;
    const std::uint8_t c1 = f.Code1(), c2 = f.Code2();
    SCmdFrame sent = f;
    sent.CompleteChecksum();
    if (!d.Exchange(
            f, [=](const SCmdFrame& x) { return x.Is(c1, c2); }, nullptr, QUERY_TIMING,
            "reply to " + HexBytes(&sent.bytes[FRAME_CODE_1], 2), &r))
        return SwitchFailure(d);
    const std::string name = DescribeFrame(r, true);
    Line("sent:  " + HexBytes(sent.data(), FRAME_SIZE));
    Line("reply: " + HexBytes(r.data(), FRAME_SIZE) + "  " + name);
    if (m_opt.json)
        BeginJson()
            .Field("sent", HexBytes(sent.data(), FRAME_SIZE))
            .Field("reply", HexBytes(r.data(), FRAME_SIZE))
            .Field("name", name);
    return m_opt.json ? FinishJson() : EXIT_DONE;
}

int CliApp::Monitor() {
    if (m_opt.args.size() != 1) return UsageError("monitor takes no operands");
    if (const int rc = OpenLink()) return rc;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    // Every frame, good checksum or not, reaches the tracer.
    const bool json = m_opt.json;
    long frames = 0;
    m_link.SetTracer([&](CliLink::Direction dir, const std::uint8_t* p, std::size_t n) {
        if (dir != CliLink::Direction::In || n != FRAME_SIZE) return;
        SCmdFrame f;
        std::copy(p, p + n, f.data());
        ++frames;
        if (json) {
            JsonWriter j;
            j.BeginObject()
                .Field("time", TimeStamp())
                .Field("dir", "in")
                .Field("hex", HexBytes(p, n));
            j.Field("name", DescribeFrame(f, true))
                .Field("checksum_ok", f.ChecksumOk())
                .EndObject();
            std::cout << j.Text() << std::endl;
        } else {
            std::cout << TimeStamp() << " <- " << HexBytes(p, n) << "  " << DescribeFrame(f, true)
                      << std::endl;
        }
    });
    if (!json) std::cerr << "monitoring " << m_link.Name() << " (Ctrl-C ends)\n";
    const auto end = m_opt.timeoutMs > 0 ? Clock::now() + std::chrono::milliseconds(m_opt.timeoutMs)
                                         : Clock::time_point::max();
    SCmdFrame f;
    while (!g_interrupted && Clock::now() < end && !m_link.Failed()) {
        const auto slice = std::min(end, Clock::now() + std::chrono::milliseconds(200));
        while (m_link.NextFrame(f, slice)) {
        }
    }
    if (m_link.Failed()) {
        std::cerr << "hdmi-matrix: monitor ended: " << m_link.FailReason() << '\n';
        return EXIT_SWITCH;
    }
    if (!json) std::cerr << frames << " frame(s)\n";
    return EXIT_DONE;
}

}  // namespace hmc::cli

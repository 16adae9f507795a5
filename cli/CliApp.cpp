/*
 * CliApp runs the command-line tool. Run parses the options and answers version and help itself,
 * installs the trace printer if asked, then hands over to Dispatch, which looks the command up in
 * the command table and calls its member handler. Handlers share the parsed options in m_opt, the
 * command name in m_command and the link in m_link; OpenLink opens that link from --host or
 * --port. A successful command builds its JSON in m_json through BeginJson and FinishJson, while
 * UsageError, OpenError and SwitchFailure print the message and a failure document and return the
 * exit status.
 */
#include "cli/CliApp.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "cli/CliCommands.h"
#include "cli/FrameText.h"
#include "links/ComPortNames.h"
#include "links/PortAliasDir.h"
#include "protocol/CommandCatalogue.h"

namespace hmc::cli {

int CliApp::Run(int argc, const char* const* argv) {
    std::string error;
    auto opt = ParseCliOptions(
        argc, argv, [](const char* n) -> const char* { return std::getenv(n); }, &error);
    if (!opt) {
        std::cerr << "hdmi-matrix: " << error << "\nTry 'hdmi-matrix --help'.\n";
        // A script that asked for JSON gets its document here too, as for any other failure.
        std::string command;
        bool json = false;
        for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
            const std::string_view a = argv[i];
            json = json || a == "--json";
            if (command.empty() && !a.empty() && a[0] != '-') command = a;
        }
        if (json) {
            JsonWriter j;
            j.BeginObject().Field("command", command).Field("ok", false).Field("exit", EXIT_USAGE);
            std::cout << j.Field("error", error).EndObject().Text() << '\n';
        }
        return EXIT_USAGE;
    }
    m_opt = *opt;
    if (m_opt.version) {
        std::cout << "hdmi-matrix 1.16\n";
        return EXIT_DONE;
    }
    // With no operands, --help alone prints the general help and succeeds; anything else is a
    // usage error.
    if (m_opt.args.empty()) {
        if (m_opt.help) {
            std::cout << GeneralHelp();
            return EXIT_DONE;
        }
        std::cerr << "hdmi-matrix: no command given\n" << GeneralHelp();
        return EXIT_USAGE;
    }
    m_command = m_opt.args[0];
    // For a family with subcommands the name becomes its first two words, e.g. args {family, word,
    // operand} give "family word", which Dispatch then looks up.
    if (HasSubcommands(m_command) && m_opt.args.size() > 1) m_command += " " + m_opt.args[1];
    if (m_opt.help) {
        // "help X --help" shows X's help; here only the single word after "help" is used as the
        // name.
        if (m_opt.args[0] == "help" && m_opt.args.size() > 1) m_command = m_opt.args[1];
        const std::string text = CommandHelp(m_command);
        // An empty help text means the name is unknown, and the message names the first operand as
        // typed.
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
        // Each transfer goes to stderr with a time stamp. A transfer of exactly FRAME_SIZE bytes
        // is copied into a frame and described, read as a reply when it comes in; any other length
        // is shown as a data block whose first byte is printed as the checksum.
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
    const std::string family = m_opt.args[0];
    // Operands start after the command word, or after two words for a family with subcommands.
    std::size_t first = 1;  // where the operands start
    const SCliCommand* c = FindCliCommand(family);
    if (HasSubcommands(family)) {
        c = m_opt.args.size() > 1 ? FindCliCommand(m_command) : nullptr;
        first = 2;
        // No "family word" entry matched. A family with one subcommand names it with its synopsis,
        // an unknown word is reported, and a bare family lists its words.
        if (!c) {
            m_command = family;
            const auto words = Subcommands(family);
            // With one subcommand there is nothing to choose: say what it wants.
            if (words.size() == 1) {
                const std::string only = family + " " + std::string(words[0]);
                return UsageError(family + " wants '" + std::string(words[0]) + " " +
                                  std::string(FindCliCommand(only)->synopsis) + "'");
            }
            if (m_opt.args.size() > 1)
                return UsageError("unknown " + family + " command '" + m_opt.args[1] + "'");
            // The words are joined as prose: {a, b, c} gives "a, b or c" (k=1 adds ", ", the last
            // adds " or "), and {a, b} gives "a or b".
            std::string list;
            for (std::size_t k = 0; k < words.size(); ++k)
                list += std::string(k == 0                  ? ""
                                    : k + 1 == words.size() ? " or "
                                                            : ", ") +
                        std::string(words[k]);
            return UsageError(family + " wants " + list);
        }
    }
    // A table entry without a handler counts as unknown too.
    if (!c || !c->run) return UsageError("unknown command '" + family + "'");
    const std::size_t n = m_opt.args.size() - first;
    // E.g. minOperands 1 and maxOperands 2 with args {name, x, y, z} and first 1 give n = 3, which
    // is rejected. The message uses the entry's wants text, or says it takes no operands when that
    // text is empty.
    if (n < c->minOperands || n > c->maxOperands)
        return UsageError(std::string(c->name) + (c->wants.empty()
                                                      ? std::string(" takes no operands")
                                                      : " wants " + std::string(c->wants)));
    return (this->*(c->run))();
}

int CliApp::UsageError(const std::string& message) {
    std::cerr << "hdmi-matrix: " << message << '\n';
    // The hint points at the command's own help only when one exists for m_command, else at the
    // general help.
    if (!CommandHelp(m_command).empty())
        std::cerr << "Try 'hdmi-matrix " << m_command << " --help'.\n";
    else
        std::cerr << "Try 'hdmi-matrix --help'.\n";
    if (m_opt.json) {
        std::cout << FailureJson(EXIT_USAGE, message).EndObject().Text() << '\n';
    }
    return EXIT_USAGE;
}

int CliApp::OpenError(const std::string& message) {
    std::cerr << "hdmi-matrix: " << message << '\n';
    if (m_opt.json) {
        std::cout << FailureJson(EXIT_OPEN, message).EndObject().Text() << '\n';
    }
    return EXIT_OPEN;
}

int CliApp::SwitchFailure(const CliDriver& d) {
    std::cerr << "hdmi-matrix: " << m_command << " failed at " << d.Error() << '\n';
    if (m_opt.json) {
        JsonWriter j = FailureJson(EXIT_SWITCH, d.Error());
        j.Field("step", d.FailedStep());
        // Refused and LinkLost have their own words; any other failure is reported as "no answer".
        j.Field("reason", d.Failure() == StepFailure::Refused    ? "refused"
                          : d.Failure() == StepFailure::LinkLost ? "link lost"
                                                                 : "no answer");
        j.EndObject();
        std::cout << j.Text() << '\n';
    }
    return EXIT_SWITCH;
}

// The object is returned still open so that callers can add fields before EndObject.
JsonWriter CliApp::FailureJson(int exit, const std::string& error) const {
    JsonWriter j;
    j.BeginObject().Field("command", m_command).Field("ok", false).Field("exit", exit);
    j.Field("error", error);
    return j;
}

// The document is built even without --json; FinishJson prints it only in JSON mode. The link name
// is added only once a link is open.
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

// Plain output is suppressed in JSON mode so that stdout carries just the one JSON document.
void CliApp::Line(const std::string& text) {
    if (!m_opt.json) std::cout << text << '\n';
}

int CliApp::OpenLink() {
    // --host is used whenever it is given, and --port is then ignored.
    if (!m_opt.host.empty()) {
        std::string host = m_opt.host;
        int port = DEFAULT_TCP_PORT;
        if (const auto colon = host.rfind(':'); colon != std::string::npos) {
            const std::string p = host.substr(colon + 1);
            char* end = nullptr;
            const long v = std::strtol(p.c_str(), &end, 10);
            // strtol with the end check rejects "", "12x" and any value outside 1..65535.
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
    // "COMn" is matched case-insensitively and only without a slash, so "com7" gives n = 7, while
    // "COM07", "COM" and "COM1234" are refused; any other value is opened as a device path as
    // given.
    if (upper.rfind("COM", 0) == 0 && path.find('/') == std::string::npos) {
        const std::string digits = path.substr(3);
        const bool numeric = !digits.empty() && digits.size() <= 3 &&
                             std::all_of(digits.begin(), digits.end(), ::isdigit) &&
                             digits[0] != '0';
        const int n = numeric ? std::atoi(digits.c_str()) : 0;
        if (n < 1 || n > MAX_COM_NUMBER)
            return UsageError("'" + path + "' is not a COM port name (COM1..COM255)");
        std::string why;
        // The number is resolved to a device through the alias directory and /dev; an empty result
        // means no such port, and the alias directory's reason, if any, is appended.
        path = ResolveComDevicePath(n, PortAliasDir(&why), "/dev");
        if (path.empty())
            return OpenError("COM" + std::to_string(n) + " is not a port of this machine" +
                             (why.empty() ? "" : " (" + why + ")"));
    }
    std::string error;
    if (!m_link.OpenSerial(path, &error)) return OpenError(error);
    return EXIT_DONE;
}

}  // namespace hmc::cli

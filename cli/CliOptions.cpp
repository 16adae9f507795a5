/*
 * Turns argv into an SCliOptions: each argument is either an operand appended to args or an option
 * matched by name, and a value comes from "--name=value" or from the next argument. Options and
 * operands may be mixed in any order, and a repeated option keeps its last value. After the loop,
 * --port and --host are checked to be exclusive; when neither was given, they are filled from the
 * environment through the env callback. Any failure returns nullopt with the message in *error.
 */
#include "cli/CliOptions.h"

#include <cstdlib>

#include "protocol/FirmwareScramble.h"

namespace hmc::cli {

namespace {

// Reads seconds, which may be fractional: "1.5" gives 1500. Trailing text ("2s"), empty text,
// zero, negatives and NaN (which fails s > 0) are rejected. The top is one week, 604800 s.
bool ParseTimeout(const std::string& text, int* ms) {
    char* end = nullptr;
    const double s = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(s > 0) || s > 86400 * 7) return false;
    // Below a millisecond the wait would round to 0, which the commands take as "no limit".
    if (s < 0.001) return false;
    *ms = static_cast<int>(s * 1000);
    return true;
}

}  // namespace

std::optional<SCliOptions> ParseCliOptions(int argc, const char* const* argv,
                                           const char* (*env)(const char*), std::string* error) {
    SCliOptions o;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Operands are arguments not starting with '-', a lone "-", and everything after "--".
        if (endOfOptions || a.empty() || a[0] != '-' || a == "-") {
            o.args.push_back(a);
            continue;
        }
        if (a == "--") {
            endOfOptions = true;
            continue;
        }
        std::string value;
        bool hasValue = false;
        // Only long options are split at '=': "-p=COM3" stays whole and falls to "unknown option".
        if (a.rfind("--", 0) == 0) {
            if (const auto eq = a.find('='); eq != std::string::npos) {
                value = a.substr(eq + 1);
                a.erase(eq);
                hasValue = true;
            }
        }
        // Uses the inline value if there is one, or else consumes the next argument even when it
        // starts with '-', so "--port --json" sets the port to "--json".
        const auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= argc) {
                *error = "option " + a + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        // Flags take no value; one given as "--json=x" is dropped without an error.
        if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--trace" || a == "-v") {
            o.trace = true;
        } else if (a == "--yes" || a == "-y") {
            o.yes = true;
        } else if (a == "--port" || a == "-p") {
            if (!takeValue()) return std::nullopt;
            o.port = value;
        } else if (a == "--host" || a == "-H") {
            if (!takeValue()) return std::nullopt;
            o.host = value;
        } else if (a == "--timeout") {
            if (!takeValue()) return std::nullopt;
            if (!ParseTimeout(value, &o.timeoutMs)) {
                *error = "--timeout wants seconds from 0.001 to 604800, not '" + value + "'";
                return std::nullopt;
            }
        } else if (a == "--scramble-key") {
            if (!takeValue()) return std::nullopt;
            const std::optional<std::uint8_t> key = ParseScrambleKey(value);
            if (!key) {
                *error = "--scramble-key wants 0x00..0xFF or 0..255, not '" + value + "'";
                return std::nullopt;
            }
            o.scrambleKey = *key;
        } else if (a == "--interface" || a == "--bind") {
            if (!takeValue()) return std::nullopt;
            o.interface = value;
        } else {
            *error = "unknown option " + a;
            return std::nullopt;
        }
    }
    // The exclusivity check sees only the command line, before any environment value is read.
    if (!o.port.empty() && !o.host.empty()) {
        *error = "give either --port or --host, not both";
        return std::nullopt;
    }
    if (o.port.empty() && o.host.empty()) {
        // The environment is read only when neither option was given; PORT_ENV is preferred over
        // HOST_ENV, and empty values count as unset.
        if (const char* p = env(PORT_ENV); p && *p) {
            o.port = p;
            // Set for either variable, so true means the port or host came from the environment.
            o.portFromEnv = true;
        } else if (const char* h = env(HOST_ENV); h && *h) {
            o.host = h;
            o.portFromEnv = true;
        }
    }
    return o;
}

}  // namespace hmc::cli

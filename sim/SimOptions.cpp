/*
 * Turns the simulator's command line into a SimOptions value and builds its help text. Parse walks
 * argv once, left to right. For each word it takes the value from a --name=value form or from the
 * next word. It checks the value with small helpers: whole integers within a range, ports that may
 * be "auto", and comma lists of inputs or outputs. The first bad or unknown word ends parsing with
 * a message. Nothing is clamped or guessed.
 */
#include "sim/SimOptions.h"

#include <charconv>
#include <string_view>

#include "sim/ControlChannel.h"
#include "sim/HexText.h"

namespace hmc::sim {

namespace {

// Parses all of s as a decimal integer within lo..hi. from_chars accepts no '+', spaces or
// trailing text, so "12x", " 12" and "" fail. A number outside lo..hi fails even if it fits in
// long long. out can hold a partial or out-of-range value after false, so callers use it only
// after true.
bool ToInt(std::string_view s, long long lo, long long hi, long long& out) {
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && ptr == s.data() + s.size() && out >= lo && out <= hi;
}

// "1,2" or "none"; each item checked by itemOk.
template <typename F>
bool ToList(std::string_view s, std::vector<int>& out, F item) {
    // Cleared first, so a repeated option replaces the earlier list rather than adding to it. For
    // example, "--arc A --arc B" leaves only output 2.
    out.clear();
    // Both "none" and an empty value give an empty list.
    if (s == "none" || s.empty()) return true;
    while (!s.empty()) {
        // substr with npos takes the rest of the text, so the last item needs no comma. For
        // example, "1,3" yields items "1" and "3", giving {1, 3}. Duplicates are kept, so "1,1" is
        // a valid two-item list.
        auto comma = s.find(',');
        int v = item(s.substr(0, comma));
        // A rejected item fails the whole list. This includes an empty item such as the middle of
        // "1,,2", since neither item callback accepts empty text.
        if (v < 0) return false;
        out.push_back(v);
        s = comma == std::string_view::npos ? std::string_view{} : s.substr(comma + 1);
    }
    return true;
}

// Accepts inputs 1..NUM_INPUTS, that is 1..4. Returns -1 to mark a bad item for ToList.
int InputItem(std::string_view s) {
    long long v;
    return ToInt(s, 1, NUM_INPUTS, v) ? static_cast<int>(v) : -1;
}

// Accepts outputs by letter in either case or by number: A or 1 is output 1, B or 2 is output 2.
int OutputItem(std::string_view s) {
    if (s == "A" || s == "a" || s == "1") return 1;
    if (s == "B" || s == "b" || s == "2") return 2;
    return -1;
}

// Reads a port number or "auto" (stored as PORT_AUTO). zeroAllowed admits 0, which the TCP option
// uses to mean off; the UDP ports accept only 1..65535.
bool Port(std::string_view s, bool zeroAllowed, int& out) {
    if (s == "auto") {
        out = PORT_AUTO;
        return true;
    }
    long long v;
    if (!ToInt(s, zeroAllowed ? 0 : 1, 65535, v)) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

// Options are handled strictly in order. A later repeat of a single-valued option overwrites the
// earlier one, and each --fault adds a rule. --help does not stop later words from being checked.
// fail is the one error exit and copes with a null error pointer.
std::optional<SimOptions> SimOptionsParser::Parse(int argc, const char* const* argv,
                                                  std::string* error) {
    SimOptions o;
    auto fail = [&](std::string msg) -> std::optional<SimOptions> {
        if (error) *error = std::move(msg);
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        std::string joined;
        bool hasInline = false;
        // Only long options take the --name=value form. The name ends at the first '=', so
        // "--fault=01 04=silent" gives name "--fault" and value "01 04=silent". hasInline tells
        // next() not to consume another word.
        if (arg.starts_with("--")) {
            auto eq = arg.find('=');
            if (eq != std::string_view::npos && arg != "--fault") {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInline = true;
            }
        }
        // Supplies the value: the inline part if there was one, otherwise the next argv word,
        // moving i past it. Fails only when no word is left.
        auto next = [&]() -> bool {
            if (hasInline) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        // Messages name the option without any inline value, e.g. "--com needs a port number
        // 1..9999".
        auto need = [&](const char* what) { return fail(std::string(arg) + " needs " + what); };
        long long n = 0;

        if (arg == "-h" || arg == "--help") {
            o.help = true;
        } else if (arg == "-q" || arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--no-pty") {
            o.pty = false;
        } else if (arg == "--com") {
            if (!next() || !ToInt(value, 1, 9999, n)) return need("a port number 1..9999");
            o.comNumber = static_cast<int>(n);
        } else if (arg == "--port-dir") {
            if (!next() || value.empty()) return need("a folder");
            o.portDir = value;
        } else if (arg == "--force-alias") {
            o.forceAlias = true;
        } else if (arg == "--control") {
            o.control = true;
        } else if (arg == "--pace") {
            o.pace = true;
        } else if (arg == "--tcp-port") {
            // With zeroAllowed, "0" switches the TCP service off and "auto" stores PORT_AUTO.
            if (!next() || !Port(value, true, o.tcpPort)) return need("a port, 0 (off) or auto");
        } else if (arg == "--tcp-idle-ms") {
            if (!next() || !ToInt(value, 1, 86400000, n)) return need("milliseconds");
            o.tcpIdleMs = n;
        } else if (arg == "--tcp-bind") {
            if (!next() || value.empty()) return need("an IPv4 address");
            o.tcpBind = value;
        } else if (arg == "--udp-bind") {
            if (!next() || value.empty()) return need("an IPv4 address");
            o.udpBind = value;
        } else if (arg == "--search-port") {
            if (!next() || !Port(value, false, o.searchPort)) return need("a port or auto");
        } else if (arg == "--config-port") {
            if (!next() || !Port(value, false, o.configPort)) return need("a port or auto");
        } else if (arg == "--connected-inputs") {
            if (!next() || !ToList(value, o.connectedInputs, InputItem))
                return need("a list of inputs such as 1,2 (or none)");
        } else if (arg == "--connected-outputs") {
            if (!next() || !ToList(value, o.connectedOutputs, OutputItem))
                return need("a list of outputs such as A,B (or none)");
        } else if (arg == "--arc") {
            if (!next() || !ToList(value, o.arcOutputs, OutputItem))
                return need("a list of outputs such as A,B (or none)");
        } else if (arg == "--disabled-outputs") {
            if (!next() || !ToList(value, o.disabledOutputs, OutputItem))
                return need("a list of outputs such as A,B (or none)");
        } else if (arg == "--route") {
            std::vector<int> r;
            if (!next() || !ToList(value, r, InputItem) || r.size() != 2)
                return need("the inputs routed to A and B, such as 1,3");
            // ToList has already checked that each item is 1..4. The size check rejects one or
            // three inputs. For example, "1,3" routes input 1 to A and input 3 to B.
            o.route = std::make_pair(r[0], r[1]);
        } else if (arg == "--turnaround-ms") {
            if (!next()) return need("MIN or MIN-MAX");
            // Example: "3-7" gives lo 3 and hi 7. "5" has no dash, so substr(0, npos) is the whole
            // text and hi = lo = 5. The upper part's own minimum is lo, so "7-3" fails. A leading
            // '-' leaves MIN empty and fails too.
            auto dash = value.find('-');
            long long lo, hi;
            if (!ToInt(value.substr(0, dash), 0, 600000, lo)) return need("MIN or MIN-MAX");
            hi = lo;
            if (dash != std::string_view::npos && !ToInt(value.substr(dash + 1), lo, 600000, hi))
                return need("MIN or MIN-MAX with MIN <= MAX");
            o.model.turnaroundMinMs = lo;
            o.model.turnaroundMaxMs = hi;
        } else if (arg == "--restart-delay-ms") {
            if (!next() || !ToInt(value, 0, 600000, n)) return need("milliseconds");
            o.model.restartDelayMs = n;
        } else if (arg == "--firmware-out") {
            if (!next() || value.empty()) return need("a file");
            o.firmwareOut = value;
        } else if (arg == "--seed") {
            // 0..0xFFFFFFFF is exactly the uint32 range, so the cast keeps every accepted value.
            if (!next() || !ToInt(value, 0, 0xFFFFFFFFLL, n)) return need("a number");
            o.model.seed = static_cast<std::uint32_t>(n);
        } else if (arg == "--device-type") {
            if (!next() || !ToInt(value, 0, 255, n)) return need("a number 0..255");
            o.deviceType = static_cast<std::uint8_t>(n);
        } else if (arg == "--fw-version") {
            long long major, minor;
            if (!next()) return need("MAJOR.MINOR");
            // Splits at the first dot: "1.16" gives major 1 and minor 16. "1.2.3" fails because
            // "2.3" is not a whole number.
            auto dot = value.find('.');
            if (dot == std::string_view::npos || !ToInt(value.substr(0, dot), 0, 255, major) ||
                !ToInt(value.substr(dot + 1), 0, 255, minor))
                return need("MAJOR.MINOR such as 1.16");
            o.version = std::make_pair(static_cast<int>(major), static_cast<int>(minor));
        } else if (arg == "--mac") {
            if (!next()) return need("six hex bytes");
            auto b = HexText::Parse(value);
            // The text is stored, not the bytes. SimServer::Start parses it again and uses the
            // result without checking, so this six-byte check is what makes that use hold.
            if (!b || b->size() != 6) return need("six hex bytes such as 00:1A:2B:3C:4D:5E");
            o.mac = value;
        } else if (arg == "--ip") {
            if (!next() || value.empty()) return need("an IPv4 address");
            o.ip = value;
        } else if (arg == "--static-ip") {
            o.staticIp = true;
        } else if (arg == "--fault") {
            if (!next()) return need("CODE=KIND");
            // "--fault 01 04=silent" arrives as two words.
            if (value.find('=') == std::string_view::npos && i + 1 < argc) {
                // joined is declared at loop scope, so the string_view value, now pointing into
                // it, stays valid through FaultPlan::Parse and the error message below. Joining
                // happens only when the first word has no '='. A single word such as "0104=silent"
                // is used as it is.
                joined = std::string(value) + " " + argv[++i];
                value = joined;
            }
            std::string why;
            auto rule = FaultPlan::Parse(value, &why);
            if (!rule) return fail("--fault " + std::string(value) + ": " + why);
            o.faults.push_back(*rule);
        } else {
            // Any other word ends parsing, including a bare value with no option before it.
            return fail("unknown option " + std::string(arg) + " (see --help)");
        }
    }
    return o;
}

// Builds the help text around ControlChannel::Help(), so the control-channel commands appear under
// that heading without being listed here.
std::string SimOptionsParser::Usage(const std::string& program) {
    return "Usage: " + program + R"( [OPTION]...
Simulate a 4x2 HDMI matrix switch on a pseudo-terminal, TCP and UDP.

Serial (pseudo-terminal):
  --com N                 register the port as COM<N> in the alias folder (default 200)
  --port-dir DIR          alias folder (default $HMC_PORT_DIR, else
                          $XDG_RUNTIME_DIR/hdmi-matrix/ports, else /tmp/hdmi-matrix-<uid>/ports)
  --force-alias           replace a COM<N> link even if it points at another live device
  --pace                  send and receive at the line rate of 19200 baud 8N2
  --no-pty                no pseudo-terminal

Network:
  --tcp-port PORT         TCP command service (default 8000; 0 = off; auto = any free port)
  --tcp-bind ADDR         address of the TCP service (default 127.0.0.1)
  --tcp-idle-ms MS        with all 4 clients connected, a new one takes the slot of one
                          that sent nothing for MS (default 30000)
  --udp-bind ADDR         answer the switcher search and network configuration on ADDR
                          (off by default)
  --search-port PORT      UDP search port (default 30600; auto = any free port)
  --config-port PORT      UDP configuration port (default 30601; auto = any free port)

Initial state:
  --connected-inputs L    inputs with a source, e.g. 1,2 (default none)
  --connected-outputs L   outputs with a display, e.g. A,B (default none)
  --route IN_A,IN_B       inputs routed to outputs A and B (default 1,1)
  --arc L                 outputs with ARC on, e.g. A (default none)
  --disabled-outputs L    outputs switched off, e.g. B (default none)
  --device-type N         device type reported by 01 01 (default 1)
  --fw-version MAJ.MIN    version reported by 01 03 (default 1.16)
  --mac XX:XX:XX:XX:XX:XX MAC address (default 00:1A:2B:3C:4D:5E)
  --ip A.B.C.D            IPv4 address reported by the search (default: the TCP
                          service's address, else the UDP one, else 127.0.0.1)
  --static-ip             report a static address instead of DHCP

Timing:
  --turnaround-ms MIN[-MAX]  delay before each answer (default 0-5)
  --restart-delay-ms MS   silence after the last firmware block (default 4000)
  --seed N                seed of the turnaround choice (default 1)

Firmware:
  --firmware-out FILE     write the received firmware image (the blocks at the offsets the
                          switch wrote them) to FILE each time its last block is in

Faults (repeatable):
  --fault CODE=KIND[,after=N][,times=N]
      CODE: two hex bytes ("01 04", "0104") or "all"
      KIND: silent | late:MS | badsum | wrong[:P0=VV+P2=VV...] | stray[:HEX]
            | double[:HEX code and params of the extra frame] | hangup | ackf0 | ackb0
      after=N lets the first N matching answers through; times=N stops after N.
      Example: --fault "01 04=silent" --fault all=late:4000 --fault "20 01=ackb0,after=1,times=1"

Control channel:
  --control               read commands from standard input, one a line, while running; each
                          gets one answer line on standard output ("OK", "ERROR ..." or
                          "STATE ..."). End of input closes the channel, not the simulator.
)" + std::string(ControlChannel::Help()) +
           R"(
  -q, --quiet             do not log frames to standard error
  -h, --help              show this help and exit

When ready, one line goes to standard output:
  READY pty=<alias path> tcp=<port> search=<port> config=<port>
SIGINT or SIGTERM ends the simulator and removes the alias.
)";
}

}  // namespace hmc::sim

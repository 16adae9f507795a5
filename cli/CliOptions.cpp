#include "cli/CliOptions.h"

#include <cstdlib>
#include <map>

#include "protocol/FirmwareScramble.h"

namespace hmc::cli {

namespace {

bool ParseTimeout(const std::string& text, int* ms) {
    char* end = nullptr;
    const double s = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(s > 0) || s > 86400 * 7) return false;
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
        if (a.rfind("--", 0) == 0) {
            if (const auto eq = a.find('='); eq != std::string::npos) {
                value = a.substr(eq + 1);
                a.erase(eq);
                hasValue = true;
            }
        }
        const auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= argc) {
                *error = "option " + a + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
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
                *error = "--timeout wants seconds greater than 0, not '" + value + "'";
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
    if (!o.port.empty() && !o.host.empty()) {
        *error = "give either --port or --host, not both";
        return std::nullopt;
    }
    if (o.port.empty() && o.host.empty()) {
        if (const char* p = env(PORT_ENV); p && *p) {
            o.port = p;
            o.portFromEnv = true;
        } else if (const char* h = env(HOST_ENV); h && *h) {
            o.host = h;
            o.portFromEnv = true;
        }
    }
    return o;
}

std::string GeneralHelp() {
    return R"(Usage: hdmi-matrix [OPTION]... COMMAND [ARG]...
Control a 4x2 HDMI matrix switch over its serial port or TCP, from scripts or a terminal.

Commands:
  status                      inputs and outputs connected, routing, ARC, output enable,
                              beep, device type and firmware version
  route OUTPUT INPUT          route input 1..4 to output A or B
  arc OUTPUT on|off           audio return channel of output A or B
  output OUTPUT on|off        enable or disable output A or B
  beep on|off                 the switch's key beep
  reset                       routing, ARC and EDID back to their defaults
  factory-reset               the switch's factory reset (asks unless --yes)
  edid list                   the sixteen fixed EDID names (no switch needed)
  edid status                 the EDID each input presents
  edid set INPUT|all NAME     present a fixed EDID (a name from 'edid list', or its number)
  edid copy OUTPUT INPUT|all  copy the EDID of the display on an output
  edid upload INPUT|all FILE  present the EDID of a file (128 or 256 bytes)
  edid check FILE             check an EDID file as the upload does (no switch needed)
  firmware upgrade FILE       upgrade the switch's firmware from a .fw file
  search                      find switches on the network (UDP broadcast)
  netconfig MAC [NEW_MAC]     let a switch take its address by DHCP (and a new MAC)
  monitor                     print every frame the switch sends, decoded, with timestamps
  send C1 C2 [P0..P7]         send one raw frame (hex bytes; checksum added), print the reply

Options:
  -p, --port PORT    serial port: COM<n> (the controller's numbering: ttyS0 is COM1,
                     ttyUSB0 COM33, ttyACM0 COM65, aliases in the port folder), or a device
                     path such as /dev/ttyUSB0 or /dev/serial/by-id/...; default $HDMI_MATRIX_PORT
  -H, --host ADDR[:PORT]  the switch's TCP service (port 8000 unless given);
                     default $HDMI_MATRIX_HOST
      --json         print one JSON document (see 'hdmi-matrix --help json')
  -v, --trace        print every frame sent and received on standard error
  -y, --yes          do not ask before factory-reset
      --timeout S    how long monitor, search and netconfig wait (seconds)
      --bind ADDR    local IPv4 address for search and netconfig
      --scramble-key K  the constant firmware files are de-scrambled with
                     (0x00..0xFF or 0..255; default 0xC3, the switch's own)
  -h, --help         this help; 'hdmi-matrix COMMAND --help' for one command
      --version      print the version

Exit status: 0 done; 1 the switch refused or did not answer (the failed step is named);
2 bad usage or bad input (nothing was sent); 3 the port or host could not be opened.
)";
}

std::string CommandHelp(const std::string& command) {
    static const std::map<std::string, std::string> texts = {
        {"status", R"(Usage: hdmi-matrix status [--json]
Reads the device type, port counts and firmware version, which inputs have a source and which
outputs a display, the input routed to each output, ARC and enable state of each output, and
the beep setting. Each query is sent again after 3 s without an answer and fails 3 s later.
JSON: {"command":"status","ok":true,"link":...,"device":{"type":1,"type_name":"HDMI matrix",
"inputs":4,"outputs":2,"version":"1.16"},"inputs":[{"input":1,"connected":true},...],
"outputs":[{"output":"A","connected":true,"input":2,"arc":false,"enabled":true},...],
"beep":true}
)"},
        {"route", R"(Usage: hdmi-matrix route OUTPUT INPUT
Routes INPUT (1..4) to OUTPUT (A or B; 1 and 2 are taken as A and B). Waits up to 7 s for the
switch to confirm.
JSON: {"command":"route","ok":true,"output":"A","input":2}
)"},
        {"arc", R"(Usage: hdmi-matrix arc OUTPUT on|off
Switches the audio return channel of OUTPUT (A or B). Waits up to 7 s for the confirmation.
JSON: {"command":"arc","ok":true,"output":"A","arc":true}
)"},
        {"output", R"(Usage: hdmi-matrix output OUTPUT on|off
Enables or disables OUTPUT (A or B). Waits up to 7 s for the confirmation.
JSON: {"command":"output","ok":true,"output":"B","enabled":false}
)"},
        {"beep", R"(Usage: hdmi-matrix beep on|off
Switches the key beep of the switch and waits for its confirmation.
JSON: {"command":"beep","ok":true,"beep":true}
)"},
        {"reset", R"(Usage: hdmi-matrix reset
Routes input 1 to both outputs, switches both ARCs off and sets EDID_AUTO on all inputs, one
confirmed step after the other.
JSON: {"command":"reset","ok":true}
)"},
        {"factory-reset", R"(Usage: hdmi-matrix factory-reset [--yes]
Asks the switch for its factory reset, then continues as 'reset'. Asks for confirmation on a
terminal unless --yes is given; refuses without --yes when standard input is not a terminal.
JSON: {"command":"factory-reset","ok":true}
)"},
        {"edid", R"(Usage: hdmi-matrix edid list|status|set|copy|upload|check ...
  edid list                   the fixed EDID names and their numbers (no switch needed)
  edid status                 the EDID each input presents
  edid set INPUT|all NAME     NAME is a name from 'edid list' (case does not matter) or its
                              number 1..16
  edid copy OUTPUT INPUT|all  copy the EDID of the display on OUTPUT (A or B)
  edid upload INPUT|all FILE  upload an EDID file; it is checked first and nothing is sent when
                              it fails
  edid check FILE             128 or 256 bytes, the EDID header, a valid extension count and
                              block sums
JSON: {"command":"edid set","ok":true,"input":"all","edid":"EDID_AUTO"};
edid list: {"command":"edid list","ok":true,"edids":[{"number":1,"name":"..."},...]};
edid status: {"command":"edid status","ok":true,"inputs":[{"input":1,"edid":"..."},...]};
edid check: {"command":"edid check","ok":true,"file":...,"valid":true,"length":256}
)"},
        {"firmware", R"(Usage: hdmi-matrix firmware upgrade FILE [--scramble-key K]
Upgrades the switch's firmware from a .fw file (at most 100000 bytes). Shows a progress bar on
a terminal and one line per 10 % otherwise. Do not power off the switch while it runs.
The file is de-scrambled with the constant 0xC3; --scramble-key K (0x00..0xFF or 0..255) gives
another one, for a switch whose firmware files are made with it.
JSON: {"command":"firmware upgrade","ok":true,"bytes":N,"blocks":N,"restarted":true}
)"},
        {"monitor", R"(Usage: hdmi-matrix monitor [--timeout S] [--json]
Opens the port or connection and prints every frame received, with a timestamp, its bytes and
its name from the command catalogue, until interrupted (Ctrl-C) or --timeout seconds pass.
Sends nothing. With --json, one JSON object per line:
{"time":"12:00:00.123","dir":"in","hex":"A5 5B ...","name":"...","checksum_ok":true}
To see both directions of a command, run the command with --trace.
)"},
        {"send", R"(Usage: hdmi-matrix send C1 C2 [P0 .. P7]
Sends one frame with code bytes C1 C2 and parameters P0..P7 (hex, missing ones are 00); the
checksum is computed. Prints the first reply with the same code bytes (re-sent after 3 s,
fails 3 s later).
JSON: {"command":"send","ok":true,"sent":"A5 5B ...","reply":"A5 5B ...","name":"..."}
)"},
        {"search", R"(Usage: hdmi-matrix search [--bind ADDR] [--timeout S]
Broadcasts the switcher search on UDP port 30600 and lists every switch that answers within
--timeout seconds (default 2) with its IP address and MAC address; status 1 when none does.
--bind sends from the local address ADDR (the network of that address).
JSON: {"command":"search","ok":true,"switches":[{"ip":"...","mac":"..."}]}
)"},
        {"netconfig", R"(Usage: hdmi-matrix netconfig MAC [NEW_MAC] [--bind ADDR] [--timeout S]
Asks the switch with the MAC address MAC to take its IP address automatically (DHCP) and, when
NEW_MAC is given, that MAC address. The request is broadcast on UDP port 30601; the switch's
answer is awaited for 15 s, then a search shows where the switch is now. MAC addresses are
written 00:1A:2B:3C:4D:5E, 00-1A-2B-3C-4D-5E or 001A2B3C4D5E.
JSON: {"command":"netconfig","ok":true,"mac":"02:00:5E:00:00:01","dhcp":true,"ip":"..."|null}
)"},
        {"json", R"(Every --json document is one object with "command" (the subcommand) and "ok".
On failure: {"command":...,"ok":false,"exit":1,"error":"...","step":"..."}; the message also goes
to standard error. Field names and types only ever get added to, never changed.
)"},
    };
    std::string key = command;
    if (const auto sp = key.find(' '); sp != std::string::npos) key.erase(sp);
    const auto it = texts.find(key);
    return it == texts.end() ? std::string() : it->second;
}

}  // namespace hmc::cli

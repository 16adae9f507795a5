/*
 * Holds the table of subcommands and options, and everything derived from it here: the help texts,
 * the column-aligned general help, family lookups and the help of one command. Each SCliCommand
 * row pairs a name with its operand kinds, operand count limits, summary, help text and the CliApp
 * member that runs it; a row whose run is nullptr is a topic such as 'help' or 'json'. A two-word
 * name belongs to the family of its first word, found by CommandFamily, which HasSubcommands,
 * Subcommands and CommandHelp all rely on. Table order sets the order of the general help and of
 * Subcommands, and decides which row's help a family gets.
 */
#include "cli/CliCommands.h"

#include <algorithm>

#include "cli/CliApp.h"

namespace hmc::cli {

namespace {

// The help texts; the edid subcommands share one, as the firmware family would.
constexpr std::string_view HELP_STATUS = R"(Usage: hdmi-matrix status [--json]
Reads the device type, port counts and firmware version, which inputs have a source and which
outputs a display, the input routed to each output, ARC and enable state of each output, and
the beep setting. Each query is sent again after 3 s without an answer and fails 3 s later.
JSON: {"command":"status","ok":true,"link":...,"device":{"type":1,"type_name":"HDMI matrix",
"inputs":4,"outputs":2,"version":"1.16"},"inputs":[{"input":1,"connected":true},...],
"outputs":[{"output":"A","connected":true,"input":2,"arc":false,"enabled":true},...],
"beep":true}
)";
constexpr std::string_view HELP_ROUTE = R"(Usage: hdmi-matrix route OUTPUT INPUT
Routes INPUT (1..4) to OUTPUT (A or B; 1 and 2 are taken as A and B). Waits up to 7 s for the
switch to confirm.
JSON: {"command":"route","ok":true,"output":"A","input":2}
)";
constexpr std::string_view HELP_ARC = R"(Usage: hdmi-matrix arc OUTPUT on|off
Switches the audio return channel of OUTPUT (A or B). Waits up to 7 s for the confirmation.
JSON: {"command":"arc","ok":true,"output":"A","arc":true}
)";
constexpr std::string_view HELP_OUTPUT = R"(Usage: hdmi-matrix output OUTPUT on|off
Enables or disables OUTPUT (A or B). Waits up to 7 s for the confirmation.
JSON: {"command":"output","ok":true,"output":"B","enabled":false}
)";
constexpr std::string_view HELP_BEEP = R"(Usage: hdmi-matrix beep on|off
Switches the key beep of the switch and waits for its confirmation.
JSON: {"command":"beep","ok":true,"beep":true}
)";
constexpr std::string_view HELP_RESET = R"(Usage: hdmi-matrix reset
Routes input 1 to both outputs, switches both ARCs off and sets EDID_AUTO on all inputs, one
confirmed step after the other.
JSON: {"command":"reset","ok":true}
)";
constexpr std::string_view HELP_FACTORY_RESET = R"(Usage: hdmi-matrix factory-reset [--yes]
Asks the switch for its factory reset, then continues as 'reset'. Asks for confirmation on a
terminal unless --yes is given; refuses without --yes when standard input is not a terminal.
JSON: {"command":"factory-reset","ok":true}
)";
// Every edid row points at this one text, and CommandHelp returns the first non-empty help of a
// family in any case.
constexpr std::string_view HELP_EDID =
    R"(Usage: hdmi-matrix edid list|status|set|copy|upload|check ...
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
)";
constexpr std::string_view HELP_FIRMWARE =
    R"(Usage: hdmi-matrix firmware upgrade FILE [--scramble-key K]
Upgrades the switch's firmware from a .fw file (at most 100000 bytes). Shows a progress bar on
a terminal and one line per 10 % otherwise. Do not power off the switch while it runs.
The file is de-scrambled with the constant 0xC3; --scramble-key K (0x00..0xFF or 0..255) gives
another one, for a switch whose firmware files are made with it.
JSON: {"command":"firmware upgrade","ok":true,"bytes":N,"blocks":N,"restarted":true}
)";
constexpr std::string_view HELP_SEARCH = R"(Usage: hdmi-matrix search [--bind ADDR] [--timeout S]
Broadcasts the switcher search on UDP port 30600 and lists every switch that answers within
--timeout seconds (default 2) with its IP address and MAC address; status 1 when none does.
--bind sends from the local address ADDR (the network of that address).
JSON: {"command":"search","ok":true,"switches":[{"ip":"...","mac":"..."}]}
)";
constexpr std::string_view HELP_NETCONFIG =
    R"(Usage: hdmi-matrix netconfig MAC [NEW_MAC] [--bind ADDR] [--timeout S]
Asks the switch with the MAC address MAC to take its IP address automatically (DHCP) and, when
NEW_MAC is given, that MAC address. The request is broadcast on UDP port 30601; the switch's
answer is awaited for 15 s, then a search shows where the switch is now. MAC addresses are
written 00:1A:2B:3C:4D:5E, 00-1A-2B-3C-4D-5E or 001A2B3C4D5E.
JSON: {"command":"netconfig","ok":true,"mac":"02:00:5E:00:00:01","dhcp":true,"ip":"..."|null}
)";
constexpr std::string_view HELP_MONITOR = R"(Usage: hdmi-matrix monitor [--timeout S] [--json]
Opens the port or connection and prints every frame received, with a timestamp, its bytes and
its name from the command catalogue, until interrupted (Ctrl-C) or --timeout seconds pass.
Sends nothing. With --json, one JSON object per line:
{"time":"12:00:00.123","dir":"in","hex":"A5 5B ...","name":"...","checksum_ok":true}
To see both directions of a command, run the command with --trace.
)";
constexpr std::string_view HELP_SEND = R"(Usage: hdmi-matrix send C1 C2 [P0 .. P7]
Sends one frame with code bytes C1 C2 and parameters P0..P7 (hex, missing ones are 00); the
checksum is computed. Prints the first reply with the same code bytes (re-sent after 3 s,
fails 3 s later).
JSON: {"command":"send","ok":true,"sent":"A5 5B ...","reply":"A5 5B ...","name":"..."}
)";
// Reached only as the 'json' topic: its row runs nothing and is unlisted, so it appears in neither
// the command list nor the general help.
constexpr std::string_view HELP_JSON =
    R"(Every --json document is one object with "command" (the subcommand) and "ok".
On failure: {"command":...,"ok":false,"exit":1,"error":"...","step":"..."}; the message also goes
to standard error. Field names and types only ever get added to, never changed.
"ok" is true exactly when the exit status is 0. Text that is not UTF-8 (a file name, an
argument) has each such byte replaced by U+FFFD; the rest of the text is kept as it is.
)";

using O = Operand;

// Designated initializers must follow SCliCommand's declaration order, and listed defaults to
// true, so only the help and json rows set it. The operands vector gives one kind per position,
// and the last kind repeats: send's single Other covers all of its up to ten operands. The
// completion counts a row as a topic when it has no run but does have help, which matches json.
// The help row, whose help is empty, is treated as a family there instead.
const std::vector<SCliCommand> COMMANDS = {
    // --- status and settings ---
    {.name = "status",
     .synopsis = "",
     .operands = {},
     .minOperands = 0,
     .maxOperands = 0,
     .wants = "",
     .summary = "inputs and outputs connected, routing, ARC, output enable,\n"
                "beep, device type and firmware version",
     .help = HELP_STATUS,
     .run = &CliApp::Status},
    {.name = "route",
     .synopsis = "OUTPUT INPUT",
     .operands = {O::Output, O::Input},
     .minOperands = 2,
     .maxOperands = 2,
     .wants = "OUTPUT and INPUT",
     .summary = "route input 1..4 to output A or B",
     .help = HELP_ROUTE,
     .run = &CliApp::Route},
    {.name = "arc",
     .synopsis = "OUTPUT on|off",
     .operands = {O::Output, O::OnOff},
     .minOperands = 2,
     .maxOperands = 2,
     .wants = "OUTPUT and on|off",
     .summary = "audio return channel of output A or B",
     .help = HELP_ARC,
     .run = &CliApp::Arc},
    {.name = "output",
     .synopsis = "OUTPUT on|off",
     .operands = {O::Output, O::OnOff},
     .minOperands = 2,
     .maxOperands = 2,
     .wants = "OUTPUT and on|off",
     .summary = "enable or disable output A or B",
     .help = HELP_OUTPUT,
     .run = &CliApp::Output},
    {.name = "beep",
     .synopsis = "on|off",
     .operands = {O::OnOff},
     .minOperands = 1,
     .maxOperands = 1,
     .wants = "on or off",
     .summary = "the switch's key beep",
     .help = HELP_BEEP,
     .run = &CliApp::Beep},
    {.name = "reset",
     .synopsis = "",
     .operands = {},
     .minOperands = 0,
     .maxOperands = 0,
     .wants = "",
     .summary = "routing, ARC and EDID back to their defaults",
     .help = HELP_RESET,
     .run = &CliApp::Reset},
    {.name = "factory-reset",
     .synopsis = "",
     .operands = {},
     .minOperands = 0,
     .maxOperands = 0,
     .wants = "",
     .summary = "the switch's factory reset (asks unless --yes)",
     .help = HELP_FACTORY_RESET,
     .run = &CliApp::FactoryReset},
    // --- EDID ---
    {.name = "edid list",
     .synopsis = "",
     .operands = {},
     .minOperands = 0,
     .maxOperands = 0,
     .wants = "",
     .summary = "the sixteen fixed EDID names (no switch needed)",
     .help = HELP_EDID,
     .run = &CliApp::EdidList},
    {.name = "edid status",
     .synopsis = "",
     .operands = {},
     .minOperands = 0,
     .maxOperands = 0,
     .wants = "",
     .summary = "the EDID each input presents",
     .help = HELP_EDID,
     .run = &CliApp::EdidStatus},
    {.name = "edid set",
     .synopsis = "INPUT|all NAME",
     .operands = {O::InputOrAll, O::EdidName},
     .minOperands = 2,
     .maxOperands = 2,
     .wants = "INPUT|all and NAME",
     .summary = "present a fixed EDID (a name from 'edid list', or its number)",
     .help = HELP_EDID,
     .run = &CliApp::EdidSet},
    {.name = "edid copy",
     .synopsis = "OUTPUT INPUT|all",
     .operands = {O::Output, O::InputOrAll},
     .minOperands = 2,
     .maxOperands = 2,
     .wants = "OUTPUT and INPUT|all",
     .summary = "copy the EDID of the display on an output",
     .help = HELP_EDID,
     .run = &CliApp::EdidCopy},
    {.name = "edid upload",
     .synopsis = "INPUT|all FILE",
     .operands = {O::InputOrAll, O::EdidFile},
     .minOperands = 2,
     .maxOperands = 2,
     .wants = "INPUT|all and FILE",
     .summary = "present the EDID of a file (128 or 256 bytes)",
     .help = HELP_EDID,
     .run = &CliApp::EdidUpload},
    {.name = "edid check",
     .synopsis = "FILE",
     .operands = {O::EdidFile},
     .minOperands = 1,
     .maxOperands = 1,
     .wants = "FILE",
     .summary = "check an EDID file as the upload does (no switch needed)",
     .help = HELP_EDID,
     .run = &CliApp::EdidCheck},
    // --- firmware ---
    {.name = "firmware upgrade",
     .synopsis = "FILE",
     .operands = {O::FwFile},
     .minOperands = 1,
     .maxOperands = 1,
     .wants = "FILE",
     .summary = "upgrade the switch's firmware from a .fw file",
     .help = HELP_FIRMWARE,
     .run = &CliApp::Firmware},
    // --- network ---
    {.name = "search",
     .synopsis = "",
     .operands = {},
     .minOperands = 0,
     .maxOperands = 0,
     .wants = "",
     .summary = "find switches on the network (UDP broadcast)",
     .help = HELP_SEARCH,
     .run = &CliApp::Search},
    {.name = "netconfig",
     .synopsis = "MAC [NEW_MAC]",
     .operands = {O::Other, O::Other},
     .minOperands = 1,
     .maxOperands = 2,
     .wants = "the switch's MAC address (and a new one)",
     .summary = "let a switch take its address by DHCP (and a new MAC)",
     .help = HELP_NETCONFIG,
     .run = &CliApp::NetConfig},
    // --- monitor and send ---
    {.name = "monitor",
     .synopsis = "",
     .operands = {},
     .minOperands = 0,
     .maxOperands = 0,
     .wants = "",
     .summary = "print every frame the switch sends, decoded, with timestamps",
     .help = HELP_MONITOR,
     .run = &CliApp::Monitor},
    {.name = "send",
     .synopsis = "C1 C2 [P0..P7]",
     .operands = {O::Other},
     .minOperands = 2,
     .maxOperands = 10,
     .wants = "C1 C2 and at most eight parameter bytes",
     .summary = "send one raw frame (hex bytes; checksum added), print the reply",
     .help = HELP_SEND,
     .run = &CliApp::Send},
    // --- help and its topics ---
    {.name = "help",
     .synopsis = "[COMMAND]",
     .operands = {O::Topic},
     .minOperands = 0,
     .maxOperands = 1,
     .wants = "",
     .summary = "",
     .help = "",
     .run = nullptr,
     .listed = false},
    {.name = "json",
     .synopsis = "",
     .operands = {},
     .minOperands = 0,
     .maxOperands = 0,
     .wants = "",
     .summary = "",
     .help = HELP_JSON,
     .run = nullptr,
     .listed = false},
};

// These are the options in the order the general help lists them. Only --port completes serial
// ports. --interface is accepted for --bind but is not shown in the help. An empty value means the
// option takes no argument, which the completion relies on when it skips option values.
const std::vector<SCliOption> OPTIONS = {
    {.shortName = "-p",
     .longName = "--port",
     .value = "PORT",
     .help = "serial port: COM<n> (the controller's numbering: ttyS0 is COM1,\n"
             "ttyUSB0 COM33, ttyACM0 COM65, aliases in the port folder), or a device\n"
             "path such as /dev/ttyUSB0 or /dev/serial/by-id/...; default $HDMI_MATRIX_PORT",
     .completesPorts = true},
    {.shortName = "-H",
     .longName = "--host",
     .value = "ADDR[:PORT]",
     .help = "the switch's TCP service (port 8000 unless given);\n"
             "default $HDMI_MATRIX_HOST"},
    {.longName = "--json", .help = "print one JSON document (see 'hdmi-matrix --help json')"},
    {.shortName = "-v",
     .longName = "--trace",
     .help = "print every frame sent and received on standard error"},
    {.shortName = "-y", .longName = "--yes", .help = "do not ask before factory-reset"},
    {.longName = "--timeout",
     .value = "S",
     .help = "how long monitor, search and netconfig wait (seconds)"},
    {.longName = "--bind",
     .value = "ADDR",
     .help = "local IPv4 address for search and netconfig",
     .aliases = {"--interface"}},
    {.longName = "--scramble-key",
     .value = "K",
     .help = "the constant firmware files are de-scrambled with\n"
             "(0x00..0xFF or 0..255; default 0xC3, the switch's own)"},
    {.shortName = "-h",
     .longName = "--help",
     .help = "this help; 'hdmi-matrix COMMAND --help' for one command"},
    {.longName = "--version", .help = "print the version"},
};

// "  edid set INPUT|all NAME" is 25 characters, so its summary starts after 5 blanks; "  firmware
// upgrade FILE" is 23 characters and gets 7.
constexpr std::size_t COMMAND_COLUMN = 30;  // where a command's summary starts
// "  -p, --port PORT" is 17 characters, so its help starts after 4 blanks.
constexpr std::size_t OPTION_COLUMN = 21;   // where an option's help starts

// text in a column: the first line after `head` (padded to the column, at least two blanks),
// each further line indented to the column.
std::string Column(const std::string& head, std::string_view text, std::size_t column) {
    std::string out = head;
    // The head is padded to the column only when at least two blanks fit. For example, "  route
    // OUTPUT INPUT" (20 characters) gets 10 blanks. "      --scramble-key K" (22 characters,
    // against column 21) gets just two and runs past the column.
    out.append(head.size() + 2 <= column ? column - head.size() : 2, ' ');
    for (char c : text) {
        out += c;
        // Each line break in the text is followed by column blanks, so a two-line summary
        // continues under the first line's text. The final newline is added after the loop.
        if (c == '\n') out.append(column, ' ');
    }
    return out + '\n';
}

}  // namespace

// The spans view the static vectors in place, which is how BashCompletion reads the rows and
// options without copying them.
std::span<const SCliCommand> CliCommands() { return COMMANDS; }
std::span<const SCliOption> CliOptions() { return OPTIONS; }

// find returns npos for a one-word name, and substr(0, npos) keeps the whole string, so "status"
// is its own family while "edid set" gives "edid".
std::string_view CommandFamily(std::string_view name) { return name.substr(0, name.find(' ')); }

// Whole names are compared, so a bare "edid" or "firmware" finds no row, since those families have
// only two-word rows. The returned pointer points into the static table.
const SCliCommand* FindCliCommand(std::string_view name) {
    for (const auto& c : COMMANDS)
        if (c.name == name) return &c;
    return nullptr;
}

// A row belongs to the family when its first word matches, and a longer name means it has a second
// word. "status" fails the length test, while "edid set" passes for "edid".
bool HasSubcommands(std::string_view family) {
    return std::any_of(COMMANDS.begin(), COMMANDS.end(), [&](const SCliCommand& c) {
        return CommandFamily(c.name) == family && c.name.size() > family.size();
    });
}

// substr(family.size() + 1) skips the family word and the blank after it, so "edid set" yields
// "set". The views point into the table's string literals.
std::vector<std::string_view> Subcommands(std::string_view family) {
    std::vector<std::string_view> words;
    for (const auto& c : COMMANDS)
        if (CommandFamily(c.name) == family && c.name.size() > family.size())
            words.push_back(c.name.substr(family.size() + 1));
    return words;
}

// Only rows with listed set are shown, so help and json stay out. Each head is two blanks, the
// name and its synopsis, with the summary placed at column 30.
std::string GeneralHelp() {
    std::string out =
        "Usage: hdmi-matrix [OPTION]... COMMAND [ARG]...\n"
        "Control a 4x2 HDMI matrix switch over its serial port or TCP, from scripts or a "
        "terminal.\n\nCommands:\n";
    for (const auto& c : COMMANDS) {
        if (!c.listed) continue;
        std::string head = "  " + std::string(c.name);
        if (!c.synopsis.empty()) head += " " + std::string(c.synopsis);
        out += Column(head, c.summary, COMMAND_COLUMN);
    }
    out += "\nOptions:\n";
    for (const auto& o : OPTIONS) {
        // Options without a short name get six blanks, the width of "  -p, ", so every long name
        // starts in the same column.
        std::string head = o.shortName.empty() ? "      " : "  " + std::string(o.shortName) + ", ";
        head += o.longName;
        if (!o.value.empty()) head += " " + std::string(o.value);
        out += Column(head, o.help, OPTION_COLUMN);
    }
    out +=
        "\nExit status: 0 done; 1 the switch refused or did not answer (the failed step is "
        "named);\n2 bad usage or bad input (nothing was sent); 3 the port or host could not be "
        "opened.\n";
    return out;
}

// Matching is on the family only, so "edid set", "edid" and "status extra" all find their family's
// text, and the first row in table order with non-empty help wins. The help row's help is empty
// and no other row shares its family, so "help" and unknown words give an empty string.
std::string CommandHelp(const std::string& command) {
    const std::string_view family = CommandFamily(command);
    for (const auto& c : COMMANDS)
        if (CommandFamily(c.name) == family && !c.help.empty()) return std::string(c.help);
    return {};
}

}  // namespace hmc::cli

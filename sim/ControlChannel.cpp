/*
 * Executes the simulator's text control commands against the model and returns one answer line:
 * OK, ERROR with a usage form or reason, the STATE line, or nothing for blank and comment lines.
 * Execute escapes the raw line, splits it into words with Words, checks each argument with Input,
 * Output or OnOff, and calls the model only after the checks pass, so a rejected line leaves the
 * state as it was. Help supplies both the help text and the command list of the help answer.
 */
#include "sim/ControlChannel.h"

#include <charconv>
#include <vector>

#include "sim/FaultPlan.h"

namespace hmc::sim {

namespace {

std::vector<std::string_view> Words(std::string_view s) {
    std::vector<std::string_view> v;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        if (j > i) v.push_back(s.substr(i, j - i));
        i = j;
    }
    return v;
}

// Parses the whole string; anything that is not a whole number from 1 to NUM_INPUTS gives -1, for
// example "0", "-2" or "2x".
int Input(std::string_view s) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() && v >= 1 && v <= NUM_INPUTS ? v : -1;
}

int Output(std::string_view s) {
    // Outputs are numbered 1 (A) and 2 (B); either letter case or the digit is accepted.
    if (s == "A" || s == "a" || s == "1") return 1;
    if (s == "B" || s == "b" || s == "2") return 2;
    return -1;
}

// "on"/"off" and their synonyms; -1 for anything else.
int OnOff(std::string_view s) {
    if (s == "on" || s == "plug" || s == "1") return 1;
    if (s == "off" || s == "unplug" || s == "0") return 0;
    return -1;
}

const char* PhaseName(FirmwarePhase p) {
    switch (p) {
        case FirmwarePhase::Idle:
            return "idle";
        case FirmwarePhase::Accepted:
            return "accepted";
        case FirmwarePhase::UpgradeMode:
            return "upgrade-mode";
        case FirmwarePhase::Transfer:
            return "transfer";
        case FirmwarePhase::Restarting:
            return "restarting";
    }
    // Reached only for a value outside the named phases.
    return "?";
}

std::string Hex2(std::uint8_t b) {
    static const char* d = "0123456789ABCDEF";
    // High nibble first, in upper case: 0x1B gives "1B".
    return {d[b >> 4], d[b & 15]};
}

}  // namespace

const char* ControlChannel::Help() {
    return "  source N on|off        plug or unplug the source on input N (1-4)\n"
           "  display A|B on|off     plug or unplug the display on output A or B\n"
           "  route A|B N            route input N to output A or B, as from the front panel\n"
           "  arc A|B on|off         switch ARC of an output\n"
           "  output A|B on|off      switch an output on or off\n"
           "  beep on|off            switch the key beep\n"
           "  fault RULE             misbehave from now on (RULE as for --fault)\n"
           "  faults clear           behave again\n"
           "  state                  print the state on one line\n"
           "  help                   list these commands\n";
}

std::string ControlChannel::StateLine() const {
    const DeviceState& s = m_model.State();
    // The answer has a fixed form a reader can split on blanks and commas, e.g. with four inputs
    // "STATE sources=1,0,0,0 displays=1,0 route=1,2 arc=off,off outputs=on,on beep=on
    // edid=00,00,00,00 firmware=idle faults=0".
    std::string l = "STATE sources=";
    for (int i = 0; i < NUM_INPUTS; ++i)
        l += std::string(i ? "," : "") +
             (s.sourceConnected[static_cast<std::size_t>(i)] ? "1" : "0");
    l += std::string(" displays=") + (s.displayConnected[0] ? "1" : "0") + "," +
         (s.displayConnected[1] ? "1" : "0");
    l += " route=" + std::to_string(s.route[0]) + "," + std::to_string(s.route[1]);
    l += std::string(" arc=") + (s.arcOn[0] ? "on" : "off") + "," + (s.arcOn[1] ? "on" : "off");
    l += std::string(" outputs=") + (s.outputEnabled[0] ? "on" : "off") + "," +
         (s.outputEnabled[1] ? "on" : "off");
    l += std::string(" beep=") + (s.beepOn ? "on" : "off");
    l += " edid=";
    for (int i = 0; i < NUM_INPUTS; ++i)
        l += (i ? "," : "") + Hex2(s.edidStatus[static_cast<std::size_t>(i)]);
    l += std::string(" firmware=") + PhaseName(s.firmwarePhase);
    l += " faults=" + std::to_string(m_model.Faults().Rules().size());
    return l;
}

std::string ControlChannel::Execute(std::string_view raw, std::int64_t) {
    // Answers quote the line back ("unknown command X"): control characters in it are written
    // as \xNN, so whatever comes in cannot steer the terminal that reads the answers.
    std::string printable;
    // Tab is kept because it separates words. Any other control byte, e.g. ESC, becomes the four
    // characters \x1B, and parsing then works on this escaped text.
    for (const char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            static constexpr char DIGITS[] = "0123456789ABCDEF";
            printable += "\\x";
            printable += DIGITS[c >> 4];
            printable += DIGITS[c & 0x0F];
        } else {
            printable += ch;
        }
    }
    const std::string_view line = printable;
    const auto w = Words(line);
    // An empty or blank line, or one whose first word begins with #, gets an empty answer instead
    // of an error.
    if (w.empty() || w[0].front() == '#') return {};
    const std::string_view cmd = w[0];
    auto usage = [&](const char* form) { return std::string("ERROR usage: ") + form; };

    if (cmd == "help") {
        std::string h = "OK commands:";
        // The list is the first word of each Help line, so a line added to Help also appears here:
        // "OK commands: source display route ... help".
        std::string_view all = Help();
        while (!all.empty()) {
            auto nl = all.find('\n');
            auto words = Words(all.substr(0, nl));
            if (!words.empty()) h += " " + std::string(words[0]);
            all = nl == std::string_view::npos ? std::string_view{} : all.substr(nl + 1);
        }
        return h;
    }
    // Each command checks its word count and every argument before touching the model; any
    // mismatch returns the usage form and changes nothing.
    if (cmd == "state") return w.size() == 1 ? StateLine() : usage("state");
    if (cmd == "source") {
        if (w.size() != 3 || Input(w[1]) < 0 || OnOff(w[2]) < 0) return usage("source N on|off");
        // Input and OnOff are parsed a second time here; the check above already passed, so both
        // values are in range.
        m_model.ConnectSource(Input(w[1]), OnOff(w[2]) == 1);
        return "OK";
    }
    if (cmd == "display") {
        if (w.size() != 3 || Output(w[1]) < 0 || OnOff(w[2]) < 0)
            return usage("display A|B on|off");
        m_model.ConnectDisplay(Output(w[1]), OnOff(w[2]) == 1);
        return "OK";
    }
    if (cmd == "route") {
        if (w.size() != 3 || Output(w[1]) < 0 || Input(w[2]) < 0) return usage("route A|B N");
        m_model.SetRoute(Output(w[1]), Input(w[2]));
        return "OK";
    }
    if (cmd == "arc") {
        if (w.size() != 3 || Output(w[1]) < 0 || OnOff(w[2]) < 0) return usage("arc A|B on|off");
        m_model.SetArc(Output(w[1]), OnOff(w[2]) == 1);
        return "OK";
    }
    if (cmd == "output") {
        if (w.size() != 3 || Output(w[1]) < 0 || OnOff(w[2]) < 0) return usage("output A|B on|off");
        m_model.SetOutputEnabled(Output(w[1]), OnOff(w[2]) == 1);
        return "OK";
    }
    if (cmd == "beep") {
        if (w.size() != 2 || OnOff(w[1]) < 0) return usage("beep on|off");
        m_model.SetBeep(OnOff(w[1]) == 1);
        return "OK";
    }
    if (cmd == "faults") {
        if (w.size() != 2 || w[1] != "clear") return usage("faults clear");
        m_model.Faults().Clear();
        return "OK";
    }
    if (cmd == "fault") {
        // The rule may hold a space ("01 04=silent"): everything after the command word.
        auto at = line.find(cmd) + cmd.size();
        std::string_view rule = line.substr(at);
        while (!rule.empty() && (rule.front() == ' ' || rule.front() == '\t'))
            rule.remove_prefix(1);
        while (!rule.empty() && (rule.back() == ' ' || rule.back() == '\t')) rule.remove_suffix(1);
        if (rule.empty()) return usage("fault RULE");
        std::string error;
        // A rule that FaultPlan::Parse rejects is quoted back with its error, and no rule is
        // added.
        auto r = FaultPlan::Parse(rule, &error);
        if (!r) return "ERROR fault " + std::string(rule) + ": " + error;
        m_model.Faults().Add(*r);
        return "OK";
    }
    // The unknown word is quoted from the escaped line, so it holds no control bytes.
    return "ERROR unknown command " + std::string(cmd) + " (try help)";
}

}  // namespace hmc::sim

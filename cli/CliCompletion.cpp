// The bash completion of hdmi-matrix, written from the command table: the option words, the
// options that take a value, the subcommands and what each operand position offers.

#include <algorithm>
#include <string>
#include <vector>

#include "cli/CliCommands.h"

namespace hmc::cli {

namespace {

constexpr const char* HEAD = R"(# bash completion for hdmi-matrix
# Made from the tool's command table (hdmi-matrix-completion); do not edit by hand.
# Source it (". packaging/completions/hdmi-matrix"); the package installs it as
# /usr/share/bash-completion/completions/hdmi-matrix.

_hdmi_matrix_ports() {
    local dir="${HMC_PORT_DIR:-${XDG_RUNTIME_DIR:+$XDG_RUNTIME_DIR/hdmi-matrix/ports}}"
    [[ -z $dir ]] && dir="/tmp/hdmi-matrix-$(id -u)/ports"
    local p
    for p in "$dir"/COM*; do [[ -e $p ]] && printf '%s\n' "${p##*/}"; done
    for p in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA* /dev/serial/by-id/*; do
        [[ -e $p ]] && printf '%s\n' "$p"
    done
}

_hdmi_matrix() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -n : || return
    else
        cur="${COMP_WORDS[COMP_CWORD]}"; prev="${COMP_WORDS[COMP_CWORD-1]}"
        words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD
    fi

)";

constexpr const char* TAIL = R"(    esac
}
complete -F _hdmi_matrix hdmi-matrix
)";

std::string Join(const std::vector<std::string>& v, const char* sep) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : sep) + s;
    return out;
}

// The bash that fills COMPREPLY for one operand; empty when nothing is offered.
std::string Offer(Operand kind) {
    const auto words = [](const char* w) {
        return std::string("COMPREPLY=($(compgen -W \"") + w + "\" -- \"$cur\"))";
    };
    const auto files = [](const char* pattern) {
        return std::string("COMPREPLY=($(compgen -f -X '!*.@(") + pattern +
               ")' -- \"$cur\") $(compgen -d -- \"$cur\"))";
    };
    switch (kind) {
        case Operand::Output:
            return words("A B");
        case Operand::Input:
            return words("1 2 3 4");
        case Operand::InputOrAll:
            return words("1 2 3 4 all");
        case Operand::OnOff:
            return words("on off");
        case Operand::EdidFile:
            return files("bin|BIN");
        case Operand::FwFile:
            return files("fw|FW");
        case Operand::Topic:
            return words("$cmds $topics");
        case Operand::EdidName:
            // The names contain blanks: one per line, blanks escaped.
            return "local IFS=$'\\n'\n"
                   "                    COMPREPLY=($(compgen -W \"$(hdmi-matrix edid list "
                   "2>/dev/null | sed 's/^ *[0-9]*  //')\" -- \"$cur\"))\n"
                   "                    COMPREPLY=(\"${COMPREPLY[@]// /\\\\ }\")";
        case Operand::Other:
            break;
    }
    return {};
}

Operand OperandAt(const SCliCommand& c, std::size_t k) {
    if (c.operands.empty()) return Operand::Other;
    return k < c.operands.size() ? c.operands[k] : c.operands.back();
}

}  // namespace

std::string BashCompletion() {
    std::string out = HEAD;

    std::vector<std::string> valued, shown, portOptions;
    for (const auto& o : CliOptions()) {
        shown.emplace_back(o.longName);
        if (o.value.empty()) continue;
        std::vector<std::string> names;
        if (!o.shortName.empty()) names.emplace_back(o.shortName);
        names.emplace_back(o.longName);
        for (auto a : o.aliases) names.emplace_back(a);
        for (auto& n : names) (o.completesPorts ? portOptions : valued).push_back(n);
    }
    std::vector<std::string> allValued = portOptions;
    allValued.insert(allValued.end(), valued.begin(), valued.end());

    out += "    case $prev in\n";
    if (!portOptions.empty())
        out += "        " + Join(portOptions, "|") +
               ") COMPREPLY=($(compgen -W \"$(_hdmi_matrix_ports)\" -- \"$cur\")); return ;;\n";
    if (!valued.empty()) out += "        " + Join(valued, "|") + ") return ;;\n";
    out += "    esac\n";
    out += "    if [[ $cur == -* ]]; then\n";
    out += "        COMPREPLY=($(compgen -W \"" + Join(shown, " ") + "\" -- \"$cur\"))\n";
    out += "        return\n    fi\n\n";
    out += "    # The operands typed so far, options and their values left out.\n";
    out += "    local ops=() i\n";
    out += "    for ((i = 1; i < cword; i++)); do\n";
    out += "        case ${words[i]} in\n";
    out += "            " + Join(allValued, "|") + ") ((i++)) ;;\n";
    out += "            -*) ;;\n";
    out += "            *) ops+=(\"${words[i]}\") ;;\n";
    out += "        esac\n    done\n\n";

    // Families in table order; help topics are the rows that run nothing.
    std::vector<std::string> families, topics;
    for (const auto& c : CliCommands()) {
        const std::string family(CommandFamily(c.name));
        if (!c.run && c.help.size() > 0) {
            topics.push_back(family);
            continue;
        }
        bool seen = false;
        for (const auto& f : families) seen = seen || f == family;
        if (!seen) families.push_back(family);
    }
    out += "    local cmds=\"" + Join(families, " ") + "\"\n";
    out += "    local topics=\"" + Join(topics, " ") + "\"\n";
    out += "    case \"${ops[0]}:${#ops[@]}\" in\n";
    out += "        :0) COMPREPLY=($(compgen -W \"$cmds\" -- \"$cur\")) ;;\n";

    for (const auto& family : families) {
        if (HasSubcommands(family)) {
            std::vector<std::string> subs;
            std::size_t most = 0;
            for (auto w : Subcommands(family)) {
                subs.emplace_back(w);
                const SCliCommand* c = FindCliCommand(family + " " + std::string(w));
                most = std::max(most, c->maxOperands);
            }
            out += "        " + family + ":1) COMPREPLY=($(compgen -W \"" + Join(subs, " ") +
                   "\" -- \"$cur\")) ;;\n";
            for (std::size_t k = 0; k < most; ++k) {
                std::string cases;
                for (const auto& w : subs) {
                    const SCliCommand* c = FindCliCommand(family + " " + w);
                    if (k >= c->maxOperands) continue;
                    const std::string offer = Offer(OperandAt(*c, k));
                    if (offer.empty()) continue;
                    cases += "                " + w + ") " + offer + " ;;\n";
                }
                if (cases.empty()) continue;
                out += "        " + family + ":" + std::to_string(k + 2) + ")\n";
                out += "            case ${ops[1]} in\n" + cases + "            esac ;;\n";
            }
            continue;
        }
        const SCliCommand* c = FindCliCommand(family);
        for (std::size_t k = 0; k < c->maxOperands; ++k) {
            const std::string offer = Offer(OperandAt(*c, k));
            if (!offer.empty())
                out += "        " + family + ":" + std::to_string(k + 1) + ") " + offer + " ;;\n";
        }
    }
    return out + TAIL;
}

}  // namespace hmc::cli

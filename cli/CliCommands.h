#pragma once
// The one table of hdmi-matrix's subcommands and options. The parser, the help texts, the check
// of the manual page and the bash completion all read it; a subcommand is added here and
// nowhere else.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hmc::cli {

class CliApp;

// What an operand is, so that the completion can offer its values.
enum class Operand {
    Output,      // A or B
    Input,       // 1..4
    InputOrAll,  // 1..4 or all
    OnOff,       // on or off
    EdidName,    // a name from 'edid list', or its number
    EdidFile,    // an EDID file (.bin)
    FwFile,      // a firmware file (.fw)
    Topic,       // a subcommand or a help topic
    Other,       // anything (hex bytes, MAC addresses): nothing is offered
};

struct SCliCommand {
    // "status", "edid set": the first word is the family, a second word a subcommand of it.
    std::string_view name;
    // The operands as the help and the manual page write them: "OUTPUT INPUT|all".
    std::string_view synopsis;
    std::vector<Operand> operands;  // one per operand position, the last one repeats
    std::size_t minOperands;
    std::size_t maxOperands;
    // Completes "NAME wants ..." when the operand count is wrong; empty: "NAME takes no
    // operands".
    std::string_view wants;
    // The line of the general help; a line break continues it in the description column.
    std::string_view summary;
    // The text of 'hdmi-matrix COMMAND --help' (shared by a family).
    std::string_view help;
    int (CliApp::*run)();  // nullptr: a help topic, not a command
    bool listed = true;    // shown in the general help and the manual page
};

struct SCliOption {
    std::string_view shortName = {};  // "-p" or empty
    std::string_view longName = {};   // "--port"
    std::string_view value = {};      // "PORT" or empty when the option takes no value
    std::string_view help = {};       // a line break continues it in the description column
    std::vector<std::string_view> aliases = {};  // other spellings that the parser takes
    bool completesPorts = false;                 // its value is a serial port
};

std::span<const SCliCommand> CliCommands();
std::span<const SCliOption> CliOptions();

// The first word of a command name.
std::string_view CommandFamily(std::string_view name);
// The row named exactly `name`; nullptr when there is none.
const SCliCommand* FindCliCommand(std::string_view name);
// Whether a family has subcommands ("edid", "firmware").
bool HasSubcommands(std::string_view family);
// The subcommand words of a family, in table order.
std::vector<std::string_view> Subcommands(std::string_view family);

// The general help, and the help of one subcommand or topic ("edid set", "status", "json");
// empty when unknown.
std::string GeneralHelp();
std::string CommandHelp(const std::string& command);

// A bash completion script for hdmi-matrix made from the table.
std::string BashCompletion();

}  // namespace hmc::cli

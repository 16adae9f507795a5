// The command table against what reads it: the parser's operand counts, the options parser, the
// general help and the manual page's list of commands.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "InProcessRun.h"
#include "cli/CliApp.h"
#include "cli/CliCommands.h"

namespace hmc::cli {
namespace {

// Splits a multiword command name, for example "edid set" into "edid" and "set", so it can be
// passed as separate arguments.
std::vector<std::string> Words(std::string_view name) {
    std::vector<std::string> w;
    std::istringstream in{std::string(name)};
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

TEST(CliTable, EveryCommandRefusesAWrongOperandCountWithItsOwnText) {
    for (const auto& c : CliCommands()) {
        // Entries without a run function are skipped, because they have no operand rule to test.
        if (!c.run) continue;
        const std::string want =
            std::string(c.name) + (c.wants.empty() ? std::string(" takes no operands")
                                                   : " wants " + std::string(c.wants));
        // Tests one operand too many, and one too few when the minimum is above zero. For
        // minOperands 1 and maxOperands 2, runs with 3 and 0 operands.
        std::vector<std::size_t> counts = {c.maxOperands + 1};
        if (c.minOperands > 0) counts.push_back(c.minOperands - 1);
        for (std::size_t n : counts) {
            auto args = Words(c.name);
            args.insert(args.end(), n, "x");
            // --json checks that even a usage error still produces a document naming the command.
            args.push_back("--json");
            const SRun r = RunApp(args);
            EXPECT_EQ(r.status, EXIT_USAGE) << c.name << " with " << n;
            EXPECT_NE(r.err.find("hdmi-matrix: " + want + "\n"), std::string::npos)
                << c.name << " with " << n << ": " << r.err;
            EXPECT_NE(r.out.find("\"command\":\"" + std::string(c.name) + "\""), std::string::npos)
                << r.out;
        }
    }
}

TEST(CliTable, FamiliesNameTheirSubcommandsAndUnknownNamesAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    for (const Case& c : {
             Case{{"edid"}, "edid wants list, status, set, copy, upload or check"},
             Case{{"edid", "frob"}, "unknown edid command 'frob'"},
             Case{{"firmware"}, "firmware wants 'upgrade FILE'"},
             Case{{"firmware", "frob"}, "firmware wants 'upgrade FILE'"},
             Case{{"frob"}, "unknown command 'frob'"},
             Case{{"json"}, "unknown command 'json'"},  // a help topic, not a command
         }) {
        const SRun r = RunApp(c.args);
        EXPECT_EQ(r.status, EXIT_USAGE) << c.args[0];
        EXPECT_NE(r.err.find("hdmi-matrix: " + c.err + "\n"), std::string::npos) << r.err;
    }
}

TEST(CliTable, EveryCommandHasHelpAndALineInTheGeneralHelp) {
    const std::string general = GeneralHelp();
    for (const auto& c : CliCommands()) {
        if (!c.listed) continue;
        // A general help line is two spaces, the name, the synopsis if any, then two spaces before
        // the description.
        std::string line = "  " + std::string(c.name);
        if (!c.synopsis.empty()) line += " " + std::string(c.synopsis);
        EXPECT_NE(general.find(line + "  "), std::string::npos) << c.name;
        EXPECT_FALSE(CommandHelp(std::string(c.name)).empty()) << c.name;
        // --help on the command's family must exit with EXIT_DONE and print exactly the table's
        // help text.
        const SRun r = RunApp({std::string(CommandFamily(c.name)), "--help"});
        EXPECT_EQ(r.status, EXIT_DONE);
        EXPECT_EQ(r.out, c.help);
    }
    // Every option's long name must appear somewhere in the general help.
    for (const auto& o : CliOptions()) EXPECT_NE(general.find(o.longName), std::string::npos);
}

TEST(CliTable, TheParserTakesEveryOptionOfTheTable) {
    for (const auto& o : CliOptions()) {
        // Each alias, the long name and the short name if present are tried in turn. Options that
        // take a value get "1", and "status" must remain as the only argument.
        std::vector<std::string_view> names = o.aliases;
        names.push_back(o.longName);
        if (!o.shortName.empty()) names.push_back(o.shortName);
        for (auto n : names) {
            std::vector<const char*> argv = {"hdmi-matrix", n.data()};
            if (!o.value.empty()) argv.push_back("1");
            argv.push_back("status");
            std::string error;
            // The environment lookup always returns null, so only argv affects the result.
            const auto parsed = ParseCliOptions(
                static_cast<int>(argv.size()), argv.data(),
                [](const char*) -> const char* { return nullptr; }, &error);
            EXPECT_TRUE(parsed) << n << ": " << error;
            if (parsed) {
                EXPECT_EQ(parsed->args, std::vector<std::string>{"status"}) << n;
            }
        }
    }
}

// The items of the manual page's COMMANDS section as plain text: "edid set INPUT|all NAME".
std::set<std::string> ManPageCommands(const std::string& path) {
    std::ifstream in(path);
    std::set<std::string> items;
    bool inCommands = false, afterTp = false;
    for (std::string line; std::getline(in, line);) {
        // Any .SH line starts a new section; only the COMMANDS section is read.
        if (line.rfind(".SH", 0) == 0) {
            inCommands = line == ".SH COMMANDS";
            continue;
        }
        if (!inCommands) continue;
        // Only the line directly after a .TP is taken as an item.
        if (line == ".TP") {
            afterTp = true;
            continue;
        }
        if (!afterTp) continue;
        afterTp = false;
        // ".B x y" is one font; ".BI", ".BR" alternate fonts between their arguments, which
        // then stand together without a blank.
        const auto blank = line.find(' ');
        const std::string macro = line.substr(0, blank);
        std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
        // Font escapes are removed before the text is joined, and each escape is 3 characters
        // long.
        for (const char* esc : {"\\fR", "\\fP", "\\fB", "\\fI"})
            for (std::size_t at; (at = rest.find(esc)) != std::string::npos;) rest.erase(at, 3);
        std::string text;
        if (macro == ".B") {
            text = rest;
        } else {
            // Quotes toggle; spaces outside quotes are dropped. So .BI "edid set " INPUT|all " "
            // NAME becomes "edid set INPUT|all NAME".
            bool quoted = false;
            for (char ch : rest) {
                if (ch == '"') {
                    quoted = !quoted;
                } else if (ch != ' ' || quoted) {
                    text += ch;
                }
            }
        }
        items.insert(text);
    }
    return items;
}

TEST(CliTable, TheManualPageListsExactlyTheCommandsOfTheTable) {
    const auto page = ManPageCommands(HMC_CLI_MAN_PAGE);
    // An empty set means the page could not be read or has no COMMANDS items.
    ASSERT_FALSE(page.empty());
    std::set<std::string> table;
    for (const auto& c : CliCommands()) {
        if (!c.listed) continue;
        std::string item(c.name);
        if (!c.synopsis.empty()) item += " " + std::string(c.synopsis);
        table.insert(item);
    }
    // Set equality fails both on a command missing from the page and on a page item that is not in
    // the table.
    EXPECT_EQ(page, table);
}

}  // namespace
}  // namespace hmc::cli

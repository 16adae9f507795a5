#pragma once
// The subcommands of hdmi-matrix. The command table (CliCommands) names each one and the member
// that runs it; the members live in one file per family: status and settings, EDID, firmware,
// network, monitor and send.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliDriver.h"
#include "cli/CliLink.h"
#include "cli/CliOptions.h"
#include "cli/JsonWriter.h"
#include "protocol/SwitchDatagrams.h"

namespace hmc::cli {

class CliApp {
public:
    // Runs the command line; returns the exit status.
    int Run(int argc, const char* const* argv);

    // The subcommands, run from the command table once the operand count is right.
    // Status and settings (CliSettings.cpp).
    int Status();
    int Route();
    int Arc();
    int Output();
    int Beep();
    int Reset() { return RunReset(false); }
    int FactoryReset() { return RunReset(true); }
    // EDID (CliEdid.cpp).
    int EdidList();
    int EdidStatus();
    int EdidSet();
    int EdidCopy();
    int EdidUpload();
    int EdidCheck();
    // Firmware (CliFirmware.cpp).
    int Firmware();
    // Network (CliNetwork.cpp).
    int Search();
    int NetConfig();
    // Monitor and send (CliMonitor.cpp).
    int Monitor();
    int Send();

private:
    // Finds the subcommand in the table, checks its operand count and runs it.
    int Dispatch();
    // Opens the link named by --port or --host; EXIT_DONE or the exit status to return.
    int OpenLink();
    // Ends a command that failed at the switch: message on stderr (and JSON), status 1.
    int SwitchFailure(const CliDriver& d);
    // The --json document of a command that failed with exit status exit, begun with its error;
    // the caller adds what else it knows and ends the object.
    JsonWriter FailureJson(int exit, const std::string& error) const;
    int UsageError(const std::string& message);
    int OpenError(const std::string& message);
    // Starts the JSON document of a command that worked: {"command":...,"ok":true
    JsonWriter& BeginJson();
    int FinishJson();
    void Line(const std::string& text);

    // The OUTPUT on|off arguments of arc and output: 0 with both set, or a usage error's status.
    int OutputSwitchArgs(std::optional<std::uint8_t>& o, std::optional<bool>& on);
    int RunReset(bool factory);
    // Broadcasts the search and collects the marked answers for timeoutMs; EXIT_DONE or the
    // exit status of a socket that cannot be made.
    int RunSearch(int timeoutMs, std::vector<udp::SSearchAnswer>& found);
    // A usage error's status when --bind is not an IPv4 address; EXIT_DONE otherwise.
    int CheckBindAddress();

    SCliOptions m_opt;
    std::string m_command;  // "status", "edid set", ...
    CliLink m_link;
    JsonWriter m_json;
};

}  // namespace hmc::cli

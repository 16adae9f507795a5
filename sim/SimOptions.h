#pragma once
// Command line of hdmi-matrix-sim.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/DeviceModel.h"
#include "sim/FaultPlan.h"

namespace hmc::sim {

inline constexpr int PORT_AUTO = -1;  // "auto": an ephemeral port, reported on the ready line

struct SimOptions {
    bool help = false;
    bool quiet = false;

    // Pseudo-terminal.
    bool pty = true;
    int comNumber = 200;
    std::string portDir;  // empty: the usual alias folder
    bool forceAlias = false;
    bool pace = false;

    // TCP command service: 0 = off.
    int tcpPort = 8000;
    std::string tcpBind = "127.0.0.1";
    std::int64_t tcpIdleMs = 30000;  // a full service gives the slot of a client idle this long

    // UDP search and configuration: off unless an address is given.
    std::string udpBind;
    int searchPort = 30600;
    int configPort = 30601;

    // Initial state.
    std::vector<int> connectedInputs;
    std::vector<int> connectedOutputs;
    std::optional<std::pair<int, int>> route;  // inputs routed to A and B
    std::vector<int> arcOutputs;               // outputs with ARC on
    std::vector<int> disabledOutputs;          // outputs switched off
    ModelConfig model;
    std::optional<std::uint8_t> deviceType;
    std::optional<std::pair<int, int>> version;
    std::optional<std::string> mac;
    std::optional<std::string> ip;
    bool staticIp = false;

    std::vector<FaultRule> faults;

    // Commands on standard input change the switch while it runs (see ControlChannel).
    bool control = false;

    // Where the received firmware image goes once its last block is in; empty: nowhere.
    std::string firmwareOut;
};

class SimOptionsParser {
public:
    // Returns the options, or nullopt with a message in *error.
    static std::optional<SimOptions> Parse(int argc, const char* const* argv, std::string* error);
    static std::string Usage(const std::string& program);
};

}  // namespace hmc::sim

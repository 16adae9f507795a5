#pragma once
// The command line of hdmi-matrix: options may stand before or after the subcommand.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/FirmwareScramble.h"

namespace hmc::cli {

// Exit status of the tool.
inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_SWITCH = 1;  // the switch refused or did not answer
inline constexpr int EXIT_USAGE = 2;   // bad usage or bad input; nothing was sent
inline constexpr int EXIT_OPEN = 3;    // the port or host could not be opened

// Environment variables that stand in for --port and --host.
inline constexpr const char* PORT_ENV = "HDMI_MATRIX_PORT";
inline constexpr const char* HOST_ENV = "HDMI_MATRIX_HOST";
inline constexpr int DEFAULT_TCP_PORT = 8000;

struct SCliOptions {
    std::string port;  // --port: COM<n> or a device path
    std::string host;  // --host: address or name, with an optional :port
    bool json = false;
    bool trace = false;  // every frame in and out on standard error
    bool yes = false;
    bool help = false;
    bool version = false;
    int timeoutMs = 0;      // --timeout for monitor and search; 0: the command's default
    std::string interface;  // --interface / --bind for search and netconfig
    // --scramble-key: the constant firmware files are de-scrambled with (0xC3 unless given).
    std::uint8_t scrambleKey = FW_SCRAMBLE_KEY;
    std::vector<std::string> args;  // subcommand and its operands
    // Whether --port or --host came from the command line (they win over the environment).
    bool portFromEnv = false;
};

// Parses argv[1..]; nullopt with a message in *error on bad usage. env(name) reads the
// environment (a test passes its own).
std::optional<SCliOptions> ParseCliOptions(int argc, const char* const* argv,
                                           const char* (*env)(const char*), std::string* error);

}  // namespace hmc::cli

#pragma once
// One serial port as the port enumeration reports it.

#include <string>

namespace hmc {

struct SSerInfo {
    std::string devicePath;    // /dev/ttyUSB0, or the alias symlink for a virtual port
    std::string portName;      // "COM34"
    std::string friendlyName;  // display name, ends in "(COM34)"
    bool isUsb = false;
    std::string description;     // driver or product description
    std::string manufacturer{};  // USB adapters: the maker, as the device reports it
    std::string stableName{};    // USB adapters: the /dev/serial/by-id link that names it
};

}  // namespace hmc

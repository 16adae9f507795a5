#pragma once
// The folder of virtual COM ports: symlinks named COM<n> that point at a serial device (a
// simulator's pseudo-terminal, one end of a socat pair).

#include <string>

namespace hmc {

// Name of the environment variable that moves the folder.
inline constexpr const char* PORT_ALIAS_ENV = "HMC_PORT_DIR";

// $HMC_PORT_DIR if set and not empty; else $XDG_RUNTIME_DIR/hdmi-matrix/ports; else
// /tmp/hdmi-matrix-<uid>/ports.
std::string PortAliasDir();

}  // namespace hmc

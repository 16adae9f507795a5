#include "links/PortAliasDir.h"

#include <unistd.h>

#include <cstdlib>

namespace hmc {

std::string PortAliasDir() {
    if (const char* dir = std::getenv(PORT_ALIAS_ENV); dir && *dir) return dir;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
        return std::string(run) + "/hdmi-matrix/ports";
    return "/tmp/hdmi-matrix-" + std::to_string(::getuid()) + "/ports";
}

}  // namespace hmc

#pragma once
// The serial ports of this machine, as the connection panel lists them every 600 ms.
//
// Hardware ports come from udev's list of tty devices (on a fake sysfs root, from walking it):
// every tty whose name falls in a COM block
// (ComPortNames.h) and that has a device bound to a driver; 8250-family ports whose UART type
// reads 0 (no UART behind the name) are left out. Virtual ports are the COM<n> links of the
// port-alias folder whose target exists; an alias hides a device with the same number, as it
// does when the port is opened.
//
// Nothing is opened, so the modem lines of the devices stay as they are. A port is left out
// when this user may not read and write it, when a process holds a lock on it (/proc/locks;
// our own links lock their port), or, for real devices, when any process has it open (one walk
// over /proc/*/fd per enumeration, matched by device number). A pseudo-terminal behind an
// alias is checked by lock only: the program that made it usually keeps its slave side open.

#include <optional>
#include <string>
#include <vector>

#include "links/IPortEnumerator.h"
#include "links/SSerInfo.h"

namespace hmc {

class CPortEnumerator : public IPortEnumerator {
public:
    // At most this many ports are reported.
    static constexpr std::size_t MAX_PORTS = 256;

    // The roots let the tests run on a fake tree; aliasDir empty means PortAliasDir() at every
    // enumeration.
    explicit CPortEnumerator(std::string sysRoot = "/sys", std::string devRoot = "/dev",
                             std::string procRoot = "/proc", std::string aliasDir = {});

    // Ports sorted by COM number. False only when sysfs exists but cannot be read.
    bool Enumerate(std::vector<SSerInfo>& out, std::string& error) override;

private:
    std::string sysRoot_;
    std::string devRoot_;
    std::string procRoot_;
    std::string aliasDir_;
};

}  // namespace hmc

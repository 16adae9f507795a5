#pragma once
// The serial ports of this machine, as the connection panel lists them.
//
// Hardware ports: the ttys under /sys/class/tty whose name falls in a COM block (ComPortNames.h)
// and whose device is bound to a driver; 8250-family lines whose UART type reads 0 (no UART
// behind the name) are left out. These cheap facts decide; only the few ttys that pass are asked
// about further (udev, on the live machine, for a USB adapter's product and maker). Virtual
// ports: the COM<n> links of the port-alias folder that lead to a serial device (a tty device
// or a pseudo-terminal, SerialDeviceCheck.h); an alias leading anywhere else is not listed. An
// alias hides a device with the same number, as it does when the port is opened.
//
// Nothing is opened, so the modem lines of the devices stay as they are. A port is left out when
// this user may not read and write it, or when another program holds it (CPortHolders: a lock,
// or for real devices an open descriptor; the walk over /proc/*/fd is made only for nodes whose
// state is not known yet).

#include <cstdint>
#include <string>
#include <vector>

#include "links/CPortHolders.h"
#include "links/IPortEnumerator.h"
#include "links/SSerInfo.h"

struct udev;

namespace hmc {

class CPortEnumerator : public IPortEnumerator {
public:
    // At most this many ports are reported.
    static constexpr std::size_t MAX_PORTS = 256;

    // The roots let the tests run on a fake tree; aliasDir empty means PortAliasDir() at every
    // enumeration.
    explicit CPortEnumerator(std::string sysRoot = "/sys", std::string devRoot = "/dev",
                             std::string procRoot = "/proc", std::string aliasDir = {});
    ~CPortEnumerator() override;
    CPortEnumerator(const CPortEnumerator&) = delete;
    CPortEnumerator& operator=(const CPortEnumerator&) = delete;

    // Ports sorted by COM number. False only when sysfs exists but cannot be read.
    bool Enumerate(std::vector<SSerInfo>& out, std::string& error) override;
    // The ports of the last enumeration again, with who holds them and the access rights looked
    // at afresh; the folders are not read again.
    bool Recheck(std::vector<SSerInfo>& out, std::string& error) override;

    // How often the open descriptors of all processes were walked.
    std::uint64_t DescriptorWalks() const { return m_holders.Walks(); }

    // One port that may be listed, with what decides whether it is.
    struct SCandidate {
        int com = 0;
        SSerInfo info;
        CPortHolders::SNode node;
        bool accessible = false;
    };

private:
    void Publish(std::vector<SSerInfo>& out);

    std::string sysRoot_;
    std::string devRoot_;
    std::string procRoot_;
    std::string aliasDir_;
    udev* m_udev = nullptr;  // made on the first live USB candidate
    bool m_scanned = false;
    std::vector<SCandidate> m_candidates;
    CPortHolders m_holders;
};

}  // namespace hmc

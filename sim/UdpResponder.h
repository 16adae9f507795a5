#pragma once
// The switch's two UDP services: the switcher search and the network configuration. Answers go
// back to the sender's address and port (unicast), never to a broadcast address.

#include <cstdint>
#include <functional>
#include <string>

#include "sim/NetworkIdentity.h"

namespace hmc::sim {

class UdpResponder {
public:
    // Log of datagrams in ('I') and out ('O'), with the service name and the peer.
    using LogFn = std::function<void(char dir, const char* service, const std::string& peer,
                                     const std::uint8_t* p, std::size_t n)>;

    UdpResponder() = default;
    ~UdpResponder();
    UdpResponder(const UdpResponder&) = delete;
    UdpResponder& operator=(const UdpResponder&) = delete;

    // Ports 0 pick free ports (see SearchPort(), ConfigPort()).
    bool Open(const std::string& address, int searchPort, int configPort, std::string* error);
    void Close();

    int SearchFd() const { return m_search; }
    int ConfigFd() const { return m_config; }
    int SearchPort() const { return m_searchPort; }
    int ConfigPort() const { return m_configPort; }
    void SetLog(LogFn log) { m_log = std::move(log); }

    // Reads and answers every datagram waiting on fd.
    void Service(int fd, NetworkIdentity& identity);

private:
    int m_search = -1;
    int m_config = -1;
    int m_searchPort = 0;
    int m_configPort = 0;
    LogFn m_log;
};

}  // namespace hmc::sim

#pragma once
// Answers the switcher search (UDP, one byte 'a' to port 30600) for the switches the gateway
// serves on TCP port 8000, so a desktop controller's Search lists them: one 50-byte answer per
// switch with its MAC address, the address it is served on and the marker 77 88. Requests from
// outside the allow list are not answered.
//
// A network configuration request (UDP 30601) cannot be applied to a switch behind the gateway:
// it is logged and ignored, and the requester's own time-out reports it.

#include <QHostAddress>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gateway/GatewayConfig.h"

class QUdpSocket;

namespace hmc::gw {

struct SDiscoveredSwitch {
    std::string name;
    std::array<std::uint8_t, 6> mac{};
    QHostAddress address;  // where its TCP service listens; AnyIPv4: every local address
    int port = DEFAULT_SWITCH_PORT;
    bool serial = true;
};

// The 50-byte search answer for one switch at ipv4 (host order).
std::vector<std::uint8_t> BuildSearchAnswer(const std::array<std::uint8_t, 6>& mac,
                                            std::uint32_t ipv4);

class CDiscoveryResponder {
public:
    using SwitchList = std::function<std::vector<SDiscoveredSwitch>()>;

    CDiscoveryResponder(SwitchList switches, std::vector<std::pair<QHostAddress, int>> allow);
    ~CDiscoveryResponder();

    // Binds the search and configuration ports (0: that one off). False with a message.
    bool Start(const QHostAddress& bind, int searchPort, int configPort, std::string* error);
    void Stop();
    int SearchPort() const;
    int ConfigPort() const;
    std::uint64_t Answered() const { return m_answered; }

private:
    void OnSearch();
    void OnConfig();

    SwitchList m_switches;
    std::vector<std::pair<QHostAddress, int>> m_allow;
    std::unique_ptr<QUdpSocket> m_search;
    std::unique_ptr<QUdpSocket> m_config;
    std::uint64_t m_answered = 0;
};

}  // namespace hmc::gw

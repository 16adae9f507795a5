/*
 * Runs the UDP side of switch discovery for the gateway. Start binds up to two sockets, and their
 * readyRead signals drive OnSearch and OnConfig. OnSearch answers each search request from an
 * allowed sender with one datagram per switch served on the default port. It asks the SwitchList
 * callback for the current switches on every request, so changes appear without a restart.
 * OnConfig only logs configuration requests that name a known switch. Stop, which Start and the
 * destructor also run, closes both sockets by releasing them.
 */
#include "gateway/CDiscoveryResponder.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>
#include <cstdio>

#include "gateway/GatewayLog.h"
#include "protocol/SwitchDatagrams.h"

namespace hmc::gw {

namespace {

// Twelve upper-case hex digits with no separators; OnConfig compares MAC addresses in this text
// form.
std::string MacText(const std::uint8_t* p) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", p[0], p[1], p[2], p[3], p[4], p[5]);
    return buf;
}

// The local IPv4 address on the requester's network, for a switch served on every address.
std::optional<std::uint32_t> LocalAddressFor(const QHostAddress& peer) {
    bool ok = false;
    const quint32 p = peer.toIPv4Address(&ok);
    // A peer address that does not convert to IPv4 gets no answer for wildcard-served switches.
    if (!ok) return std::nullopt;
    const QHostAddress peer4(p);
    // A loopback requester is given 127.0.0.1.
    if (peer4.isLoopback()) return QHostAddress(QHostAddress::LocalHost).toIPv4Address();
    for (const QNetworkInterface& ifc : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry& e : ifc.addressEntries()) {
            if (e.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
            if (peer4.isInSubnet(e.ip(), e.prefixLength())) return e.ip().toIPv4Address();
        }
    return std::nullopt;
}

}  // namespace

std::vector<std::uint8_t> BuildSearchAnswer(const std::array<std::uint8_t, 6>& mac,
                                            std::uint32_t ipv4) {
    std::vector<std::uint8_t> r(udp::SEARCH_REPLY_MIN, 0);
    std::copy(mac.begin(), mac.end(), r.begin());
    r[6] = static_cast<std::uint8_t>(ipv4 >> 24);
    r[7] = static_cast<std::uint8_t>(ipv4 >> 16);
    r[8] = static_cast<std::uint8_t>(ipv4 >> 8);
    r[9] = static_cast<std::uint8_t>(ipv4);
    r[udp::SEARCH_MARKER_AT] = udp::SEARCH_MARKER_1;
    r[udp::SEARCH_MARKER_AT + 1] = udp::SEARCH_MARKER_2;
    return r;
}

CDiscoveryResponder::CDiscoveryResponder(SwitchList switches,
                                         std::vector<std::pair<QHostAddress, int>> allow)
    : m_switches(std::move(switches)), m_allow(std::move(allow)) {}

CDiscoveryResponder::~CDiscoveryResponder() { Stop(); }

bool CDiscoveryResponder::Start(const QHostAddress& bind, int searchPort, int configPort,
                                std::string* error) {
    // Stopping first lets a second Start replace the sockets instead of adding to them.
    Stop();
    auto open = [&](int port, std::unique_ptr<QUdpSocket>& sock,
                    void (CDiscoveryResponder::*fn)()) {
        // A port of 0 or below leaves that socket null; SearchPort or ConfigPort then report 0,
        // and the handler loops stop at once.
        if (port <= 0) return true;
        sock = std::make_unique<QUdpSocket>();
        if (!sock->bind(bind, static_cast<quint16>(port))) {
            *error = "cannot answer on UDP " + bind.toString().toStdString() + ":" +
                     std::to_string(port) + ": " + sock->errorString().toStdString();
            sock.reset();
            return false;
        }
        // The socket is the connection's context object, so the connection ends when Stop releases
        // the socket.
        QObject::connect(sock.get(), &QUdpSocket::readyRead, sock.get(),
                         [this, fn] { (this->*fn)(); });
        return true;
    };
    if (!open(searchPort, m_search, &CDiscoveryResponder::OnSearch)) return false;
    // A failed configuration bind also releases the search socket, so Start leaves either every
    // requested socket open or none.
    if (!open(configPort, m_config, &CDiscoveryResponder::OnConfig)) {
        m_search.reset();
        return false;
    }
    return true;
}

void CDiscoveryResponder::Stop() {
    m_search.reset();
    m_config.reset();
}

int CDiscoveryResponder::SearchPort() const { return m_search ? m_search->localPort() : 0; }
int CDiscoveryResponder::ConfigPort() const { return m_config ? m_config->localPort() : 0; }

void CDiscoveryResponder::OnSearch() {
    while (m_search && m_search->hasPendingDatagrams()) {
        // Reads at most 1024 bytes; only the first byte decides whether this is a search request.
        const QNetworkDatagram d = m_search->receiveDatagram(1024);
        const QByteArray data = d.data();
        if (data.isEmpty() || static_cast<std::uint8_t>(data[0]) != udp::SEARCH_REQUEST) continue;
        const QHostAddress peer = d.senderAddress();
        if (!AddressAllowed(peer, m_allow)) {
            LogLine(LOG_DEBUG, "switcher search from " + peer.toString().toStdString() +
                                   " not answered: not in the allow list");
            continue;
        }
        // The switch list is fetched anew for each request.
        for (const SDiscoveredSwitch& sw : m_switches()) {
            if (sw.port != DEFAULT_SWITCH_PORT) continue;  // a controller connects to 8000 only
            std::optional<std::uint32_t> ip;
            bool ok = false;
            const quint32 listen = sw.address.toIPv4Address(&ok);
            // A concrete IPv4 listen address is sent as it is. A wildcard address is replaced by
            // the local address facing the requester. Any other address, such as a specific IPv6
            // one, gives no answer for that switch.
            if (ok && listen != 0)
                ip = listen;
            else if (sw.address == QHostAddress(QHostAddress::AnyIPv4) ||
                     sw.address == QHostAddress(QHostAddress::Any))
                ip = LocalAddressFor(peer);
            if (!ip) continue;
            const auto answer = BuildSearchAnswer(sw.mac, *ip);
            // The answer goes back to the sender's own address and port.
            m_search->writeDatagram(reinterpret_cast<const char*>(answer.data()),
                                    static_cast<qint64>(answer.size()), peer, d.senderPort());
            ++m_answered;
            LogLine(LOG_DEBUG, "switcher search from " + peer.toString().toStdString() +
                                   " answered for " + sw.name + " at " +
                                   QHostAddress(*ip).toString().toStdString());
        }
    }
}

void CDiscoveryResponder::OnConfig() {
    while (m_config && m_config->hasPendingDatagrams()) {
        const QNetworkDatagram d = m_config->receiveDatagram(1024);
        const QByteArray data = d.data();
        // Shorter datagrams are dropped; the first six bytes are compared as the MAC address.
        if (static_cast<std::size_t>(data.size()) < udp::CONFIG_SIZE) continue;
        const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData());
        const std::string mac = MacText(p);
        for (const SDiscoveredSwitch& sw : m_switches()) {
            // Every switch with a matching MAC is logged, and nothing is sent back to the
            // requester.
            if (MacText(sw.mac.data()) != mac) continue;
            LogLine(LOG_NOTICE, "network configuration request from " +
                                    d.senderAddress().toString().toStdString() + " for " + sw.name +
                                    " (" + mac + ") ignored: the switch is " +
                                    (sw.serial ? "on a serial port" : "behind the gateway") +
                                    " and its address is the gateway's to set");
        }
    }
}

}  // namespace hmc::gw

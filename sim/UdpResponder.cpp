/*
 * Opens the search and config UDP sockets on one address and answers what arrives on them. Open
 * binds the search socket first and then the config socket, and leaves both closed if either bind
 * fails. Service drains one readable socket. It picks the service by comparing fd with the search
 * descriptor, so any other fd is handled as config. It asks the NetworkIdentity for a reply and
 * sends that reply back to the datagram's source. The optional log callback sees each datagram in
 * and each reply sent.
 */
#include "sim/UdpResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace hmc::sim {

namespace {

// Returns the descriptor or -1. boundPort is written only on success and comes from getsockname,
// so a requested port 0 yields the kernel's choice.
int Bind(const std::string& address, int port, int& boundPort, std::string* error) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        if (error) *error = "not an IPv4 address: " + address;
        return -1;
    }
    // Non-blocking, so Service's read loop ends once the queue is empty instead of waiting.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (error)
            *error = "UDP " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    boundPort = ntohs(sa.sin_port);
    return fd;
}

}  // namespace

UdpResponder::~UdpResponder() { Close(); }

bool UdpResponder::Open(const std::string& address, int searchPort, int configPort,
                        std::string* error) {
    Close();
    m_search = Bind(address, searchPort, m_searchPort, error);
    if (m_search < 0) return false;
    m_config = Bind(address, configPort, m_configPort, error);
    // Close also releases the search socket that was already bound, so a failed Open leaves both
    // descriptors at -1.
    if (m_config < 0) {
        Close();
        return false;
    }
    return true;
}

void UdpResponder::Close() {
    if (m_search >= 0) ::close(m_search);
    if (m_config >= 0) ::close(m_config);
    m_search = m_config = -1;
}

void UdpResponder::Service(int fd, NetworkIdentity& identity) {
    const bool search = fd == m_search;
    const char* service = search ? "search" : "config";
    // A datagram longer than 1500 bytes is cut to the buffer size by recvfrom, and the rest of it
    // is discarded.
    std::array<std::uint8_t, 1500> buf;
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n =
            ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        // The first recvfrom error ends the loop, normally EAGAIN once every waiting datagram has
        // been read.
        if (n < 0) return;
        char text[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        std::string peer = std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
        auto size = static_cast<std::size_t>(n);
        if (m_log) m_log('I', service, peer, buf.data(), size);

        std::vector<std::uint8_t> reply;
        if (search) {
            // A search datagram is answered only when IsSearchRequest accepts it. A config
            // datagram is answered only when HandleConfig returns a value.
            if (NetworkIdentity::IsSearchRequest(buf.data(), size)) reply = identity.SearchReply();
        } else if (auto r = identity.HandleConfig(buf.data(), size)) {
            reply = std::move(*r);
        }
        // An empty reply means no answer: nothing is sent and no 'O' entry is logged.
        if (reply.empty()) continue;
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        if (m_log) m_log('O', service, peer, reply.data(), reply.size());
    }
}

}  // namespace hmc::sim

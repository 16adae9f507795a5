/*
 * Runs a non-blocking IPv4 TCP listener and its clients. Listen binds and reads back the port
 * actually bound. Accept admits connections under a caller-chosen link id, up to MAX_CLIENTS, and
 * evicts the quietest client only once it has been idle for m_idleMs. Send appends to a client's
 * out buffer and Flush writes as much of it as the socket takes. Find, Drop and Send all look a
 * client up by its link id.
 */
#include "sim/TcpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hmc::sim {

TcpServer::~TcpServer() { Close(); }

bool TcpServer::Listen(const std::string& address, int port, std::string* error) {
    // Closing first means a second Listen releases the old listener and all its clients instead of
    // keeping them open.
    Close();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    // inet_pton accepts only a dotted-quad IPv4 literal, so a host name is refused here rather
    // than resolved.
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        if (error) *error = "not an IPv4 address: " + address;
        return false;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // SO_REUSEADDR lets a restarted simulator bind the same port while connections from the
    // previous run are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 4) != 0) {
        if (error)
            *error = "TCP " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Reads back the bound port, so Listen(addr, 0) makes Port() return the port the kernel
    // picked.
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    m_listen = fd;
    m_port = ntohs(sa.sin_port);
    return true;
}

void TcpServer::Close() {
    for (auto& c : m_clients) ::close(c.fd);
    m_clients.clear();
    if (m_listen >= 0) ::close(m_listen);
    m_listen = -1;
}

int TcpServer::Accept(int linkId, std::int64_t nowMs, int* dropped) {
    *dropped = -1;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int fd =
        ::accept4(m_listen, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // On the non-blocking listener, an empty accept queue gives -1 here and nothing changes.
    if (fd < 0) return -1;
    // The connection is accepted before the slot check, so a refused peer is closed at once rather
    // than left waiting in the backlog.
    if (m_clients.size() >= MAX_CLIENTS) {
        const auto quietest = std::min_element(
            m_clients.begin(), m_clients.end(),
            [](const Client& a, const Client& b) { return a.lastActiveMs < b.lastActiveMs; });
        // With the default 30000 ms and the quietest last active at 10000: at now 35000 the idle
        // time is 25000, so the newcomer is closed; at now 40000 the quietest is dropped.
        if (nowMs - quietest->lastActiveMs < m_idleMs) {
            ::close(fd);
            return -1;
        }
        *dropped = quietest->link;
        // The link is copied into *dropped before Drop erases the element that the quietest
        // iterator points to.
        Drop(quietest->link);
    }
    // TCP_NODELAY makes short replies go out at once instead of waiting behind unacknowledged
    // data.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    // lastActiveMs starts at the connect time, so a silent newcomer gets the full idle period
    // before it can be evicted.
    m_clients.push_back(Client{
        fd, linkId, std::string(text) + ":" + std::to_string(ntohs(sa.sin_port)), {}, nowMs});
    return linkId;
}

TcpServer::Client* TcpServer::Find(int link) {
    auto it = std::find_if(m_clients.begin(), m_clients.end(),
                           [link](const Client& c) { return c.link == link; });
    // The pointer stays valid only until the next push_back in Accept or erase in Drop.
    return it == m_clients.end() ? nullptr : &*it;
}

void TcpServer::Drop(int link) {
    auto it = std::find_if(m_clients.begin(), m_clients.end(),
                           [link](const Client& c) { return c.link == link; });
    if (it == m_clients.end()) return;
    ::close(it->fd);
    m_clients.erase(it);
}

bool TcpServer::Send(int link, const std::uint8_t* p, std::size_t n) {
    Client* c = Find(link);
    if (!c) return false;
    // Nothing is queued when the limit would be passed: 60 KiB already queued plus a 5 KiB write
    // exceeds 64 KiB, so Send returns false.
    if (c->out.size() + n > MAX_BACKLOG) return false;  // the peer stopped reading
    c->out.insert(c->out.end(), p, p + n);
    return Flush(*c);
}

bool TcpServer::Flush(Client& c) {
    while (!c.out.empty()) {
        ssize_t w = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE. A full socket
        // or an interrupt leaves the rest queued for the next POLLOUT and still counts as alive.
        if (w < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        // Only the written prefix is removed; a partial write loops to send the remainder.
        c.out.erase(c.out.begin(), c.out.begin() + w);
    }
    return true;
}

}  // namespace hmc::sim

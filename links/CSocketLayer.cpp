/*
 * Runs IPv4 TCP and UDP sockets for window targets: one background thread polls every socket and
 * posts NET_CONNECT, NET_READ and NET_CLOSE events as messages, while the callers' thread
 * connects, receives, sends and closes. All socket state lives in m_socks under m_mutex, and each
 * change that alters what must be polled signals m_wake so that Run rebuilds its poll set. A
 * NET_READ is posted once and then disarmed until ReceiveFrom reads and re-arms it. Stream output
 * the kernel does not take is kept in pending and written by the poll thread. Close hands the
 * descriptor to the poll thread and waits until that thread has closed it.
 */
#include "links/CSocketLayer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace hmc {

namespace {

// Keeps the low 16 bits of err and falls back to EIO when they are all zero, so a reported failure
// never carries the error code 0; for example, 0x10000 becomes EIO.
int ErrorCode(int err) { return (err & 0xFFFF) != 0 ? (err & 0xFFFF) : EIO; }

bool ToAddress(const std::string& ipv4, std::uint16_t port, sockaddr_in& sa) {
    sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    return ::inet_pton(AF_INET, ipv4.c_str(), &sa.sin_addr) == 1;
}

}  // namespace

// The poll thread starts here and runs until the destructor or a failed poll sets m_stop.
CSocketLayer::CSocketLayer() {
    m_thread = std::thread([this] { Run(); });
}

// Setting m_stop and notifying m_closed under the lock releases any Close waiting on another
// thread. Descriptors are closed only after the join, so the poll thread never polls a closed one.
CSocketLayer::~CSocketLayer() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_closed.notify_all();
    }
    m_wake.Signal();
    if (m_thread.joinable()) m_thread.join();
    for (int fd : m_closing) ::close(fd);
    for (auto& [h, s] : m_socks) ::close(s.fd);
}

// Handle 0 is the failure value of OpenStream and OpenDatagram, and Close ignores it.
SocketHandle CSocketLayer::Add(int fd, bool stream, kit::MessageTarget& target, unsigned msg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const SocketHandle h = m_next++;
    Sock s;
    s.fd = fd;
    s.stream = stream;
    s.target = &target;
    s.msg = msg;
    s.readArmed = !stream;  // a stream is watched from its connect on
    m_socks.emplace(h, s);
    return h;
}

SocketHandle CSocketLayer::OpenStream(kit::MessageTarget& target, unsigned msg) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return 0;
    return Add(fd, true, target, msg);
}

// A connect that does not finish at once is completed by Run, which reports the outcome through
// NET_CONNECT. Calls on a handle that is connecting or already connected do nothing.
void CSocketLayer::Connect(SocketHandle h, const std::string& ipv4, std::uint16_t port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_socks.find(h);
    if (it == m_socks.end() || !it->second.stream) return;
    Sock& s = it->second;
    if (s.connecting || s.connected) return;
    sockaddr_in sa;
    if (!ToAddress(ipv4, port, sa)) return Post(s, h, NET_CONNECT, EINVAL);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        s.connected = true;
        s.readArmed = true;
        Post(s, h, NET_CONNECT, 0);
    } else if (errno == EINPROGRESS || errno == EINTR) {
        s.connecting = true;
    } else {
        Post(s, h, NET_CONNECT, ErrorCode(errno));
        return;
    }
    m_wake.Signal();
}

// The socket is bound to every local address and may send broadcasts. It is readable from the
// start, so the wake makes Run add it to the poll set right away.
SocketHandle CSocketLayer::OpenDatagram(kit::MessageTarget& target, unsigned msg,
                                        std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return 0;
    const int on = 1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return 0;
    }
    const SocketHandle h = Add(fd, false, target, msg);
    m_wake.Signal();
    return h;
}

// The result is the number of bytes read, 0 when nothing is waiting (or at a stream's end), or -1
// on an error or an unknown handle.
int CSocketLayer::Receive(SocketHandle h, std::uint8_t* buf, std::size_t cap) {
    return ReceiveFrom(h, buf, cap, nullptr);
}

int CSocketLayer::ReceiveFrom(SocketHandle h, std::uint8_t* buf, std::size_t cap,
                              std::string* from) {
    if (from) from->clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_socks.find(h);
    if (it == m_socks.end()) return -1;
    Sock& s = it->second;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t n;
    do {
        len = sizeof sa;
        n = ::recvfrom(s.fd, buf, cap, 0, reinterpret_cast<sockaddr*>(&sa), &len);
    } while (n < 0 && errno == EINTR);
    if (from && n >= 0 && len >= sizeof sa && sa.sin_family == AF_INET) {
        char text[INET_ADDRSTRLEN] = "";
        if (::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text)) *from = text;
    }
    // A stream at its end stays quiet: its close has been (or will be) reported.
    const bool atEnd = s.stream && n == 0 && cap > 0;
    if (!atEnd && (s.connected || !s.stream)) {
        s.readArmed = true;
        m_wake.Signal();
    }
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    return static_cast<int>(n);
}

// Returns n once every byte is either sent or queued. When the pending queue would exceed
// MAX_PENDING, or a write fails, the stream is ended instead and -1 is returned.
int CSocketLayer::Send(SocketHandle h, const std::uint8_t* p, std::size_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_socks.find(h);
    if (it == m_socks.end() || !it->second.connected || it->second.closeReported) return -1;
    Sock& s = it->second;
    // A frame or block cut short would leave the switch reading out of step: what the kernel
    // does not take now is kept, after anything kept before, and written when it can be.
    if (s.pending.size() + n > MAX_PENDING) {
        EndStream(s, h);
        return -1;
    }
    s.pending.insert(s.pending.end(), p, p + n);
    if (!FlushPending(s)) {
        EndStream(s, h);
        return -1;
    }
    if (!s.pending.empty()) m_wake.Signal();  // the poll thread writes the rest
    return static_cast<int>(n);
}

// Returns false only for a real send error; EAGAIN leaves the rest in pending for the poll thread
// to write on POLLOUT.
bool CSocketLayer::FlushPending(Sock& s) {
    while (!s.pending.empty()) {
        const ssize_t r = ::send(s.fd, s.pending.data(), s.pending.size(), MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        s.pending.erase(s.pending.begin(), s.pending.begin() + r);
    }
    return true;
}

// The stream is shut down but not closed, so the descriptor and handle stay valid until Close.
// With pending cleared and closeReported set, Run no longer polls the socket. NET_CLOSE is posted
// once, whether from here or from Run.
void CSocketLayer::EndStream(Sock& s, SocketHandle h) {
    s.pending.clear();
    ::shutdown(s.fd, SHUT_RDWR);
    s.readArmed = false;
    if (!s.closeReported) {
        s.closeReported = true;
        Post(s, h, NET_CLOSE, 0);
    }
    m_wake.Signal();
}

std::size_t CSocketLayer::PendingBytes(SocketHandle h) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_socks.find(h);
    return it == m_socks.end() ? 0 : it->second.pending.size();
}

// Unlike Send, nothing is queued: a datagram the kernel refuses returns -1.
int CSocketLayer::SendTo(SocketHandle h, const std::string& ipv4, std::uint16_t port,
                         const std::uint8_t* p, std::size_t n) {
    sockaddr_in sa;
    if (!ToAddress(ipv4, port, sa)) return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_socks.find(h);
    if (it == m_socks.end() || it->second.stream) return -1;
    const ssize_t r =
        ::sendto(it->second.fd, p, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return r < 0 ? -1 : static_cast<int>(r);
}

// Once the entry leaves m_socks, Run ignores poll results for it. The wait lasts until Run has
// closed the descriptor, so a port bound here is free again when Close returns.
void CSocketLayer::Close(SocketHandle h) {
    if (h == 0) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    auto it = m_socks.find(h);
    if (it == m_socks.end()) return;
    const int fd = it->second.fd;
    m_socks.erase(it);
    // With no poll thread running, nothing else could close the descriptor.
    if (m_stop || !m_thread.joinable()) {
        ::close(fd);
        return;
    }
    m_closing.push_back(fd);
    m_wake.Signal();
    m_closed.wait(lock, [&] {
        return m_stop || std::find(m_closing.begin(), m_closing.end(), fd) == m_closing.end();
    });
}

std::size_t CSocketLayer::OpenCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_socks.size();
}

void CSocketLayer::Post(const Sock& s, SocketHandle h, int event, int error) {
    s.target->PostMessage(s.msg, static_cast<kit::WParam>(h), NetEvent(event, error));
}

// Each round rebuilds the poll set under the lock. Slot 0 is the wake event, with handle 0 as its
// placeholder.
void CSocketLayer::Run() {
    std::vector<pollfd> fds;
    std::vector<SocketHandle> handles;
    for (;;) {
        fds.clear();
        handles.clear();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Nothing polls the closed descriptors now: release them and their ports.
            if (!m_closing.empty()) {
                for (int fd : m_closing) ::close(fd);
                m_closing.clear();
                m_closed.notify_all();
            }
            if (m_stop) return;
            fds.push_back({m_wake.Fd(), POLLIN, 0});
            handles.push_back(0);
            for (const auto& [h, s] : m_socks) {
                short ev = 0;
                if (s.connecting) ev |= POLLOUT;
                if (s.readArmed) ev |= POLLIN;
                if (s.stream && s.connected && !s.closeReported) ev |= POLLRDHUP;
                if (s.stream && s.connected && !s.pending.empty()) ev |= POLLOUT;
                // A socket with nothing to watch stays out, so a hang-up cannot spin the loop.
                if (ev == 0) continue;
                fds.push_back({s.fd, ev, 0});
                handles.push_back(h);
            }
        }
        const int r = ::poll(fds.data(), fds.size(), -1);
        if (r < 0 && errno != EINTR) {
            // The watch cannot go on: report nothing more, and let Close work without it.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_closed.notify_all();
            return;
        }
        // A signal that arrives after this reset leaves the event set, so the next poll returns at
        // once and the change is not lost.
        if (fds[0].revents) m_wake.Reset();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop) return;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            const short re = fds[i].revents;
            if (re == 0) continue;
            auto it = m_socks.find(handles[i]);
            if (it == m_socks.end() || it->second.fd != fds[i].fd) continue;  // closed meanwhile
            Sock& s = it->second;
            // POLLOUT, POLLERR or POLLHUP means the connect has finished; SO_ERROR tells whether
            // it succeeded. No other event is handled for this socket until the next round.
            if (s.connecting) {
                if (!(re & (POLLOUT | POLLERR | POLLHUP))) continue;
                int err = 0;
                socklen_t len = sizeof err;
                if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                s.connecting = false;
                s.connected = err == 0;
                s.readArmed = s.connected;
                Post(s, handles[i], NET_CONNECT, err == 0 ? 0 : ErrorCode(err));
                continue;
            }
            // A flush error here ends the stream and posts NET_CLOSE, the same as in Send.
            if (s.stream && s.connected && !s.pending.empty() && (re & (POLLOUT | POLLERR)) &&
                !FlushPending(s))
                EndStream(s, handles[i]);
            if (!s.stream && (re & POLLERR)) {
                int err = 0;  // an ICMP error on a datagram socket: take it off the socket
                socklen_t len = sizeof err;
                ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            }
            // This fires once per arming: later data waits until ReceiveFrom re-arms the socket,
            // which keeps the target from getting a flood of messages.
            if (s.readArmed && (re & (POLLIN | POLLHUP | POLLERR))) {
                s.readArmed = false;
                Post(s, handles[i], NET_READ, 0);
            }
            // closeReported keeps this to one NET_CLOSE per stream and takes POLLRDHUP out of the
            // next poll set.
            if (s.stream && s.connected && !s.closeReported &&
                (re & (POLLRDHUP | POLLHUP | POLLERR))) {
                s.closeReported = true;
                Post(s, handles[i], NET_CLOSE, 0);
            }
        }
    }
}

}  // namespace hmc

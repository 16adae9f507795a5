/*
 * Connects to the switch over a serial port or a TCP socket and moves bytes both ways through one
 * file descriptor. Write loops until every byte is out, polling while the kernel buffer is full.
 * NextFrame serves queued frames first; otherwise it polls and reads in slices of at most 1 s and
 * feeds the bytes to the reply assembler, which calls DispatchReply for each complete frame. A
 * read or write failure sets m_failed and its reason, and from then on writes and reads return
 * false until one of the Open methods runs again.
 */
#include "cli/CliLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hmc::cli {

namespace {

// Turns the errno from opening the port into advice; EWOULDBLOCK and EBUSY are both reported as in
// use by another program.
std::string OpenErrorText(const std::string& path, int err) {
    switch (err) {
        case EACCES:
        case EPERM:
            return "permission denied on " + path +
                   " (is your user in the 'dialout' group? sudo usermod -aG dialout $USER, then "
                   "log "
                   "in again)";
        case EWOULDBLOCK:
        case EBUSY:
            return path +
                   " is in use by another program (close the controller or the other tool "
                   "that holds it)";
        case ENOENT:
            return path + " does not exist (is the adapter plugged in? see --port)";
        case ENXIO:
        case ENODEV:
            return path + " has no device behind it";
        case ENOTTY:
            return path + " is not a serial port (nothing was opened)";
        default:
            return "cannot open " + path + ": " + std::strerror(err);
    }
}

}  // namespace

CliLink::~CliLink() { Close(); }

bool CliLink::OpenSerial(const std::string& path, std::string* error) {
    Close();
    struct stat st {};
    // A path that exists but is not a character device is refused before opening; when stat fails,
    // the path falls through so that Open's errno gives the reason.
    if (::stat(path.c_str(), &st) == 0 && !S_ISCHR(st.st_mode)) {
        *error = path + " is not a serial device";
        return false;
    }
    if (!m_serial.Open(path)) {
        *error = OpenErrorText(path, errno);
        return false;
    }
    if (!m_serial.Configure(SLineSettings{})) {
        // A pseudo-terminal takes the raw mode but may refuse modem lines; the device layer
        // already kept what it accepted. Only a port that is no terminal at all is refused.
        termios t{};
        if (::tcgetattr(m_serial.Fd(), &t) != 0) {
            m_serial.Close();
            *error = path + " is not a serial port";
            return false;
        }
    }
    m_serial.Purge();
    // The serial device keeps ownership of this descriptor; Close releases it through m_serial,
    // not ::close.
    m_fd = m_serial.Fd();
    m_tcp = false;
    m_failed = false;
    m_name = path;
    return true;
}

bool CliLink::OpenTcp(const std::string& host, int port, int timeoutMs, std::string* error) {
    Close();
    addrinfo hints{};
    // Only IPv4 results are requested, and only the first address is tried.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0) {
        *error = "cannot resolve " + host + ": " + ::gai_strerror(rc);
        return false;
    }
    // Non-blocking, so that the connect can be bounded by timeoutMs.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ::freeaddrinfo(res);
        *error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    int rc = ::connect(fd, res->ai_addr, res->ai_addrlen);
    ::freeaddrinfo(res);
    const std::string where = host + ":" + service;
    // A non-blocking connect first reports EINPROGRESS; the code waits for writability, then reads
    // SO_ERROR to learn the outcome.
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        rc = ::poll(&p, 1, timeoutMs);
        if (rc == 0) {
            ::close(fd);
            *error =
                "no answer from " + where + " within " + std::to_string(timeoutMs / 1000) + " s";
            return false;
        }
        int soErr = 0;
        socklen_t len = sizeof soErr;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
        // errno takes the socket error so that the shared message below prints the real connect
        // error.
        errno = soErr;
        rc = soErr == 0 ? 0 : -1;
    }
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        *error = "cannot connect to " + where + ": " + std::strerror(err);
        return false;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_fd = fd;
    m_tcp = true;
    m_failed = false;
    m_name = where;
    return true;
}

// Also drops queued frames, but keeps m_failed and its reason; the Open methods reset those.
void CliLink::Close() {
    if (m_tcp && m_fd >= 0) ::close(m_fd);
    m_serial.Close();
    m_fd = -1;
    m_tcp = false;
    m_frames.clear();
}

bool CliLink::Write(const std::uint8_t* data, std::size_t n) {
    if (m_fd < 0 || m_failed) return false;
    // The tracer sees the bytes before any write, even when the write then fails.
    if (m_tracer) m_tracer(Direction::Out, data, n);
    std::size_t done = 0;
    // The 2 s limit applies only to a full buffer (EAGAIN); EINTR retries with no limit, and a
    // write that returns 0 fails at once.
    const auto end = Clock::now() + std::chrono::seconds(2);
    while (done < n) {
        // MSG_NOSIGNAL makes a closed peer return EPIPE instead of raising SIGPIPE.
        const ssize_t w = m_tcp ? ::send(m_fd, data + done, n - done, MSG_NOSIGNAL)
                                : ::write(m_fd, data + done, n - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Clock::now() < end) {
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        m_failed = true;
        m_failReason = w < 0 ? std::string("write failed: ") + std::strerror(errno)
                             : std::string("write failed");
        return false;
    }
    return true;
}

void CliLink::DispatchReply(const std::uint8_t* frame13) {
    SCmdFrame f;
    std::memcpy(f.data(), frame13, FRAME_SIZE);
    // Tracing comes before the checksum test, so the tracer also sees frames that are then
    // dropped.
    if (m_tracer) m_tracer(Direction::In, frame13, FRAME_SIZE);
    // A frame with a wrong checksum is dropped, as the controller does.
    if (f.ChecksumOk()) m_frames.push_back(f);
}

// Returns true on timeout, EINTR or would-block so the caller keeps looping; false when poll fails
// otherwise or the read ends the link.
bool CliLink::ReadSome(int timeoutMs) {
    pollfd p{m_fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, timeoutMs);
    if (rc < 0) return errno == EINTR;
    if (rc == 0) return true;
    std::uint8_t buf[512];
    const ssize_t r = m_tcp ? ::recv(m_fd, buf, sizeof buf, 0) : ::read(m_fd, buf, sizeof buf);
    if (r > 0) {
        // TCP data goes to the assembler as one chunk, while serial data goes one byte at a time.
        if (m_tcp) {
            m_rx.AssembleTcpBytes(buf, static_cast<std::size_t>(r));
        } else {
            for (ssize_t i = 0; i < r; ++i) m_rx.AssembleSerialByte(buf[i]);
        }
        return true;
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    // A pseudo-terminal whose other side is closed reports EIO; a socket closed by the peer
    // reads 0.
    m_failed = true;
    m_failReason = r == 0 ? std::string("the switch closed the connection")
                          : std::string("read failed: ") + std::strerror(errno);
    return false;
}

bool CliLink::NextFrame(SCmdFrame& frame, Clock::time_point deadline) {
    for (;;) {
        if (!m_frames.empty()) {
            frame = m_frames.front();
            m_frames.pop_front();
            return true;
        }
        if (m_fd < 0 || m_failed) return false;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        if (!ReadSome(static_cast<int>(left > 1000 ? 1000 : left))) return false;
    }
}

}  // namespace hmc::cli

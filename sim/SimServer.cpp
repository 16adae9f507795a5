/*
 * Runs the simulated switch in a single ppoll loop. The constructor loads the options' initial
 * state into the DeviceModel. Start opens the stop pipe and the enabled transports
 * (pseudo-terminal, TCP listener, UDP sockets) and fills in the network identity.
 * InstallSignalHandlers can point SIGINT and SIGTERM at that pipe. Each pass of Run computes a
 * deadline from the model's next due answer and the two line pacers, then waits. It then feeds
 * received bytes into the model, services control input and connections, and finally delivers the
 * emissions that have come due. Run returns once the stop pipe is readable.
 */
#include "sim/SimServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "links/PortAliasDir.h"
#include "sim/HexText.h"

namespace hmc::sim {

namespace {

// Write end of the stop pipe for the signal handler. It is a plain global because a handler gets
// no context. -1 while no server has installed handlers.
int g_signalPipe = -1;

// Writes one byte so Run's ppoll wakes with the stop pipe readable. errno is restored so the
// interrupted code does not see a value left by write. If the non-blocking pipe is full the byte
// is lost, but a byte already pending ends Run just the same.
void OnSignal(int) {
    if (g_signalPipe >= 0) {
        int saved = errno;
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(g_signalPipe, &c, 1);
        errno = saved;
    }
}

// Monotonic, so deadlines do not jump when the wall clock is changed.
std::int64_t MonotonicNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

std::int64_t MonotonicMs() { return MonotonicNs() / 1'000'000; }

// Nanoseconds from nowNs until the millisecond dueMs, 0 when it has passed. Computed in
// milliseconds first and capped at a day, so no due time overflows the multiplication; a wait
// that ends early is simply taken again.
std::int64_t WaitNsUntil(std::int64_t dueMs, std::int64_t nowNs) {
    constexpr std::int64_t DAY_MS = 24LL * 60 * 60 * 1000;
    const std::int64_t nowMs = nowNs / 1'000'000;
    if (dueMs <= nowMs) return 0;
    const std::int64_t leftMs = dueMs - nowMs > DAY_MS ? DAY_MS : dueMs - nowMs;
    // Example: dueMs 1005 at nowNs 1'000'300'000 gives nowMs 1000 and leftMs 5. The result is
    // 5'000'000 − 300'000 = 4'700'000 ns, ending on the millisecond boundary.
    return std::max<std::int64_t>(0, leftMs * 1'000'000 - nowNs % 1'000'000);
}

bool ParseIpv4(const std::string& text, NetworkIdentity::Ipv4& out) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    const auto* b = reinterpret_cast<const std::uint8_t*>(&a.s_addr);
    std::copy(b, b + 4, out.begin());
    return true;
}

}  // namespace

// Applies the initial state in order: sources, displays, ARC, disabled outputs, then the route,
// with route->first going to output 1. SetIdentity gets the model's current values for anything
// not given on the command line, and the port counts always pass through unchanged. Both pacers
// get the 19200 8N2 byte time only with --pace.
SimServer::SimServer(SimOptions options)
    : m_opt(std::move(options)),
      m_model(m_opt.model),
      m_pacer(m_opt.pace ? LinePacer::NS_PER_BYTE_19200_8N2 : 0),
      m_inPacer(m_opt.pace ? LinePacer::NS_PER_BYTE_19200_8N2 : 0) {
    for (int in : m_opt.connectedInputs) m_model.ConnectSource(in, true);
    for (int out : m_opt.connectedOutputs) m_model.ConnectDisplay(out, true);
    for (int out : m_opt.arcOutputs) m_model.SetArc(out, true);
    for (int out : m_opt.disabledOutputs) m_model.SetOutputEnabled(out, false);
    if (m_opt.route) {
        m_model.SetRoute(1, m_opt.route->first);
        m_model.SetRoute(2, m_opt.route->second);
    }
    const DeviceState& s = m_model.State();
    m_model.SetIdentity(
        m_opt.deviceType.value_or(s.deviceType), s.portCountA, s.portCountB,
        m_opt.version ? static_cast<std::uint8_t>(m_opt.version->first) : s.versionMajor,
        m_opt.version ? static_cast<std::uint8_t>(m_opt.version->second) : s.versionMinor);
    for (const FaultRule& r : m_opt.faults) m_model.Faults().Add(r);
    // The tracing callbacks capture this. They are installed only when logging is on.
    if (!m_opt.quiet) {
        m_model.SetTrace([this](int link, char dir, const std::uint8_t* p, std::size_t n,
                                const char* note) { LogBytes(LinkName(link), dir, p, n, note); });
        m_udp.SetLog([this](char dir, const char* service, const std::string& peer,
                            const std::uint8_t* p, std::size_t n) {
            LogBytes(std::string("udp ") + service + " " + peer, dir, p, n, "");
        });
    }
}

SimServer::~SimServer() {
    m_pty.Close();
    // Clears the global only if it still points at this server's pipe, so a later signal is not
    // written to a closed or reused descriptor.
    if (g_signalPipe == m_stopPipe[1]) g_signalPipe = -1;
    for (int fd : m_stopPipe)
        if (fd >= 0) ::close(fd);
}

bool SimServer::Start(std::string* error) {
    // Non-blocking, so the signal handler's write never blocks. Close-on-exec keeps the pipe out
    // of any program started with exec.
    if (::pipe2(m_stopPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        if (error) *error = "pipe failed";
        return false;
    }
    NetworkIdentity& net = m_model.Network();
    if (m_opt.mac) {
        // SimOptionsParser already required exactly six hex bytes here, so b is used without a
        // check.
        auto b = HexText::Parse(*m_opt.mac);
        std::copy(b->begin(), b->end(), net.mac.begin());
    }
    if (m_opt.ip && !ParseIpv4(*m_opt.ip, net.ip)) {
        if (error) *error = "--ip: not an IPv4 address: " + *m_opt.ip;
        return false;
    }
    if (!m_opt.ip) {
        // The search reply carries an address where this simulator really serves TCP, so a
        // controller that finds it connects here and nowhere else.
        NetworkIdentity::Ipv4 bound{};
        const bool tcpConcrete = ParseIpv4(m_opt.tcpBind, bound) && bound[0] != 0;
        const bool udpConcrete = !tcpConcrete && ParseIpv4(m_opt.udpBind, bound) && bound[0] != 0;
        net.ip = tcpConcrete || udpConcrete ? bound : NetworkIdentity::Ipv4{127, 0, 0, 1};
    }
    net.dhcp = !m_opt.staticIp;

    if (m_opt.pty) {
        std::string why;
        // The /tmp fallback is used only when it is this user's alone (made 0700 here).
        std::string dir = m_opt.portDir.empty() ? MakePortAliasDir(&why) : m_opt.portDir;
        // An empty folder from MakePortAliasDir means it failed, and why holds the reason.
        if (dir.empty()) {
            if (error) *error = why;
            return false;
        }
        if (!m_pty.Open(dir, m_opt.comNumber, m_opt.forceAlias, error)) return false;
        m_ptyOpen = true;
        Log("serial port " + m_pty.AliasPath() + " -> " + m_pty.SlavePath() +
            (m_opt.pace ? " (paced at 19200 baud 8N2)" : ""));
    }
    if (m_opt.tcpPort != 0) {
        // PORT_AUTO becomes 0 so the system picks a free port. net.tcpPort then takes the port
        // actually bound, which is what the search reply advertises.
        int port = m_opt.tcpPort == PORT_AUTO ? 0 : m_opt.tcpPort;
        m_tcp.SetIdleMs(m_opt.tcpIdleMs);
        if (!m_tcp.Listen(m_opt.tcpBind, port, error)) return false;
        net.tcpPort = static_cast<std::uint16_t>(m_tcp.Port());
        Log("TCP command service on " + m_opt.tcpBind + ":" + std::to_string(m_tcp.Port()));
    }
    if (!m_opt.udpBind.empty()) {
        // As for TCP, "auto" is passed on as 0 and the real ports are read back from m_udp for
        // logging and the ready line.
        int sp = m_opt.searchPort == PORT_AUTO ? 0 : m_opt.searchPort;
        int cp = m_opt.configPort == PORT_AUTO ? 0 : m_opt.configPort;
        if (!m_udp.Open(m_opt.udpBind, sp, cp, error)) return false;
        m_udpOpen = true;
        Log("UDP search on " + m_opt.udpBind + ":" + std::to_string(m_udp.SearchPort()) +
            ", configuration on port " + std::to_string(m_udp.ConfigPort()));
    }
    return true;
}

// Services that are not open show "-" or 0. For example, "READY pty=- tcp=8000 search=0 config=0"
// with --no-pty and no --udp-bind. The TCP port is read back from the listener, so "auto" shows
// its real number.
std::string SimServer::ReadyLine() const {
    return "READY pty=" + (m_ptyOpen ? m_pty.AliasPath() : std::string("-")) +
           " tcp=" + std::to_string(m_tcp.ListenFd() >= 0 ? m_tcp.Port() : 0) +
           " search=" + std::to_string(m_udpOpen ? m_udp.SearchPort() : 0) +
           " config=" + std::to_string(m_udpOpen ? m_udp.ConfigPort() : 0);
}

// sa_flags is left 0, so an interrupted ppoll is not restarted and the pipe byte then ends Run.
// SIGPIPE is ignored so a write to a closed peer returns an error instead of ending the process.
void SimServer::InstallSignalHandlers() {
    g_signalPipe = m_stopPipe[1];
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

void SimServer::RequestStop() {
    // Straight to this server's own pipe: it works with or without the signal handlers.
    if (m_stopPipe[1] < 0) return;
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(m_stopPipe[1], &c, 1);
}

void SimServer::Log(const std::string& line) const {
    // Quiet silences every line here, errors included. Lines carry the local time of day to the
    // millisecond.
    if (m_opt.quiet) return;
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    ::localtime_r(&ts.tv_sec, &local);
    std::fprintf(stderr, "%02d:%02d:%02d.%03ld %s\n", local.tm_hour, local.tm_min, local.tm_sec,
                 ts.tv_nsec / 1'000'000, line.c_str());
}

void SimServer::LogBytes(const std::string& where, char dir, const std::uint8_t* p, std::size_t n,
                         const char* note) const {
    // 'I' marks bytes received ("<-"); any other dir means sent ("->"). A note follows the bytes
    // after two spaces, or stands alone when there are no bytes.
    std::string line = where + (dir == 'I' ? " <- " : " -> ") + (p ? HexText::Dump(p, n) : "");
    if (note && *note) line += std::string(p && n ? "  (" : "(") + note + ")";
    Log(line);
}

std::string SimServer::LinkName(int link) const {
    // TCP links carry the number m_nextLink had when they were accepted, hence "tcp#N".
    if (link == PTY_LINK) return "COM" + std::to_string(m_opt.comNumber);
    if (link == ALL_LINKS) return "all";
    return "tcp#" + std::to_string(link);
}

// Clears both pacers and resets the model's serial-link state before reopening, so nothing queued
// or half-received for the old session reaches the new one. A failed reopen is only logged.
void SimServer::PtyHangUp() {
    std::string error;
    m_pacer.Clear();
    m_inPacer.Clear();
    m_model.ResetLink(PTY_LINK);
    if (!m_pty.Reopen(&error)) {
        Log("serial port: cannot start over: " + error);
        return;
    }
    Log("serial port hung up; " + m_pty.AliasPath() + " -> " + m_pty.SlavePath());
}

void SimServer::Deliver(const Emission& e) {
    // ALL_LINKS reaches the pty and every TCP client. A hang-up on the pty reopens it instead of
    // writing bytes.
    auto toPty = e.link == PTY_LINK || e.link == ALL_LINKS;
    if (toPty && m_ptyOpen) {
        if (e.hangUp) {
            PtyHangUp();
        } else {
            // Queued in the pacer stamped now, then written at once as far as the pacer allows.
            // The rest waits for POLLOUT or the pacer deadline in Run.
            m_pacer.Push(e.bytes.data(), e.bytes.size(), MonotonicNs());
            WritePty();
        }
    }
    // Link numbers are collected first because Drop changes the client list that is being
    // iterated.
    std::vector<int> links;
    for (auto& c : m_tcp.Clients())
        if (e.link == c.link || e.link == ALL_LINKS) links.push_back(c.link);
    for (int link : links) {
        // A hang-up drops the client without sending. A failed Send drops it too. Either way the
        // model forgets that link's state.
        if (e.hangUp || !m_tcp.Send(link, e.bytes.data(), e.bytes.size())) {
            Log(LinkName(link) + (e.hangUp ? " hung up" : " dropped (peer not reading)"));
            m_tcp.Drop(link);
            m_model.ResetLink(link);
        }
    }
}

void SimServer::SaveFirmware() {
    const DeviceState& s = m_model.State();
    // Called after every Feed. restartDoneMs marks one completed upload, so each image is written
    // once when the model reaches Restarting, not again on later calls.
    if (m_opt.firmwareOut.empty() || s.firmwarePhase != FirmwarePhase::Restarting ||
        s.restartDoneMs == m_savedRestartMs)
        return;
    m_savedRestartMs = s.restartDoneMs;
    // Under a temporary name first, so a reader never sees half an image.
    const std::string tmp = m_opt.firmwareOut + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    bool ok = f != nullptr;
    if (f) {
        const auto& image = s.firmwareImage;
        ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
        // fclose runs even when fwrite fell short, so the file is always closed. ok requires both
        // to succeed.
        ok = std::fclose(f) == 0 && ok;
    }
    // rename replaces the target in one step, so a reader sees either the old or the new image. On
    // any failure the temporary file is removed.
    ok = ok && std::rename(tmp.c_str(), m_opt.firmwareOut.c_str()) == 0;
    if (!ok) {
        std::remove(tmp.c_str());
        Log("firmware image: cannot write " + m_opt.firmwareOut + ": " + std::strerror(errno));
        return;
    }
    Log("firmware image of " + std::to_string(s.firmwareImage.size()) + " bytes written to " +
        m_opt.firmwareOut);
}

// Hands the model every received byte whose line time has come, in chunks of up to 1024, until
// none is due.
void SimServer::FeedPacedInput() {
    std::array<std::uint8_t, 1024> buf;
    for (;;) {
        const std::int64_t now = MonotonicNs();
        const std::size_t n = m_inPacer.Peek(buf.data(), buf.size(), now);
        if (n == 0) return;
        // Consumed on the line's own schedule, so a late wake-up does not delay later bytes.
        const std::int64_t due = m_inPacer.NextNs().value_or(now);
        m_inPacer.Consume(n, due);
        m_model.Feed(buf.data(), n, now / 1'000'000, PTY_LINK);
        SaveFirmware();
    }
}

// Writes what the pacer releases by now. A short write consumes only the bytes written, so the
// rest goes out on a later call. Output is consumed at now, unlike paced input.
void SimServer::WritePty() {
    std::array<std::uint8_t, 4096> buf;
    for (;;) {
        std::int64_t now = MonotonicNs();
        std::size_t n = m_pacer.Peek(buf.data(), buf.size(), now);
        if (n == 0) return;
        long w = m_pty.Write(buf.data(), n);
        if (w <= 0) return;  // the line is full; POLLOUT brings us back
        m_pacer.Consume(static_cast<std::size_t>(w), now);
    }
}

void SimServer::ServicePty(short revents) {
    if (revents & POLLIN) {
        std::array<std::uint8_t, 1024> buf;
        for (;;) {
            long n = m_pty.Read(buf.data(), buf.size());
            // Reads until the master gives 0 or an error such as EAGAIN, so one wake-up drains all
            // that is waiting.
            if (n <= 0) break;
            if (m_opt.pace) {
                // A pseudo-terminal takes a write at once; a real line delivers the last of
                // its bytes 11 bit times each later.
                m_inPacer.Push(buf.data(), static_cast<std::size_t>(n),
                               MonotonicNs() + LinePacer::NS_PER_BYTE_19200_8N2);
                continue;
            }
            m_model.Feed(buf.data(), static_cast<std::size_t>(n), MonotonicMs(), PTY_LINK);
            SaveFirmware();
        }
        // Passes on paced bytes already due. Later ones wait for the deadline Run takes from
        // m_inPacer.
        FeedPacedInput();
    }
    if (revents & POLLOUT) WritePty();
}

// Does one read per wake-up and hands the raw chunk with the current time to ControlChannel. Each
// answer is printed as its own line and flushed at once, so a process reading standard output sees
// it without buffering delay.
void SimServer::ServiceControl() {
    std::array<char, 512> buf;
    const ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
    if (n > 0) {
        m_control.Feed(buf.data(), static_cast<std::size_t>(n), MonotonicMs(),
                       [](const std::string& answer) {
                           std::printf("%s\n", answer.c_str());
                           std::fflush(stdout);
                       });
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        m_controlOpen = false;  // end of input: the simulator goes on without the channel
        Log("control channel closed");
    }
}

// Returns 0 when the stop pipe becomes readable and 1 when ppoll fails. waitNs −1 means wait with
// no timeout.
int SimServer::Run() {
    m_controlOpen = m_opt.control;
    std::vector<pollfd> fds;
    std::vector<Emission> due;
    for (;;) {
        // Paced input that came due during the last pass is fed first, so any answer it schedules
        // counts toward the deadline computed next.
        FeedPacedInput();
        // Deadline: the model's next answer and the pacers' next bytes.
        std::int64_t nowNs = MonotonicNs();
        std::int64_t waitNs = -1;
        if (auto d = m_model.NextDueMs()) waitNs = WaitNsUntil(*d, nowNs);
        // Bytes already due wait for POLLOUT; only a paced byte still to come sets a deadline.
        if (auto p = m_pacer.NextNs(); p && m_pacer.Ready(nowNs) == 0) {
            std::int64_t w = std::max<std::int64_t>(0, *p - nowNs);
            waitNs = waitNs < 0 ? w : std::min(waitNs, w);
        }
        if (auto p = m_inPacer.NextNs()) {
            std::int64_t w = std::max<std::int64_t>(0, *p - nowNs);
            waitNs = waitNs < 0 ? w : std::min(waitNs, w);
        }

        fds.clear();
        // The stop pipe is always fds[0]. Each other *At index is read only under the same
        // condition that pushed it, so their 0 defaults are never used.
        fds.push_back({m_stopPipe[0], POLLIN, 0});
        std::size_t ptyAt = 0, watchAt = 0, listenAt = 0, udpAt = 0, clientsAt;
        if (m_ptyOpen) {
            ptyAt = fds.size();
            short ev = POLLIN;
            // POLLOUT is asked for only while held bytes are already due. A writable pty would
            // otherwise wake ppoll at once with nothing to send.
            if (m_pacer.Held() && m_pacer.Ready(nowNs)) ev |= POLLOUT;
            fds.push_back({m_pty.MasterFd(), ev, 0});
            watchAt = fds.size();
            fds.push_back({m_pty.WatchFd(), POLLIN, 0});  // -1 is skipped by poll
        }
        if (m_tcp.ListenFd() >= 0) {
            listenAt = fds.size();
            fds.push_back({m_tcp.ListenFd(), POLLIN, 0});
        }
        if (m_udpOpen) {
            udpAt = fds.size();
            fds.push_back({m_udp.SearchFd(), POLLIN, 0});
            fds.push_back({m_udp.ConfigFd(), POLLIN, 0});
        }
        std::size_t controlAt = 0;
        if (m_controlOpen) {
            controlAt = fds.size();
            fds.push_back({STDIN_FILENO, POLLIN, 0});
        }
        clientsAt = fds.size();
        for (auto& c : m_tcp.Clients())
            fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});

        timespec ts{}, *tsp = nullptr;
        if (waitNs >= 0) {
            ts.tv_sec = waitNs / 1'000'000'000;
            ts.tv_nsec = waitNs % 1'000'000'000;
            tsp = &ts;
        }
        // The timespec keeps nanoseconds, so pacer deadlines shorter than a millisecond are waited
        // for as computed rather than rounded.
        int rc = ::ppoll(fds.data(), fds.size(), tsp, nullptr);
        // EINTR falls through to the due-emission step without servicing any descriptor.
        if (rc < 0 && errno != EINTR) {
            Log(std::string("poll failed: ") + std::strerror(errno));
            return 1;
        }
        // A stop request wins over everything else that is ready in the same pass.
        if (rc > 0 && fds[0].revents) {
            Log("stopping");
            return 0;
        }
        if (rc > 0) {
            if (m_ptyOpen) {
                if (fds[watchAt].revents & POLLIN) {
                    switch (m_pty.ReadWatch()) {
                        case PtyPort::Change::Opened:
                            Log(LinkName(PTY_LINK) + " opened");
                            break;
                        case PtyPort::Change::Closed:
                            // When the other end closes, queued bytes in both directions and the
                            // model's serial-link state are dropped, so a later session starts
                            // with empty queues.
                            Log(LinkName(PTY_LINK) + " closed");
                            m_pacer.Clear();
                            m_inPacer.Clear();
                            m_model.ResetLink(PTY_LINK);
                            break;
                        case PtyPort::Change::None:
                            break;
                    }
                }
                if (fds[ptyAt].revents) ServicePty(fds[ptyAt].revents);
            }
            if (m_udpOpen) {
                if (fds[udpAt].revents & POLLIN) m_udp.Service(m_udp.SearchFd(), m_model.Network());
                if (fds[udpAt + 1].revents & POLLIN)
                    m_udp.Service(m_udp.ConfigFd(), m_model.Network());
            }
            if (m_controlOpen && fds[controlAt].revents) ServiceControl();
            // Clients: read before accepting, since accepting changes the list.
            std::vector<int> gone;
            // i − clientsAt matches Clients() as it was when fds was built. Drops are postponed to
            // gone so the list does not change during this loop, and the bound check skips any
            // entry past its end.
            for (std::size_t i = clientsAt; i < fds.size(); ++i) {
                auto* c = i - clientsAt < m_tcp.Clients().size() ? &m_tcp.Clients()[i - clientsAt]
                                                                 : nullptr;
                if (!c || !fds[i].revents) continue;
                bool alive = true;
                // POLLHUP and POLLERR also lead to recv, which then returns 0 or an error and
                // marks the client gone.
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    std::array<std::uint8_t, 1024> buf;
                    ssize_t n = ::recv(c->fd, buf.data(), buf.size(), 0);
                    if (n > 0) {
                        c->lastActiveMs = MonotonicMs();
                        m_model.Feed(buf.data(), static_cast<std::size_t>(n), MonotonicMs(),
                                     c->link);
                        SaveFirmware();
                    } else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                        alive = false;
                }
                // Sends queued output. false means the client can no longer be written to.
                if (alive && (fds[i].revents & POLLOUT)) alive = m_tcp.Flush(*c);
                if (!alive) gone.push_back(c->link);
            }
            for (int link : gone) {
                Log(LinkName(link) + " closed");
                m_tcp.Drop(link);
                m_model.ResetLink(link);
            }
            // Accepting after the read loop keeps the pointers and indexes used above valid. When
            // the service is full, Accept may give an idle client's slot to the new one and
            // reports the evicted link through dropped. Its model state is then reset.
            if (m_tcp.ListenFd() >= 0 && (fds[listenAt].revents & POLLIN)) {
                int dropped = -1;
                int link = m_tcp.Accept(m_nextLink, MonotonicMs(), &dropped);
                if (dropped >= 0) {
                    Log(LinkName(dropped) + " closed: idle, its slot taken by a new client");
                    m_model.ResetLink(dropped);
                }
                if (link >= 0) {
                    // Link numbers only grow, so a new client never gets an old one's number or
                    // model state.
                    ++m_nextLink;
                    Log(LinkName(link) + " connected from " + m_tcp.Find(link)->peer);
                }
            }
        }

        due.clear();
        // Emissions due by now are taken in one batch and delivered in the order the model returns
        // them.
        m_model.TakeDue(MonotonicMs(), due);
        for (const Emission& e : due) Deliver(e);
        // Writes queued bytes whose paced time arrived during the wait, even when no emission came
        // due.
        if (m_ptyOpen && m_pacer.Held()) WritePty();
    }
}

}  // namespace hmc::sim

// The UDP commands: the switcher search and the network configuration request.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>

#include "cli/CliApp.h"
#include "cli/CliArgs.h"
#include "cli/FrameText.h"

namespace hmc::cli {

namespace {

// Used when --timeout is 0, and always for the search NetConfig runs after a successful
// configuration.
constexpr int SEARCH_DEFAULT_MS = 2000;
// Default wait for the configuration answer when --timeout is 0.
constexpr int CONFIG_TIMEOUT_MS = 15000;
// Size of every receive buffer; recvfrom on a datagram socket drops the bytes of a longer datagram
// beyond this.
constexpr std::size_t DATAGRAM_MAX = 1024;

std::string IpText(const udp::Ipv4& ip) {
    return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
           std::to_string(ip[3]);
}

// Uppercase hex pairs joined by colons, e.g. {0x00,0x1A,0x2B,0x3C,0x4D,0x5E} gives
// "00:1A:2B:3C:4D:5E".
std::string MacText(const udp::Mac& mac) {
    std::string s;
    // Room for ":XX" plus the terminating NUL; the first pair is written without the colon.
    char buf[4];
    for (std::size_t i = 0; i < mac.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? ":%02X" : "%02X", mac[i]);
        s += buf;
    }
    return s;
}

// A broadcast datagram socket bound to localPort on bindAddr (any address when empty). When the
// port is taken (the controller is running its own search), an ephemeral port is used and
// *note says so; switches answer the sender's port.
int OpenDatagram(const std::string& bindAddr, int localPort, std::string* error,
                 std::string* note) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("cannot make a UDP socket: ") + std::strerror(errno);
        return -1;
    }
    // SO_BROADCAST is what lets sendto reach the broadcast address; both options are set before
    // bind so they apply to it.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(localPort));
    // An empty bindAddr listens on every interface.
    if (bindAddr.empty()) {
        a.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (::inet_pton(AF_INET, bindAddr.c_str(), &a.sin_addr) != 1) {
        ::close(fd);
        *error = "'" + bindAddr + "' is not an IPv4 address of this machine";
        return -1;
    }
    // Only EADDRINUSE gets a second try, with port 0 so the kernel picks a free port; any other
    // bind error, or a failed retry, ends in *error.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno == EADDRINUSE) {
            a.sin_port = 0;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                *note = "UDP port " + std::to_string(localPort) +
                        " is taken by another program; answers sent to it will be missed";
                return fd;
            }
        }
        // errno is saved first because close may overwrite it.
        const int err = errno;
        ::close(fd);
        *error = "cannot bind UDP port " + std::to_string(localPort) +
                 (bindAddr.empty() ? "" : " on " + bindAddr) + ": " + std::strerror(err);
        return -1;
    }
    return fd;
}

bool Broadcast(int fd, int port, const std::uint8_t* p, std::size_t n, std::string* error) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (::sendto(fd, p, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
        static_cast<ssize_t>(n)) {
        *error = std::string("cannot send the broadcast: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// One datagram before the deadline, and the IPv4 address it came from; -1 at the deadline.
ssize_t ReceiveUntil(int fd, std::uint8_t* buf, Clock::time_point deadline,
                     udp::Ipv4* from = nullptr) {
    // The remaining time is recomputed on each pass, so a poll timeout, an interrupted poll or a
    // failed recvfrom loops back without waiting past the deadline. Example: with a 2000 ms
    // deadline and a datagram after 300 ms, the call returns it, and the next call polls for about
    // 1700 ms.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // A remainder below one millisecond truncates to 0 here and also ends the wait.
        if (left <= 0) return -1;
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc <= 0) continue;
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        const ssize_t r =
            ::recvfrom(fd, buf, DATAGRAM_MAX, 0, reinterpret_cast<sockaddr*>(&sa), &len);
        if (r < 0) continue;
        if (from) {
            // After conversion to host order the high byte is the first dotted octet, so it goes
            // into from[0].
            const std::uint32_t a = ntohl(sa.sin_addr.s_addr);
            *from = {static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16),
                     static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a)};
        }
        return r;
    }
}

}  // namespace

// Returns EXIT_DONE (0) when --bind is empty or is a dotted IPv4 address, so callers go on only on
// zero.
int CliApp::CheckBindAddress() {
    in_addr a{};
    if (m_opt.interface.empty() || ::inet_pton(AF_INET, m_opt.interface.c_str(), &a) == 1)
        return EXIT_DONE;
    return UsageError("--bind wants an IPv4 address such as 192.168.1.2, not '" + m_opt.interface +
                      "'");
}

// Broadcasts the one-byte search request on SEARCH_PORT and appends each qualifying answer to
// found until the deadline. It returns EXIT_DONE even when nothing answered, and an error code
// only when the socket cannot be opened or the send fails.
int CliApp::RunSearch(int timeoutMs, std::vector<udp::SSearchAnswer>& found) {
    std::string error, note;
    const int fd = OpenDatagram(m_opt.interface, udp::SEARCH_PORT, &error, &note);
    if (fd < 0) return OpenError(error);
    if (!note.empty()) std::cerr << "hdmi-matrix: " << note << '\n';
    const std::uint8_t request = udp::SEARCH_REQUEST;
    if (m_opt.trace) std::cerr << TimeStamp() << " -> udp " << HexBytes(&request, 1) << '\n';
    if (!Broadcast(fd, udp::SEARCH_PORT, &request, 1, &error)) {
        ::close(fd);
        return OpenError(error);
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::uint8_t buf[DATAGRAM_MAX];
    udp::Ipv4 from{};
    // The loop ends only at the deadline, not at the first answer, so every switch that answers
    // within the window is gathered.
    for (ssize_t n; (n = ReceiveUntil(fd, buf, deadline, &from)) >= 0;) {
        if (m_opt.trace)
            std::cerr << TimeStamp() << " <- udp " << HexBytes(buf, static_cast<std::size_t>(n))
                      << '\n';
        udp::SSearchAnswer a;
        // Our own request comes back as a one-byte broadcast; short or unmarked datagrams are
        // not switches.
        if (!udp::DecodeSearchReply(buf, static_cast<std::size_t>(n), a) || !a.marked) continue;
        // As the controller does: an answer counts when it names the address it came from.
        if (!udp::AnswerFromItsOwnAddress(a, from)) continue;
        // A duplicate is the same MAC at the same IP; one MAC answering from two addresses gives
        // two entries.
        const bool dup = std::any_of(found.begin(), found.end(), [&](const udp::SSearchAnswer& f) {
            return f.mac == a.mac && f.ip == a.ip;
        });
        // Once the list holds SWITCHER_LIST_MAX entries, further answers are still read until the
        // deadline but dropped.
        if (!dup && found.size() < udp::SWITCHER_LIST_MAX) found.push_back(a);
    }
    ::close(fd);
    return EXIT_DONE;
}

int CliApp::Search() {
    if (const int rc = CheckBindAddress()) return rc;
    std::vector<udp::SSearchAnswer> found;
    // A --timeout of 0 (not given) means SEARCH_DEFAULT_MS.
    if (const int rc = RunSearch(m_opt.timeoutMs > 0 ? m_opt.timeoutMs : SEARCH_DEFAULT_MS, found))
        return rc;
    // In JSON mode the failure document still carries an empty switches array, so readers find the
    // key in both outcomes.
    if (found.empty()) {
        // A search that found nothing failed: the document says so as the exit status does.
        const std::string why = "no switch answered the search";
        std::cerr << "hdmi-matrix: " << why << '\n';
        if (m_opt.json) {
            JsonWriter j = FailureJson(EXIT_SWITCH, why);
            j.Field("reason", "no answer").Key("switches").BeginArray().EndArray();
            std::cout << j.EndObject().Text() << '\n';
        }
        return EXIT_SWITCH;
    }
    if (m_opt.json) {
        BeginJson().Key("switches").BeginArray();
        for (const auto& a : found)
            m_json.BeginObject().Field("ip", IpText(a.ip)).Field("mac", MacText(a.mac)).EndObject();
        m_json.EndArray();
        return FinishJson();
    }
    for (const auto& a : found) std::cout << IpText(a.ip) << "  " << MacText(a.mac) << '\n';
    return EXIT_DONE;
}

// args[1] is the switch's current MAC. An optional args[2] is the MAC it should take; without it,
// the MAC stays the same.
int CliApp::NetConfig() {
    if (const int rc = CheckBindAddress()) return rc;
    const auto current = ParseMac(m_opt.args[1]);
    if (!current) return UsageError("'" + m_opt.args[1] + "' is not a MAC address");
    auto next = current;
    if (m_opt.args.size() == 3) {
        next = ParseMac(m_opt.args[2]);
        if (!next) return UsageError("'" + m_opt.args[2] + "' is not a MAC address");
        // The low bit of the first octet marks an IEEE group address: 01:00:5E:… is rejected,
        // 00:1A:… passes. Only the new MAC is checked this way.
        if (((*next)[0] & 0x01) != 0)
            return UsageError("'" + m_opt.args[2] + "' is a group address, not a device's");
    }
    const auto request = udp::BuildAutoConfigRequest(*current, *next);
    std::string error, note;
    // The socket is opened only after both MACs are valid, so a usage error sends nothing.
    const int fd = OpenDatagram(m_opt.interface, udp::CONFIG_PORT, &error, &note);
    if (fd < 0) return OpenError(error);
    if (!note.empty()) std::cerr << "hdmi-matrix: " << note << '\n';
    if (m_opt.trace)
        std::cerr << TimeStamp() << " -> udp " << HexBytes(request.data(), request.size()) << '\n';
    if (!Broadcast(fd, udp::CONFIG_PORT, request.data(), request.size(), &error)) {
        ::close(fd);
        return OpenError(error);
    }
    const int waitMs = m_opt.timeoutMs > 0 ? m_opt.timeoutMs : CONFIG_TIMEOUT_MS;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    std::uint8_t buf[DATAGRAM_MAX];
    int verdict = -1;  // -1 no answer, 0 taken, 1 refused
    // The loop stops at the first datagram that decides the verdict, or at the deadline.
    for (ssize_t n; verdict < 0 && (n = ReceiveUntil(fd, buf, deadline)) >= 0;) {
        const auto len = static_cast<std::size_t>(n);
        if (m_opt.trace) std::cerr << TimeStamp() << " <- udp " << HexBytes(buf, len) << '\n';
        // Our own broadcast comes back too; it carries status FF.
        if (len < udp::CONFIG_SIZE || std::equal(request.begin(), request.end(), buf)) continue;
        // The first other full-length reply decides: ConfigReplyOk gives taken (0), anything else
        // refused (1).
        verdict = udp::ConfigReplyOk(buf, len) ? 0 : 1;
    }
    ::close(fd);
    const std::string step = "network configuration of " + MacText(*current);
    // Writes the failure to standard error and, in JSON mode, as a failure document; it always
    // yields EXIT_SWITCH.
    const auto fail = [&](const std::string& why, const char* reason) {
        std::cerr << "hdmi-matrix: " << step << ": " << why << '\n';
        if (m_opt.json) {
            JsonWriter j = FailureJson(EXIT_SWITCH, step + ": " + why);
            j.Field("reason", reason).EndObject();
            std::cout << j.Text() << '\n';
        }
        return EXIT_SWITCH;
    };
    // Seconds with one truncated decimal: 15000 gives "15.0 s", 2500 gives "2.5 s", 1234 gives
    // "1.2 s".
    if (verdict < 0)
        return fail("no answer within " + std::to_string(waitMs / 1000) + "." +
                        std::to_string(waitMs % 1000 / 100) + " s",
                    "no answer");
    if (verdict > 0) return fail("the switch refused the settings", "refused");
    // As the controller does, search again: the switch's answer shows where it is now.
    std::vector<udp::SSearchAnswer> found;
    // This search always waits SEARCH_DEFAULT_MS, whatever --timeout says; if it cannot open or
    // send, that error is returned even though the switch took the settings.
    if (const int rc = RunSearch(SEARCH_DEFAULT_MS, found)) return rc;
    std::optional<udp::SSearchAnswer> now;
    // When the new MAC answered from more than one address, the last entry in found wins.
    for (const auto& a : found)
        if (a.mac == *next) now = a;
    // Not seeing the switch is still success: JSON gives "ip": null, and the text says it was not
    // seen yet.
    if (m_opt.json) {
        BeginJson().Field("mac", MacText(*next)).Field("dhcp", true);
        if (now)
            m_json.Field("ip", IpText(now->ip));
        else
            m_json.Key("ip").Null();
        return FinishJson();
    }
    std::cout << MacText(*next) << ": automatic address (DHCP) set"
              << (now ? ", now at " + IpText(now->ip) : std::string(", not seen in the search yet"))
              << '\n';
    return EXIT_DONE;
}

}  // namespace hmc::cli

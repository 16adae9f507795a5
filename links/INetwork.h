#pragma once
// The socket layer as the main window sees it: IPv4 stream and datagram sockets whose events
// arrive as window messages, on the window thread, with the socket's handle as the first
// parameter and the event code (low 16 bits) and error code (high 16 bits) as the second.
//
// Handles are never reused, so a message of a socket that has since been closed can always be
// told apart from the current socket's; operations on a closed or unknown handle fail harmlessly.

#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/Window.h"

namespace hmc {

using SocketHandle = std::uintptr_t;  // 0: no socket

// Event codes in the low 16 bits of the second message parameter.
inline constexpr int NET_READ = 1;
inline constexpr int NET_WRITE = 2;
inline constexpr int NET_ACCEPT = 8;
inline constexpr int NET_CONNECT = 16;
inline constexpr int NET_CLOSE = 32;

inline constexpr kit::LParam NetEvent(int event, int error = 0) {
    return static_cast<kit::LParam>((static_cast<unsigned>(error & 0xFFFF) << 16) |
                                    static_cast<unsigned>(event & 0xFFFF));
}
inline constexpr int NetEventCode(kit::LParam l) { return static_cast<int>(l & 0xFFFF); }
inline constexpr int NetErrorCode(kit::LParam l) { return static_cast<int>((l >> 16) & 0xFFFF); }

class INetwork {
public:
    virtual ~INetwork() = default;

    // A new IPv4 stream socket; its read, connect and close events reach target as msg. A read
    // event is reported once and again only after Receive has been called. 0 on failure.
    virtual SocketHandle OpenStream(kit::MessageTarget& target, unsigned msg) = 0;
    // Starts connecting to a dotted-decimal IPv4 address; the result arrives as the connect
    // event (error code 0 on success). Text that is not an address fails the same way.
    virtual void Connect(SocketHandle s, const std::string& ipv4, std::uint16_t port) = 0;
    // A datagram socket bound to any local address and port, broadcasting allowed; each
    // datagram that arrives is one read event to target as msg. 0 on failure (port taken).
    virtual SocketHandle OpenDatagram(kit::MessageTarget& target, unsigned msg,
                                      std::uint16_t port) = 0;
    // Receives what is available (a stream) or one datagram, at most cap bytes. Returns the
    // number of bytes, 0 when nothing is there or the peer closed, -1 on error or a closed
    // handle. Re-arms the socket's read event.
    virtual int Receive(SocketHandle s, std::uint8_t* buf, std::size_t cap) = 0;
    // Receive, and the sender's dotted-decimal IPv4 address in *from ("" when unknown).
    virtual int ReceiveFrom(SocketHandle s, std::uint8_t* buf, std::size_t cap,
                            std::string* from) = 0;
    // Takes bytes for a connected stream without waiting: what the socket cannot take now is
    // kept and sent, in order, as soon as it can. Returns n, or -1 when the stream is gone or
    // more is kept than a stuck peer deserves, in which case the stream is ended and its close
    // event follows.
    virtual int Send(SocketHandle s, const std::uint8_t* p, std::size_t n) = 0;
    // Sends one datagram to a dotted-decimal address and port; the number sent or -1.
    virtual int SendTo(SocketHandle s, const std::string& ipv4, std::uint16_t port,
                       const std::uint8_t* p, std::size_t n) = 0;
    // Closes the socket; no event of it is reported after this returns. 0 is ignored.
    virtual void Close(SocketHandle s) = 0;
};

// Where the network features send to and listen on. The defaults are the switch's: the search
// and the configuration use the same port on both sides. Tests move them.
struct SNetworkSettings {
    std::uint16_t tcpPort = 8000;
    std::uint16_t searchPort = 30600;
    std::uint16_t configPort = 30601;
    std::uint16_t searchBindPort = 30600;  // 0: any free port
    std::uint16_t configBindPort = 30601;
    std::string broadcast = "255.255.255.255";
};

}  // namespace hmc

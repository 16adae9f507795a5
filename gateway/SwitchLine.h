#pragma once
// The gateway's line to one switch: a serial port (through links/'s POSIX serial layer, watched
// by the event loop) or a TCP connection to a switch on the network. A line that cannot be opened
// or that fails (the USB adapter unplugged, the switch rebooted) is tried again every reopen
// period by itself; the owner is told when it opens and when it closes.

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gateway/GatewayConfig.h"

namespace hmc::gw {

class ISwitchLine {
public:
    using Opened = std::function<void()>;
    using Closed = std::function<void(const std::string& why)>;
    using Received = std::function<void(const std::uint8_t* data, std::size_t n)>;

    virtual ~ISwitchLine() = default;

    void SetCallbacks(Opened opened, Closed closed, Received received) {
        m_opened = std::move(opened);
        m_closed = std::move(closed);
        m_received = std::move(received);
    }
    // Starts opening; keeps trying until Stop.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool IsOpen() const = 0;
    // Writes all bytes or fails (the line is then closed and reopened).
    virtual bool Write(const std::uint8_t* data, std::size_t n) = 0;
    virtual std::string Name() const = 0;

protected:
    Opened m_opened;
    Closed m_closed;
    Received m_received;
};

// The line named by the switch's configuration: serial when a port is given, else TCP.
std::unique_ptr<ISwitchLine> MakeSwitchLine(const SSwitchConfig& config);

// The device path a serial port name stands for: COM<n> through the port-alias folder and the
// fixed blocks of tty names (links/ComPortNames.h), any other text as a path. "" with a reason
// in *error for a COM name that maps to nothing.
std::string ResolveSerialPath(const std::string& port, std::string* error);

}  // namespace hmc::gw

#pragma once
// The tool's connection to one switch: a serial port (line settings of the switch, locked for
// this program alone) or a TCP connection. Received bytes go through the shared reply assembler;
// complete frames wait in a small queue until the driver asks for them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "links/PosixSerialDevice.h"
#include "protocol/IFrameSink.h"
#include "protocol/SCmdFrame.h"
#include "protocol/SRxAssembler.h"

namespace hmc::cli {

using Clock = std::chrono::steady_clock;

class CliLink : private IFrameSink {
public:
    enum class Direction { Out, In };
    // Called for every frame or block written and every frame received.
    using Tracer = std::function<void(Direction, const std::uint8_t*, std::size_t)>;

    CliLink() : m_rx(this) {}
    ~CliLink() override;
    CliLink(const CliLink&) = delete;
    CliLink& operator=(const CliLink&) = delete;

    // False with the reason in *error when the port cannot be opened or locked.
    bool OpenSerial(const std::string& path, std::string* error);
    // host is an IPv4 address or a name; false with the reason in *error.
    bool OpenTcp(const std::string& host, int port, int timeoutMs, std::string* error);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // What the link is ("/dev/ttyUSB0", "192.0.2.1:8000").
    const std::string& Name() const { return m_name; }

    void SetTracer(Tracer t) { m_tracer = std::move(t); }

    // Writes all bytes (waits while the driver's buffer is full, at most 2 s). False when the
    // link failed.
    bool Write(const std::uint8_t* data, std::size_t n);
    // The next received frame that arrives before the deadline. False at the deadline or when
    // the link failed (Failed() tells).
    bool NextFrame(SCmdFrame& frame, Clock::time_point deadline);
    // Throws away frames received so far.
    void DropPending() { m_frames.clear(); }
    bool Failed() const { return m_failed; }
    const std::string& FailReason() const { return m_failReason; }

private:
    void DispatchReply(const std::uint8_t* frame13) override;
    bool ReadSome(int timeoutMs);

    PosixSerialDevice m_serial;
    int m_fd = -1;
    bool m_tcp = false;
    bool m_failed = false;
    std::string m_failReason;
    std::string m_name;
    SRxAssembler m_rx;
    std::deque<SCmdFrame> m_frames;
    Tracer m_tracer;
};

}  // namespace hmc::cli

#pragma once
// The hdmi-matrix-gateway process for the integration runs, and a plain blocking TCP client of
// it. Standard error goes to a log file; every wait is bounded; the process is stopped by its
// pid only.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/SCmdFrame.h"

namespace hmc::gw::test {

class GatewayProcess {
public:
    GatewayProcess();
    ~GatewayProcess();
    GatewayProcess(const GatewayProcess&) = delete;
    GatewayProcess& operator=(const GatewayProcess&) = delete;

    // Starts exe with args (env entries "NAME=value" added) and waits for its ready line.
    bool Start(const std::string& exe, const std::vector<std::string>& args,
               const std::vector<std::string>& env, int timeoutMs, std::string* error);
    // The TCP port a switch is served on (from the log's "serving" lines); 0 when unknown.
    int PortOf(const std::string& name) const;
    // Waits until the log holds text (bounded); false at the deadline.
    bool WaitForLog(const std::string& text, int timeoutMs, std::size_t from = 0) const;
    std::string Log() const;
    const std::string& Dir() const { return m_dir; }
    pid_t Pid() const { return m_pid; }
    void Signal(int sig) const;
    // Waits for the end; the exit code (128 + signal), -1 when it did not end in time.
    int Wait(int timeoutMs);
    void Kill();

private:
    std::string m_dir;
    std::string m_log;
    pid_t m_pid = -1;
    int m_exit = -1;
};

// A client of one switch: a blocking TCP connection to 127.0.0.1:port.
class RawClient {
public:
    explicit RawClient(int port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    bool Ok() const { return m_fd >= 0; }
    bool Send(const std::vector<std::uint8_t>& bytes);
    bool Send(SCmdFrame f);
    // The next frame within timeoutMs; false at the deadline or when the gateway closed.
    bool Next(SCmdFrame& f, int timeoutMs);
    // Sends f and waits for a frame; false on time-out.
    bool Exchange(const SCmdFrame& f, SCmdFrame& reply, int timeoutMs);
    // True once the gateway has closed this connection (waits at most timeoutMs).
    bool ClosedByPeer(int timeoutMs);

private:
    int m_fd = -1;
    std::vector<std::uint8_t> m_buf;
};

}  // namespace hmc::gw::test

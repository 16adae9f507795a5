#pragma once
// The simulator's event loop: one poll() over the pseudo-terminal, the TCP service, the UDP
// services and a self-pipe that SIGINT and SIGTERM write to. It feeds received bytes to the
// model on the monotonic clock and writes the model's answers when they fall due.

#include <cstdint>
#include <memory>
#include <string>

#include "sim/ControlChannel.h"
#include "sim/DeviceModel.h"
#include "sim/LinePacer.h"
#include "sim/PtyPort.h"
#include "sim/SimOptions.h"
#include "sim/TcpServer.h"
#include "sim/UdpResponder.h"

namespace hmc::sim {

class SimServer {
public:
    explicit SimServer(SimOptions options);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Opens every transport asked for; false with a message in *error.
    bool Start(std::string* error);
    // One line describing what is served: "READY pty=... tcp=... search=... config=...".
    std::string ReadyLine() const;
    // Runs until SIGINT/SIGTERM (after InstallSignalHandlers) or RequestStop; returns the exit
    // code.
    int Run();
    void RequestStop();
    void InstallSignalHandlers();

    DeviceModel& Model() { return m_model; }

private:
    static constexpr int PTY_LINK = 0;

    void Log(const std::string& line) const;
    void LogBytes(const std::string& where, char dir, const std::uint8_t* p, std::size_t n,
                  const char* note) const;
    std::string LinkName(int link) const;
    void Deliver(const Emission& e);
    void PtyHangUp();
    void ServicePty(short revents);
    void WritePty();
    // Hands the received bytes whose wire time has passed to the model (--pace).
    void FeedPacedInput();
    // Writes the received firmware image once a transfer has ended (--firmware-out).
    void SaveFirmware();
    // Reads commands from standard input and answers them on standard output.
    void ServiceControl();

    SimOptions m_opt;
    DeviceModel m_model;
    PtyPort m_pty;
    TcpServer m_tcp;
    UdpResponder m_udp;
    LinePacer m_pacer;    // what the switch sends on the pseudo-terminal
    LinePacer m_inPacer;  // what it receives there: a byte is in once its 11 bits have passed
    bool m_ptyOpen = false;
    bool m_udpOpen = false;
    ControlChannel m_control{m_model};
    bool m_controlOpen = false;  // standard input is read for commands
    int m_stopPipe[2] = {-1, -1};
    int m_nextLink = 1;
    std::int64_t m_savedRestartMs = -1;  // the transfer whose image was written last
};

}  // namespace hmc::sim

#pragma once
// One switch as the gateway serves it: its line (a serial port or a switch on the network), the
// arbitration of that line, the state cache kept by every reply and by the status poll, and the
// TCP service on which clients speak the switch's own protocol.
//
// The HTTP and MQTT front ends use only the public part of this class:
//
//   const SSwitchState& s = service.State();           // the cache, any time
//   int id = service.Subscribe([](const SSwitchState& s, StateChanges what) { ... });
//   service.Submit(SSwitchCommand::Route(3, 2), [](const SCommandResult& r) { ... });
//   service.SubmitSequence(ResetSequence(), onStep, onDone);   // presets: steps in order
//   service.RequestPoll();                              // read everything again soon
//
// Submit answers exactly once, always from the event loop (never from inside Submit): Confirmed
// with the switch's reply, Refused, TimedOut, Offline, BadRequest or Cancelled (SwitchCommand.h).
// Commands go through the same first-come-first-served queue as the TCP clients' commands.
//
// Everything runs on the gateway's one event loop thread.

#include <QHostAddress>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gateway/CSwitchArbiter.h"
#include "gateway/GatewayConfig.h"
#include "gateway/SwitchCommand.h"
#include "gateway/SwitchState.h"
#include "gateway/Timers.h"

class QTcpServer;
class QTimer;

namespace hmc::gw {

class ISwitchLine;
class CClientConnection;

class CSwitchService {
public:
    using StepCallback = std::function<void(std::size_t step, const SCommandResult& result)>;
    using SequenceCallback = std::function<void(const SSequenceResult& result)>;

    // timers must outlive the service.
    CSwitchService(const SSwitchConfig& config, ITimers& timers);
    ~CSwitchService();
    CSwitchService(const CSwitchService&) = delete;
    CSwitchService& operator=(const CSwitchService&) = delete;

    // Opens the TCP service and starts the line (which keeps trying to open by itself). False
    // with a message when the TCP service cannot listen.
    bool Start(std::string* error);
    // Closes the TCP service and every client, cancels waiting requests, closes the line.
    void Stop();

    const SSwitchConfig& Config() const { return m_config; }
    const std::string& Name() const { return m_config.name; }
    // The address and port the TCP service listens on (the port actually bound, for port 0).
    QHostAddress ListenAddress() const;
    quint16 ListenPort() const;

    // --- For the front ends (HTTP, MQTT) -------------------------------------------------------
    const SSwitchState& State() const { return m_cache.State(); }
    int Subscribe(CSwitchStateCache::Listener listener) { return m_cache.Subscribe(listener); }
    void Unsubscribe(int id) { m_cache.Unsubscribe(id); }
    void Submit(const SSwitchCommand& command, CSwitchArbiter::Completion done);
    // Runs the commands in order; onStep after each, onDone once at the end (after the first
    // step that is not confirmed, or after the last).
    void SubmitSequence(std::vector<SSwitchCommand> commands, StepCallback onStep,
                        SequenceCallback onDone);
    // Starts a full poll as soon as the line is free (after a change the gateway cannot follow,
    // an EDID upload or a firmware upgrade).
    void RequestPoll();

    // --- Introspection for tests and logs ------------------------------------------------------
    std::size_t ClientCount() const;
    CSwitchArbiter& Arbiter() { return m_arbiter; }
    // Status polls completed since start.
    std::uint64_t PollsDone() const { return m_pollsDone; }

private:
    void OnNewConnection();
    void DropClient(CClientConnection* c);
    void OnLineOpened();
    void OnLineClosed(const std::string& why);
    void SchedulePoll(int ms);
    void RunPoll();
    void PollStep();
    void Log(int level, const std::string& text) const;

    SSwitchConfig m_config;
    ITimers& m_timers;
    CSwitchStateCache m_cache;
    std::unique_ptr<ISwitchLine> m_line;
    CSwitchArbiter m_arbiter;
    std::unique_ptr<QTcpServer> m_server;
    std::vector<std::unique_ptr<CClientConnection>> m_clients;

    // The status poll: a list of queries sent one after the other.
    std::vector<SCmdFrame> m_pollSteps;
    std::size_t m_pollIndex = 0;
    bool m_pollRunning = false;
    bool m_pollAgain = false;
    bool m_identityKnown = false;
    int m_pollMisses = 0;
    ITimers::TimerId m_pollTimer = 0;
    std::uint64_t m_pollsDone = 0;
    bool m_stopped = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace hmc::gw

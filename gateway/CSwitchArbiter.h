#pragma once
// The arbitration of one switch's line among many clients.
//
// The line carries one command at a time. Commands from every client (the TCP clients, the
// command API, the status poll) wait in one queue and go out first come first served. The reply
// that answers the command on the line (protocol/ReplyMatch.h decides) goes to the client that
// sent it; a frame that answers nothing on the line goes to every TCP client of the switch, as a
// switch on a cable would show it to its one controller. A command that gets no answer frees the
// line after its hold time (3 s for a query, 7 s for a setting, restarted when the same client
// sends the same frame again, which is how the controller re-sends); its answer, should it come
// late, still goes to its client.
//
// Two handshakes hold the line for one client until they end: an EDID file upload (03 08 until
// the switch acknowledges the data block, or 8 s without traffic) and a firmware upgrade (20 01
// start until the switch reports it has restarted, or 13 s without traffic: the controller
// re-sends its restart query every 6 s). While a client holds the line its frames and data
// blocks go straight out and every frame from the switch goes to it alone; the others' commands
// wait in the queue.
//
// A client that disconnects loses its queued commands and the answer to the one on the line
// (which still frees the line when it comes or after its hold time); a handshake it held ends.
// Each client may have at most MAX_QUEUED_PER_CLIENT commands waiting: ClientFrame refuses more,
// and the caller cuts the client off.
//
// No I/O and no event loop here: bytes go out through the line writer, time comes from ITimers,
// received bytes come in through LineBytes. Single-threaded.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "gateway/SwitchCommand.h"
#include "gateway/Timers.h"
#include "protocol/IFrameSink.h"
#include "protocol/SCmdFrame.h"
#include "protocol/SRxAssembler.h"

namespace hmc::gw {

using ClientId = std::uint64_t;

class CSwitchArbiter : private IFrameSink {
public:
    static constexpr std::size_t MAX_QUEUED_PER_CLIENT = 16;
    static constexpr int QUERY_HOLD_MS = 3000;
    static constexpr int SETTING_HOLD_MS = 7000;
    static constexpr int EDID_UPLOAD_IDLE_MS = 8000;
    static constexpr int FIRMWARE_IDLE_MS = 13000;
    // A late answer still goes to its client if it comes within this time after the hold ended.
    static constexpr int LATE_ANSWER_MS = 10000;
    // A client's repeat of its own command on the line is sent again at most this often.
    static constexpr int MIN_RESEND_MS = 1000;

    // Writes bytes on the switch's line; false when the line cannot take them (closed).
    using LineWriter = std::function<bool(const std::uint8_t* data, std::size_t n)>;
    // Hands bytes from the switch to one TCP client.
    using ClientSink = std::function<void(const std::uint8_t* data, std::size_t n)>;
    // Told about every exchange that passed (command as sent, the reply answering it).
    using ExchangeObserver = std::function<void(const SCmdFrame& command, const SCmdFrame& reply)>;
    // Told when a client starts or ends holding the line (upload or upgrade).
    using HoldObserver = std::function<void(bool held, const std::string& what)>;
    // The outcome of an internal request (command API, poll).
    using Completion = std::function<void(const SCommandResult& result)>;

    CSwitchArbiter(ITimers& timers, LineWriter writer);
    ~CSwitchArbiter() override;
    CSwitchArbiter(const CSwitchArbiter&) = delete;
    CSwitchArbiter& operator=(const CSwitchArbiter&) = delete;

    void SetExchangeObserver(ExchangeObserver o) { m_onExchange = std::move(o); }
    void SetHoldObserver(HoldObserver o) { m_onHold = std::move(o); }
    // Log lines ("client 3 cut off: ...") go here; level 3 error .. 7 debug.
    void SetLogger(std::function<void(int level, const std::string&)> log) {
        m_log = std::move(log);
    }

    // --- The line ------------------------------------------------------------------------------
    // The line is open and can carry commands (again). Starts the queue.
    void LineOpened();
    // The line is gone: the command on it and every internal request fail as Offline, queued
    // client commands are dropped (their clients time out as with a silent switch), a held
    // handshake ends.
    void LineClosed();
    bool LineOpen() const { return m_lineOpen; }
    // Bytes received from the switch, any batch size.
    void LineBytes(const std::uint8_t* data, std::size_t n);

    // --- TCP clients ---------------------------------------------------------------------------
    ClientId AddClient(ClientSink sink);
    void RemoveClient(ClientId id);
    // A command frame from a client (its checksum checked by the caller). False when the client
    // has too many commands waiting: cut it off.
    bool ClientFrame(ClientId id, const SCmdFrame& frame);
    // A data block from a client. Written at once when the client holds the line for an upload
    // or upgrade; otherwise dropped (false: the client breaks the protocol).
    bool ClientBlock(ClientId id, const SDataBlock& block);
    // While a client holds the line, its bytes go to the switch as they come, exactly as on a
    // direct line (the firmware page's second upgrade-mode command may fall between a block
    // header and its block). False when the client does not hold the line: cut its stream
    // into frames instead.
    bool ClientBytes(ClientId id, const std::uint8_t* data, std::size_t n);
    bool Holds(ClientId id) const { return m_hold && m_hold->owner == id; }
    // After this frame from the client, the next 257 bytes of its stream are a data block.
    static bool AnnouncesBlock(const SCmdFrame& frame);

    // --- Internal requests ---------------------------------------------------------------------
    // Queues a command frame for the command API or the poll. A request that gets no answer is
    // sent once more after 3 s and fails as TimedOut 3 s later. Offline at once (from the event
    // loop, never from inside this call) when the line is closed.
    void Submit(const SSwitchCommand& command, Completion done);
    // Requests of the internal client still waiting or on the line.
    std::size_t InternalPending() const;

    // --- Introspection -------------------------------------------------------------------------
    std::size_t QueueLength() const { return m_queue.size(); }
    bool Busy() const { return m_inFlight.has_value() || m_hold.has_value(); }
    std::optional<ClientId> Holder() const;
    std::size_t ClientCount() const { return m_clients.size(); }
    // Frames handed to every client because they answered nothing.
    std::uint64_t UnsolicitedCount() const { return m_unsolicited; }

private:
    static constexpr ClientId INTERNAL = 0;

    struct SRequest {
        ClientId owner = INTERNAL;
        SCmdFrame frame;
        bool setting = false;
        Completion done;  // internal only
        int sends = 0;
    };
    struct SInFlight {
        SRequest req;
        ITimers::TimerId timer = 0;
        bool ownerGone = false;
        std::int64_t lastSendMs = 0;
    };
    enum class HoldKind { EdidUpload, Firmware };
    struct SHold {
        ClientId owner = INTERNAL;
        HoldKind kind = HoldKind::EdidUpload;
        ITimers::TimerId idle = 0;
    };
    struct SLate {
        ClientId owner = INTERNAL;
        SCmdFrame frame;
        std::int64_t untilMs = 0;
    };
    struct SClient {
        ClientSink sink;
        std::size_t queued = 0;
    };

    void DispatchReply(const std::uint8_t* frame13) override;
    void Pump();
    void Send(SInFlight& f);
    void OnHoldExpired(ClientId owner);
    bool HoldEndsWith(const SCmdFrame& reply) const;
    void OnInFlightTimeout();
    void FinishInFlight(const SCommandResult& result);
    void StartHold(ClientId owner, HoldKind kind);
    void RestartHoldTimer();
    void EndHold(const char* why);
    void Deliver(ClientId id, const std::uint8_t* data, std::size_t n);
    void Broadcast(const std::uint8_t* data, std::size_t n);
    bool Write(const std::uint8_t* data, std::size_t n);
    void Complete(Completion done, SCommandResult result);
    void Log(int level, const std::string& text);

    ITimers& m_timers;
    LineWriter m_write;
    SRxAssembler m_rx;
    bool m_lineOpen = false;
    std::deque<SRequest> m_queue;
    std::optional<SInFlight> m_inFlight;
    std::optional<SHold> m_hold;
    std::optional<SLate> m_late;
    std::map<ClientId, SClient> m_clients;
    ClientId m_nextClient = 1;
    std::uint64_t m_unsolicited = 0;
    ExchangeObserver m_onExchange;
    HoldObserver m_onHold;
    std::function<void(int, const std::string&)> m_log;
    // Completions handed back through the event loop (never from inside Submit).
    ITimers::TimerId m_deferred = 0;
    bool m_pumping = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace hmc::gw

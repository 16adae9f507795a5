/*
 * Shares one line to the switch between network clients and internal requests, with one command on
 * the line at a time. Client frames (ClientFrame) and internal commands (Submit) join one FIFO
 * queue; Pump moves the front into m_inFlight, and Send writes it and arms a reply timer.
 * DispatchReply sends each reply frame to the request it answers, to a request that timed out a
 * short while ago (m_late), or else to every client. A client's EDID upload or firmware start
 * opens a hold: that client has the line alone until the handshake ends, goes idle or the client
 * leaves. Internal completions always arrive later, through the timers.
 */
#include "gateway/CSwitchArbiter.h"

#include "protocol/CommandCatalogue.h"
#include "protocol/ReplyMatch.h"

namespace hmc::gw {

namespace {

// When a client's frame starts one of these, Pump opens a hold; internal requests never open one.
bool StartsEdidUpload(const SCmdFrame& f) { return HasCode(f, CMD_UPLOAD_EDID_BEGIN); }
bool StartsFirmware(const SCmdFrame& f) { return HasCode(f, CMD_FIRMWARE) && f.P(0) == FW_START; }
// The second step of an EDID upload: the data block follows it.
bool IsEdidBlockStep(const SCmdFrame& f) {
    // Either upload command counts, as long as parameter 0 is the block step.
    return (HasCode(f, CMD_UPLOAD_EDID) || HasCode(f, CMD_UPLOAD_EDID_ALL)) &&
           f.P(0) == EDID_UPLOAD_BLOCK;
}
// The switch has restarted after an upgrade: a plain 01 01 (the restart query's answer).
bool IsRestarted(const SCmdFrame& r) {
    return HasCode(r, CMD_DEVICE_TYPE) && r.P(3) == 0 && r.P(4) == 0 && r.P(6) == 0;
}

}  // namespace

CSwitchArbiter::CSwitchArbiter(ITimers& timers, LineWriter writer)
    : m_timers(timers), m_write(std::move(writer)), m_rx(this) {}

// The pending timers are cancelled; the other queued lambdas hold a weak_ptr to m_alive and do
// nothing once it has expired.
CSwitchArbiter::~CSwitchArbiter() {
    *m_alive = false;
    if (m_inFlight) m_timers.Cancel(m_inFlight->timer);
    if (m_hold) m_timers.Cancel(m_hold->idle);
}

// True for a frame that a raw data block follows: the EDID block step, or a firmware block or last
// block whose parameters 3 and 4 are both 0x01.
bool CSwitchArbiter::AnnouncesBlock(const SCmdFrame& f) {
    if (IsEdidBlockStep(f)) return true;
    return HasCode(f, CMD_FIRMWARE) && (f.P(0) == FW_BLOCK || f.P(0) == FW_LAST_BLOCK) &&
           f.P(3) == 0x01 && f.P(4) == 0x01;
}

std::optional<ClientId> CSwitchArbiter::Holder() const {
    if (!m_hold) return std::nullopt;
    return m_hold->owner;
}

// Internal requests waiting in the queue, plus the one in flight if it is internal.
std::size_t CSwitchArbiter::InternalPending() const {
    std::size_t n = 0;
    for (const auto& r : m_queue)
        if (r.owner == INTERNAL) ++n;
    if (m_inFlight && m_inFlight->req.owner == INTERNAL) ++n;
    return n;
}

void CSwitchArbiter::Log(int level, const std::string& text) {
    if (m_log) m_log(level, text);
}

// While the line is closed or no writer was given, writes are dropped and return false.
bool CSwitchArbiter::Write(const std::uint8_t* data, std::size_t n) {
    if (!m_lineOpen || !m_write) return false;
    return m_write(data, n);
}

// --- The line ----------------------------------------------------------------------------------

void CSwitchArbiter::LineOpened() {
    m_lineOpen = true;
    // Bytes half-assembled before the line went are stale.
    m_rx = SRxAssembler(this);
    Pump();
}

// Ends any hold and forgets a pending late answer. Client requests are dropped without notice;
// internal ones, including the one in flight, complete as Offline.
void CSwitchArbiter::LineClosed() {
    if (!m_lineOpen) return;
    m_lineOpen = false;
    if (m_hold) EndHold("the line closed");
    m_late.reset();
    std::deque<SRequest> dropped;
    dropped.swap(m_queue);
    // Every queued request is gone, so each client's count starts again at zero.
    for (auto& [id, c] : m_clients) c.queued = 0;
    if (m_inFlight) {
        m_timers.Cancel(m_inFlight->timer);
        SRequest r = std::move(m_inFlight->req);
        m_inFlight.reset();
        // Put first, so the request that was in flight completes before the ones queued behind it.
        if (r.owner == INTERNAL) dropped.push_front(std::move(r));
    }
    for (auto& r : dropped)
        if (r.owner == INTERNAL)
            Complete(std::move(r.done),
                     {ResultKind::Offline, std::nullopt, "the switch's line is closed"});
}

void CSwitchArbiter::LineBytes(const std::uint8_t* data, std::size_t n) {
    m_rx.AssembleTcpBytes(data, n);
}

// The order of routing matters: a hold takes every frame; otherwise the in-flight request comes
// first, then a late answer, and only then a broadcast.
void CSwitchArbiter::DispatchReply(const std::uint8_t* frame13) {
    SCmdFrame f;
    std::copy(frame13, frame13 + FRAME_SIZE, f.bytes.begin());
    if (!f.ChecksumOk()) {
        Log(7, "frame from the switch with a wrong checksum dropped");
        return;
    }
    if (m_hold) {
        // Every frame goes to the client that holds the line; its handshake's end frees it.
        Deliver(m_hold->owner, f.data(), FRAME_SIZE);
        // The start frame that opened the hold is dropped together with the hold; its replies were
        // already delivered above.
        if (HoldEndsWith(f)) {
            if (m_inFlight) {
                m_timers.Cancel(m_inFlight->timer);
                m_inFlight.reset();
            }
            EndHold("the handshake ended");
            Pump();
        } else {
            // Any other frame counts as activity and pushes the idle deadline back.
            RestartHoldTimer();
        }
        return;
    }
    if (m_inFlight && ReplyAnswers(m_inFlight->req.frame, f)) {
        // Moved out and reset before the callbacks run, so work submitted from a callback is
        // queued; Pump at the end starts it.
        SInFlight done = std::move(*m_inFlight);
        m_inFlight.reset();
        m_timers.Cancel(done.timer);
        if (m_onExchange) m_onExchange(done.req.frame, f);
        if (done.req.owner == INTERNAL) {
            const bool refused = ReplyRefuses(done.req.frame, f);
            Complete(std::move(done.req.done),
                     {refused ? ResultKind::Refused : ResultKind::Confirmed, f,
                      refused ? "the switch refused" : "confirmed"});
        } else if (!done.ownerGone) {
            Deliver(done.req.owner, f.data(), FRAME_SIZE);
        }
        Pump();
        return;
    }
    // A reply that comes within LATE_ANSWER_MS after a timeout still goes to that request's owner,
    // once, and is not broadcast. An internal request has already completed as TimedOut, so only
    // m_onExchange sees the reply.
    if (m_late && m_timers.NowMs() <= m_late->untilMs && ReplyAnswers(m_late->frame, f)) {
        const SLate late = *m_late;
        m_late.reset();
        if (m_onExchange) m_onExchange(late.frame, f);
        if (late.owner != INTERNAL) Deliver(late.owner, f.data(), FRAME_SIZE);
        return;
    }
    ++m_unsolicited;
    Broadcast(f.data(), FRAME_SIZE);
}

// --- Clients -----------------------------------------------------------------------------------

ClientId CSwitchArbiter::AddClient(ClientSink sink) {
    // Ids come from a counter, so a removed client's id is not handed out again.
    const ClientId id = m_nextClient++;
    m_clients[id] = SClient{std::move(sink), 0};
    return id;
}

// Unknown ids are ignored. The client's queued frames are removed; a frame in flight stays so its
// reply can free the line, but it is marked so nothing is delivered. If the client held the line,
// the hold ends and the queue moves on.
void CSwitchArbiter::RemoveClient(ClientId id) {
    if (m_clients.erase(id) == 0) return;
    std::erase_if(m_queue, [id](const SRequest& r) { return r.owner == id; });
    if (m_inFlight && m_inFlight->req.owner == id) m_inFlight->ownerGone = true;
    if (m_late && m_late->owner == id) m_late.reset();
    if (m_hold && m_hold->owner == id) {
        if (m_inFlight) {
            m_timers.Cancel(m_inFlight->timer);
            m_inFlight.reset();
        }
        EndHold("its client left");
        Pump();
    }
}

bool CSwitchArbiter::ClientFrame(ClientId id, const SCmdFrame& frame) {
    auto it = m_clients.find(id);
    if (it == m_clients.end()) return false;
    // Accepted but dropped, so the client sees a switch that does not answer rather than a
    // refusal.
    if (!m_lineOpen) return true;  // as a switch that does not answer
    // The holder's frames skip the queue and go straight to the line.
    if (m_hold && m_hold->owner == id) {
        Write(frame.data(), FRAME_SIZE);
        RestartHoldTimer();
        return true;
    }
    // The controller re-sends a command it got no answer to: that is a retry on the line, not
    // a second command.
    if (m_inFlight && m_inFlight->req.owner == id && m_inFlight->req.frame.bytes == frame.bytes) {
        // At most one re-send a second: a client repeating itself faster is not re-sending.
        if (m_timers.NowMs() - m_inFlight->lastSendMs >= MIN_RESEND_MS) Send(*m_inFlight);
        return true;
    }
    // The same frame already queued for this client is accepted without being queued twice.
    for (const auto& r : m_queue)
        if (r.owner == id && r.frame.bytes == frame.bytes) return true;
    // false tells the client its MAX_QUEUED_PER_CLIENT slots are full.
    if (it->second.queued >= MAX_QUEUED_PER_CLIENT) return false;
    SRequest r;
    r.owner = id;
    r.frame = frame;
    // A setting gets the longer reply timer in Send.
    r.setting = SSwitchCommand::RawFrame(frame).IsSetting();
    ++it->second.queued;
    m_queue.push_back(std::move(r));
    Pump();
    return true;
}

bool CSwitchArbiter::ClientBlock(ClientId id, const SDataBlock& block) {
    return ClientBytes(id, block.data(), BLOCK_SIZE);
}

// Raw bytes are taken only from the client that holds the line; everyone else gets false.
bool CSwitchArbiter::ClientBytes(ClientId id, const std::uint8_t* data, std::size_t n) {
    if (!m_hold || m_hold->owner != id) return false;
    Write(data, n);
    RestartHoldTimer();
    return true;
}

// For firmware, only the restart answer ends the hold. For EDID, the data block's acknowledgement
// with the expected block count ends it, and so does any reply to an upload step whose parameter 0
// is neither ACK_OK nor EDID_UPLOAD_READY.
bool CSwitchArbiter::HoldEndsWith(const SCmdFrame& r) const {
    if (!m_hold) return false;
    if (m_hold->kind == HoldKind::Firmware) return IsRestarted(r);
    // The acknowledgement of the data block (the upload's step 2), or a refusal of any step.
    const bool upload = HasCode(r, CMD_UPLOAD_EDID) || HasCode(r, CMD_UPLOAD_EDID_ALL);
    if (upload && r.P(0) == ACK_OK && r.P(3) == EDID_UPLOAD_BLOCK_COUNT) return true;
    const bool edid = HasCode(r, CMD_UPLOAD_EDID_BEGIN) || upload;
    return edid && r.P(0) != ACK_OK && r.P(0) != EDID_UPLOAD_READY;
}

void CSwitchArbiter::Deliver(ClientId id, const std::uint8_t* data, std::size_t n) {
    auto it = m_clients.find(id);
    if (it != m_clients.end() && it->second.sink) it->second.sink(data, n);
}

void CSwitchArbiter::Broadcast(const std::uint8_t* data, std::size_t n) {
    // A sink may remove its own client (a full socket): walk a copy of the ids.
    std::vector<ClientId> ids;
    ids.reserve(m_clients.size());
    for (const auto& [id, c] : m_clients) ids.push_back(id);
    for (ClientId id : ids) Deliver(id, data, n);
}

// --- Internal requests -------------------------------------------------------------------------

void CSwitchArbiter::Submit(const SSwitchCommand& command, Completion done) {
    // An invalid command and a closed line complete at once, though still through the loop.
    if (const std::string why = command.Validate(); !why.empty()) {
        Complete(std::move(done), {ResultKind::BadRequest, std::nullopt, why});
        return;
    }
    if (!m_lineOpen) {
        Complete(std::move(done),
                 {ResultKind::Offline, std::nullopt, "the switch's line is closed"});
        return;
    }
    SRequest r;
    r.owner = INTERNAL;
    r.frame = command.Frame();
    r.setting = command.IsSetting();
    r.done = std::move(done);
    // Internal requests count against no client's queue limit.
    m_queue.push_back(std::move(r));
    Pump();
}

void CSwitchArbiter::Complete(Completion done, SCommandResult result) {
    // A request without a completion is not reported.
    if (!done) return;
    // Always from the event loop: a caller never sees its completion inside its own call.
    std::weak_ptr<bool> alive = m_alive;
    m_timers.Start(0, [alive, done = std::move(done), result = std::move(result)] {
        if (alive.lock()) done(result);
    });
}

// --- The queue ---------------------------------------------------------------------------------

void CSwitchArbiter::Pump() {
    // A callback reached from inside the loop, such as m_onHold, may call Pump again; it returns
    // at once and the outer loop picks up the new work.
    if (m_pumping) return;
    m_pumping = true;
    // Stops as soon as a request is in flight or the line is held.
    while (m_lineOpen && !m_inFlight && !m_hold && !m_queue.empty()) {
        SRequest r = std::move(m_queue.front());
        m_queue.pop_front();
        if (r.owner != INTERNAL) {
            auto it = m_clients.find(r.owner);
            // A request whose client is gone is skipped.
            if (it == m_clients.end()) continue;
            if (it->second.queued > 0) --it->second.queued;
        }
        SInFlight f;
        f.req = std::move(r);
        m_inFlight = std::move(f);
        const SCmdFrame frame = m_inFlight->req.frame;
        const ClientId owner = m_inFlight->req.owner;
        // The hold starts before the frame is written, so the switch's first reply already goes to
        // the holder.
        if (owner != INTERNAL && StartsEdidUpload(frame)) StartHold(owner, HoldKind::EdidUpload);
        if (owner != INTERNAL && StartsFirmware(frame)) StartHold(owner, HoldKind::Firmware);
        Send(*m_inFlight);
    }
    m_pumping = false;
}

void CSwitchArbiter::Send(SInFlight& f) {
    m_timers.Cancel(f.timer);
    f.timer = 0;
    ++f.req.sends;
    f.lastSendMs = m_timers.NowMs();
    Write(f.req.frame.data(), FRAME_SIZE);
    if (m_hold) return;  // the hold's idle timer guards the handshake
    // Internal requests and client queries wait QUERY_HOLD_MS; client settings wait
    // SETTING_HOLD_MS.
    const int hold = f.req.owner == INTERNAL ? QUERY_HOLD_MS
                     : f.req.setting         ? SETTING_HOLD_MS
                                             : QUERY_HOLD_MS;
    std::weak_ptr<bool> alive = m_alive;
    f.timer = m_timers.Start(hold, [this, alive] {
        if (alive.lock()) OnInFlightTimeout();
    });
}

void CSwitchArbiter::OnInFlightTimeout() {
    if (!m_inFlight) return;
    m_inFlight->timer = 0;
    SRequest& r = m_inFlight->req;
    // An internal request is written at most twice in all. A client's request is not re-sent here;
    // the client repeats it through ClientFrame.
    if (r.owner == INTERNAL && r.sends < 2) {
        Send(*m_inFlight);  // the one re-send
        return;
    }
    SRequest done = std::move(r);
    m_inFlight.reset();
    // The frame is remembered until now + LATE_ANSWER_MS, so a slow reply can still be matched to
    // its request.
    m_late = SLate{done.owner, done.frame, m_timers.NowMs() + LATE_ANSWER_MS};
    if (done.owner == INTERNAL)
        Complete(std::move(done.done),
                 {ResultKind::TimedOut, std::nullopt, "no answer from the switch"});
    Pump();
}

// --- Handshakes that hold the line ---------------------------------------------------------------

void CSwitchArbiter::StartHold(ClientId owner, HoldKind kind) {
    m_hold = SHold{owner, kind, 0};
    RestartHoldTimer();
    const std::string what = kind == HoldKind::EdidUpload ? "EDID upload" : "firmware upgrade";
    Log(6, what + " by client " + std::to_string(owner) + ": the line is held");
    if (m_onHold) m_onHold(true, what);
}

// Each activity cancels and restarts the idle timer; EDID uploads and firmware upgrades have
// different limits.
void CSwitchArbiter::RestartHoldTimer() {
    if (!m_hold) return;
    m_timers.Cancel(m_hold->idle);
    const int ms = m_hold->kind == HoldKind::EdidUpload ? EDID_UPLOAD_IDLE_MS : FIRMWARE_IDLE_MS;
    const ClientId owner = m_hold->owner;
    std::weak_ptr<bool> alive = m_alive;
    // The owner is captured, so a timer left from an earlier hold cannot end a newer hold by
    // another client.
    m_hold->idle = m_timers.Start(ms, [this, alive, owner] {
        if (alive.lock()) OnHoldExpired(owner);
    });
}

void CSwitchArbiter::OnHoldExpired(ClientId owner) {
    if (!m_hold || m_hold->owner != owner) return;
    m_hold->idle = 0;
    // The start frame that opened the hold is dropped, so Pump can move to the next request.
    if (m_inFlight) {
        m_timers.Cancel(m_inFlight->timer);
        m_inFlight.reset();
    }
    EndHold("nothing happened for too long");
    Pump();
}

// m_hold is reset before m_onHold runs, so the callback already sees the line free.
void CSwitchArbiter::EndHold(const char* why) {
    if (!m_hold) return;
    m_timers.Cancel(m_hold->idle);
    const std::string what =
        m_hold->kind == HoldKind::EdidUpload ? "EDID upload" : "firmware upgrade";
    Log(6, what + " by client " + std::to_string(m_hold->owner) + " ended (" + why +
               "): the line is free");
    m_hold.reset();
    if (m_onHold) m_onHold(false, what);
}

}  // namespace hmc::gw

/*
 * Serves one switch: it connects the line's callbacks to the arbiter, accepts TCP clients and
 * wraps each in a CClientConnection that feeds its bytes to the arbiter, forwards command-API
 * requests, and runs the status poll. Replies reach the state cache through the arbiter's exchange
 * observer, and the end of a hold forces a fresh identity read and poll. RunPoll builds the list
 * of queries, PollStep submits one at a time and chains the next from its completion, and
 * SchedulePoll keeps one poll timer. Connections are deleted only from the event loop through
 * DropClient, and the m_alive weak pointers keep late timers and completions from touching a
 * destroyed service.
 */
#include "gateway/CSwitchService.h"

#include <QTcpServer>
#include <QTcpSocket>

#include "gateway/ClientStream.h"
#include "gateway/GatewayLog.h"
#include "gateway/SwitchLine.h"
#include "protocol/CommandCatalogue.h"

namespace hmc::gw {

namespace {

// A client that does not read its answers is cut off once this much waits to be sent to it.
constexpr qint64 MAX_CLIENT_BACKLOG = 64 * 1024;

// The identity queries, put in front of the status queries only while m_identityKnown is false:
// after the line opens, after a hold ends, and until a poll finishes with no miss.
std::vector<SCmdFrame> IdentitySteps() {
    std::vector<SCmdFrame> v(3);
    BuildDeviceType(v[0]);
    BuildDeviceSize(v[1]);
    BuildDeviceVersion(v[2]);
    return v;
}

// One full reading of the switch, in the order the desktop controller's pages ask.
std::vector<SCmdFrame> StatusSteps() {
    // Yields 2 × INPUT_COUNT + 3 × OUTPUT_COUNT + 2 queries, each built in a fresh SCmdFrame by
    // add.
    std::vector<SCmdFrame> v;
    auto add = [&](auto build) {
        SCmdFrame f;
        build(f);
        v.push_back(f);
    };
    for (std::uint8_t in = 1; in <= INPUT_COUNT; ++in)
        add([in](SCmdFrame& f) { BuildInputStatus(f, in); });
    for (std::uint8_t out = 1; out <= OUTPUT_COUNT; ++out)
        add([out](SCmdFrame& f) { BuildOutputStatus(f, out); });
    for (std::uint8_t out = 1; out <= OUTPUT_COUNT; ++out)
        add([out](SCmdFrame& f) { BuildRouteStatus(f, out); });
    for (std::uint8_t out = 1; out <= OUTPUT_COUNT; ++out)
        add([out](SCmdFrame& f) { BuildArcStatus(f, out); });
    add([](SCmdFrame& f) { BuildOutputEnableStatus(f); });
    add([](SCmdFrame& f) { BuildBeepStatus(f); });
    for (std::uint8_t in = 1; in <= INPUT_COUNT; ++in)
        add([in](SCmdFrame& f) { BuildEdidStatus(f, in); });
    return v;
}

}  // namespace

// One TCP client of a switch.
class CClientConnection {
public:
    // The stream gets three callbacks: whole frames, whole data blocks, and the test that tells it
    // a frame announces a 257-byte block.
    CClientConnection(CSwitchService& service, CSwitchArbiter& arbiter, QTcpSocket* socket,
                      std::function<void(CClientConnection*, const std::string&)> drop)
        : m_arbiter(arbiter),
          m_socket(socket),
          m_drop(std::move(drop)),
          m_stream([this](const SCmdFrame& f) { OnFrame(f); },
                   [this](const SDataBlock& b) { OnBlock(b); },
                   [](const SCmdFrame& f) { return CSwitchArbiter::AnnouncesBlock(f); }) {
        (void)service;
        m_peer = socket->peerAddress().toString().toStdString() + ":" +
                 std::to_string(socket->peerPort());
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->setReadBufferSize(16 * 1024);
        // The sink captures this, so Cut must remove the client from the arbiter before the object
        // is deleted.
        m_id = m_arbiter.AddClient([this](const std::uint8_t* p, std::size_t n) { Send(p, n); });
        // m_context is the connection context, so disconnecting it detaches both lambdas and no
        // signal reaches a cut connection.
        QObject::connect(socket, &QTcpSocket::readyRead, &m_context, [this] { OnReadable(); });
        QObject::connect(socket, &QTcpSocket::disconnected, &m_context,
                         [this] { Cut("disconnected", LOG_INFO); });
    }
    // deleteLater rather than delete, because the socket may be inside one of its own signals.
    ~CClientConnection() {
        if (m_socket) {
            m_socket->disconnect(&m_context);
            m_socket->abort();
            m_socket->deleteLater();
        }
    }

    ClientId Id() const { return m_id; }
    const std::string& Peer() const { return m_peer; }
    bool Dead() const { return m_dead; }

    // Leaves the arbitration at once; the object goes when the service drops it.
    void Cut(const std::string& why, int level) {
        // Cut can be reached twice (a backlog cut, then the disconnected signal); the flag makes
        // the arbiter removal and m_drop happen once.
        if (m_dead) return;
        m_dead = true;
        m_arbiter.RemoveClient(m_id);
        if (m_socket) {
            m_socket->disconnect(&m_context);
            m_socket->abort();
        }
        LogLine(level, "client " + std::to_string(m_id) + " (" + m_peer + ") " + why);
        m_drop(this, why);
    }

private:
    // Reads 4 KiB at a time; the m_dead check ends the loop when a callback inside Feed cut the
    // client.
    void OnReadable() {
        char buf[4096];
        while (!m_dead && m_socket->bytesAvailable() > 0) {
            const qint64 n = m_socket->read(buf, sizeof buf);
            if (n <= 0) break;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(buf);
            // While the client holds the line its bytes bypass framing; m_raw remembers that they
            // did.
            if (m_arbiter.ClientBytes(m_id, bytes, static_cast<std::size_t>(n))) {
                m_raw = true;
                continue;
            }
            // The first bytes after a hold restart the stream, so framing state from before the
            // hold is not joined with new bytes.
            if (m_raw) {
                m_raw = false;
                m_stream.Reset();
            }
            if (!m_stream.Feed(reinterpret_cast<const std::uint8_t*>(buf),
                               static_cast<std::size_t>(n))) {
                Cut("cut off: it sent bytes that are not the switch's protocol", LOG_WARNING);
                return;
            }
        }
    }
    // ClientFrame refuses once the client already has MAX_QUEUED_PER_CLIENT commands waiting.
    void OnFrame(const SCmdFrame& f) {
        if (m_dead) return;
        if (!m_arbiter.ClientFrame(m_id, f))
            Cut("cut off: more than " + std::to_string(CSwitchArbiter::MAX_QUEUED_PER_CLIENT) +
                    " commands waiting",
                LOG_WARNING);
    }
    // A stray block is only logged; the client stays connected.
    void OnBlock(const SDataBlock& b) {
        if (m_dead) return;
        if (!m_arbiter.ClientBlock(m_id, b))
            LogLine(LOG_NOTICE, "client " + std::to_string(m_id) +
                                    ": data block outside an upload or upgrade dropped");
    }
    void Send(const std::uint8_t* p, std::size_t n) {
        if (m_dead || !m_socket) return;
        // Checked before writing: once more than 64 KiB waits unsent the client is cut, and this
        // reply is not queued.
        if (m_socket->bytesToWrite() > MAX_CLIENT_BACKLOG) {
            Cut("cut off: it does not read its answers", LOG_WARNING);
            return;
        }
        m_socket->write(reinterpret_cast<const char*>(p), static_cast<qint64>(n));
        m_socket->flush();  // now, not at the next turn of the event loop
    }

    CSwitchArbiter& m_arbiter;
    QTcpSocket* m_socket;
    std::function<void(CClientConnection*, const std::string&)> m_drop;
    CClientStream m_stream;
    QObject m_context;
    ClientId m_id = 0;
    std::string m_peer;
    bool m_dead = false;
    bool m_raw = false;  // the last bytes went straight to the switch (the client held the line)
};

// The writer lambda uses m_line, which is declared before m_arbiter and so already exists when the
// arbiter is built.
CSwitchService::CSwitchService(const SSwitchConfig& config, ITimers& timers)
    : m_config(config),
      m_timers(timers),
      m_line(MakeSwitchLine(config)),
      m_arbiter(timers,
                [this](const std::uint8_t* p, std::size_t n) { return m_line->Write(p, n); }) {
    m_line->SetCallbacks(
        [this] { OnLineOpened(); }, [this](const std::string& why) { OnLineClosed(why); },
        [this](const std::uint8_t* p, std::size_t n) { m_arbiter.LineBytes(p, n); });
    m_arbiter.SetLogger([this](int level, const std::string& text) { Log(level, text); });
    // Every exchange marks the switch online and updates the cache from the command and its reply.
    m_arbiter.SetExchangeObserver([this](const SCmdFrame& cmd, const SCmdFrame& reply) {
        m_cache.SetOnline(true);
        m_cache.ApplyExchange(cmd, reply);
    });
    // A hold marks the cache busy; when it ends, identity and status are read again.
    m_arbiter.SetHoldObserver([this](bool held, const std::string&) {
        m_cache.SetBusy(held);
        if (!held) {
            // An upload changed an input's EDID, an upgrade maybe the version: read again.
            m_identityKnown = false;
            RequestPoll();
        }
    });
}

CSwitchService::~CSwitchService() {
    *m_alive = false;
    // Stop cuts the clients and closes the line; the arbiter then fails waiting internal requests
    // as Offline.
    Stop();
}

void CSwitchService::Log(int level, const std::string& text) const {
    LogLine(level, "[" + m_config.name + "] " + text);
}

// Clears m_stopped, so Submit and the poll work again; error must not be null when listening can
// fail.
bool CSwitchService::Start(std::string* error) {
    m_stopped = false;
    m_server = std::make_unique<QTcpServer>();
    m_server->setMaxPendingConnections(64);
    if (!m_server->listen(m_config.listenAddress, static_cast<quint16>(m_config.listenPort))) {
        *error = "switch '" + m_config.name + "': cannot listen on " +
                 m_config.listenAddress.toString().toStdString() + ":" +
                 std::to_string(m_config.listenPort) + ": " + m_server->errorString().toStdString();
        m_server.reset();
        return false;
    }
    QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(),
                     [this] { OnNewConnection(); });
    Log(LOG_INFO, "serving " + m_config.LineName() + " on " +
                      m_server->serverAddress().toString().toStdString() + ":" +
                      std::to_string(m_server->serverPort()));
    // Started only after listening succeeds; its opening triggers the first poll through
    // OnLineOpened.
    m_line->Start();
    return true;
}

// Order matters: the poll timer goes first so no poll starts while the clients are cut and the
// line closes.
void CSwitchService::Stop() {
    if (m_stopped) return;
    m_stopped = true;
    m_timers.Cancel(m_pollTimer);
    m_pollTimer = 0;
    for (auto& c : m_clients) c->Cut("disconnected: the gateway stops", LOG_DEBUG);
    m_clients.clear();
    if (m_server) m_server->close();
    m_server.reset();
    m_line->Stop();
    m_arbiter.LineClosed();
}

// While listening these give the bound address and port (the real port for port 0); otherwise the
// configured values.
QHostAddress CSwitchService::ListenAddress() const {
    return m_server ? m_server->serverAddress() : m_config.listenAddress;
}

quint16 CSwitchService::ListenPort() const {
    return m_server ? m_server->serverPort() : static_cast<quint16>(m_config.listenPort);
}

std::size_t CSwitchService::ClientCount() const { return m_arbiter.ClientCount(); }

// --- Clients -----------------------------------------------------------------------------------

void CSwitchService::OnNewConnection() {
    // Drains every pending connection, since one signal may stand for several.
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* s = m_server->nextPendingConnection();
        if (!s) break;
        const QHostAddress peer = s->peerAddress();
        if (!AddressAllowed(peer, m_config.allow)) {
            Log(LOG_NOTICE, "connection from " + peer.toString().toStdString() +
                                " refused: not in the allow list");
            s->abort();
            s->deleteLater();
            continue;
        }
        // Counts the arbiter's clients, which drop a cut client at once, while m_clients loses it
        // only on a later turn.
        if (static_cast<int>(m_arbiter.ClientCount()) >= m_config.maxClients) {
            Log(LOG_WARNING, "connection from " + peer.toString().toStdString() + " refused: " +
                                 std::to_string(m_config.maxClients) + " clients already");
            s->abort();
            s->deleteLater();
            continue;
        }
        auto c = std::make_unique<CClientConnection>(
            *this, m_arbiter, s,
            [this](CClientConnection* gone, const std::string&) { DropClient(gone); });
        Log(LOG_INFO, "client " + std::to_string(c->Id()) + " (" + c->Peer() + ") connected");
        m_clients.push_back(std::move(c));
    }
}

void CSwitchService::DropClient(CClientConnection* c) {
    // The connection may be inside its own call stack: delete it from the event loop.
    std::weak_ptr<bool> alive = m_alive;
    // The erase matches by pointer; after Stop has cleared m_clients it finds nothing.
    m_timers.Start(0, [this, alive, c] {
        if (!alive.lock()) return;
        std::erase_if(m_clients, [c](const auto& p) { return p.get() == c; });
    });
}

// --- The line ----------------------------------------------------------------------------------

void CSwitchService::OnLineOpened() {
    Log(LOG_NOTICE, m_line->Name() + " open");
    m_arbiter.LineOpened();
    // Forces the identity queries into the poll that follows.
    m_identityKnown = false;
    RequestPoll();
}

void CSwitchService::OnLineClosed(const std::string& why) {
    // Read before LineClosed: a warning when a working line dropped, a notice when an opening
    // attempt failed.
    const bool wasOpen = m_arbiter.LineOpen();
    Log(wasOpen ? LOG_WARNING : LOG_NOTICE,
        m_line->Name() + (wasOpen ? " lost: " : " not available: ") + why +
            "; trying again every " + std::to_string(m_config.reopenMs) + " ms");
    m_arbiter.LineClosed();
    m_cache.SetOnline(false);
}

// --- Command API -------------------------------------------------------------------------------

void CSwitchService::Submit(const SSwitchCommand& command, CSwitchArbiter::Completion done) {
    if (m_stopped) {
        std::weak_ptr<bool> alive = m_alive;
        // Cancelled from a 0 ms timer, so the answer never comes from inside Submit.
        m_timers.Start(0, [done = std::move(done)] {
            if (done) done({ResultKind::Cancelled, std::nullopt, "the gateway stops"});
        });
        return;
    }
    // A valid command fails as Offline at once when the line is open but the poll has already
    // missed, instead of waiting out the arbiter's 3 s plus 3 s.
    if (command.Validate().empty() && !m_cache.State().online && m_arbiter.LineOpen() &&
        m_pollMisses > 0) {
        // The line is open but the switch does not answer the poll.
        m_timers.Start(0, [done = std::move(done)] {
            if (done) done({ResultKind::Offline, std::nullopt, "the switch does not answer"});
        });
        return;
    }
    const std::string what = command.Describe();
    m_arbiter.Submit(command, [this, what, done = std::move(done),
                               alive = std::weak_ptr<bool>(m_alive)](const SCommandResult& r) {
        // The log line needs the service; done is called even after the service is gone.
        if (alive.lock()) Log(LOG_INFO, what + ": " + ResultKindName(r.kind));
        if (done) done(r);
    });
}

// Steps run one by one; the step index is the number of results so far. Example: three commands
// with the second Refused give onStep for steps 0 and 1, then onDone once with two results; the
// third is never sent.
void CSwitchService::SubmitSequence(std::vector<SSwitchCommand> commands, StepCallback onStep,
                                    SequenceCallback onDone) {
    struct SRun {
        std::vector<SSwitchCommand> commands;
        StepCallback onStep;
        SequenceCallback onDone;
        SSequenceResult result;
    };
    auto run =
        std::make_shared<SRun>(SRun{std::move(commands), std::move(onStep), std::move(onDone), {}});
    auto next = std::make_shared<std::function<void()>>();
    std::weak_ptr<bool> alive = m_alive;
    *next = [this, run, next, alive] {
        if (!alive.lock()) return;
        const std::size_t i = run->result.steps.size();
        if (i >= run->commands.size()) {
            if (run->onDone) run->onDone(run->result);
            *next = nullptr;  // breaks the cycle
            return;
        }
        // Each completion submits the next command, and Submit answers from the event loop, so the
        // chain does not deepen the stack.
        Submit(run->commands[i], [run, next, i](const SCommandResult& r) {
            run->result.steps.push_back(r);
            if (run->onStep) run->onStep(i, r);
            if (r.kind != ResultKind::Confirmed) {
                if (run->onDone) run->onDone(run->result);
                *next = nullptr;
                return;
            }
            if (*next) (*next)();
        });
    };
    // An empty sequence still finishes from the event loop.
    if (run->commands.empty()) {
        m_timers.Start(0, [run, next] {
            if (run->onDone) run->onDone(run->result);
            *next = nullptr;
        });
        return;
    }
    (*next)();
}

// --- Status poll -------------------------------------------------------------------------------

void CSwitchService::RequestPoll() {
    if (m_stopped) return;
    // While a poll runs, a request only sets m_pollAgain; PollStep starts a new poll when the
    // current one ends.
    if (m_pollRunning) {
        m_pollAgain = true;
        return;
    }
    SchedulePoll(0);
}

void CSwitchService::SchedulePoll(int ms) {
    // The pending poll timer is cancelled first, so only one is waiting; ms 0 runs on the next
    // turn of the event loop.
    m_timers.Cancel(m_pollTimer);
    std::weak_ptr<bool> alive = m_alive;
    m_pollTimer = m_timers.Start(ms, [this, alive] {
        if (!alive.lock()) return;
        m_pollTimer = 0;
        RunPoll();
    });
}

void CSwitchService::RunPoll() {
    if (m_stopped || m_pollRunning) return;
    // Closed line: nothing happens here; OnLineOpened calls RequestPoll.
    if (!m_arbiter.LineOpen()) return;  // the line's opening starts the next poll
    m_pollSteps.clear();
    if (!m_identityKnown) m_pollSteps = IdentitySteps();
    const auto status = StatusSteps();
    // While the switch does not answer, one query tells when it is back.
    if (m_pollMisses > 0 && !m_cache.State().online)
        m_pollSteps.assign(status.begin(), status.begin() + 1);
    else
        m_pollSteps.insert(m_pollSteps.end(), status.begin(), status.end());
    m_pollIndex = 0;
    m_pollRunning = true;
    m_pollAgain = false;
    PollStep();
}

void CSwitchService::PollStep() {
    if (m_stopped) return;
    if (m_pollIndex >= m_pollSteps.size()) {
        m_pollRunning = false;
        ++m_pollsDone;
        // Identity counts as known only after a poll with no miss.
        if (m_pollMisses == 0) m_identityKnown = true;
        // Polls again at once when asked during the run, or when the last query was answered but
        // the cache still reads offline (the probe answered, so a full poll follows); pollMs 0
        // turns periodic polling off.
        if (m_pollAgain || (m_pollMisses == 0 && !m_cache.State().online)) {
            SchedulePoll(0);
        } else if (m_config.pollMs > 0) {
            SchedulePoll(m_config.pollMs);
        }
        return;
    }
    const SCmdFrame q = m_pollSteps[m_pollIndex];
    std::weak_ptr<bool> alive = m_alive;
    m_arbiter.Submit(SSwitchCommand::RawFrame(q), [this, alive](const SCommandResult& r) {
        if (!alive.lock()) return;
        // A Refused reply still shows the switch answers, so it counts like Confirmed and the poll
        // moves on.
        if (r.kind == ResultKind::Confirmed || r.kind == ResultKind::Refused) {
            if (m_pollMisses > 0) Log(LOG_NOTICE, "the switch answers again");
            m_pollMisses = 0;
            ++m_pollIndex;
            PollStep();
            return;
        }
        m_pollRunning = false;
        if (r.kind == ResultKind::TimedOut) {
            ++m_pollMisses;
            if (m_cache.State().online)
                Log(LOG_WARNING, "the switch does not answer the status poll: offline");
            m_cache.SetOnline(false);
            // After a miss the poll retries after DEFAULT_POLL_MS even when pollMs is 0.
            SchedulePoll(m_config.pollMs > 0 ? m_config.pollMs : DEFAULT_POLL_MS);
        }
        // Offline and Cancelled: the line's opening starts the next poll.
    });
}

}  // namespace hmc::gw

/*
 * Drives a libmosquitto client from the Qt event loop instead of a library thread. Start
 * configures the client and calls TryConnect, which begins a non-blocking connect and hands the
 * socket to WatchSocket. From then on, the read and write notifiers and the one-second misc timer
 * call libmosquitto's loop functions. Every failure ends in ConnectionLost, which arms the
 * single-shot retry timer with a doubling back-off. libmosquitto's callbacks run inside those loop
 * calls, so they only set state and defer handler calls and loss handling to zero-delay timers,
 * which hold a weak_ptr to m_alive so they do nothing once this object is gone.
 */
#include "gateway/CMqttClient.h"

#include <mosquitto.h>
#include <poll.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstring>

#include "gateway/GatewayLog.h"

namespace hmc::gw {

namespace {

// The back-off starts here and doubles with each failed attempt: 1000, 2000, 4000 … 32000 ms, then
// 64000 is capped to MAX_BACKOFF_MS (60000).
constexpr int FIRST_BACKOFF_MS = 1000;
constexpr int MAX_BACKOFF_MS = 60000;
// Period of the timer that runs mosquitto_loop_misc while a socket is watched.
constexpr int MISC_PERIOD_MS = 1000;
// A broker that takes this long to accept a connection is given up on for this attempt.
constexpr int CONNECT_TIMEOUT_MS = 15000;
// Used as the CA folder only when TLS is on and no CA file is given.
constexpr const char* SYSTEM_CA_DIR = "/etc/ssl/certs";

// mosquitto_lib_init runs once per process, on the first construction; a function-local static is
// initialised only once, even with concurrent constructors.
void InitLibrary() {
    static const bool done = [] {
        mosquitto_lib_init();
        return true;
    }();
    (void)done;
}

}  // namespace

// m_context is the parent of the timers and the receiver of every Qt connection made here, so
// those connections go away with it.
CMqttClient::CMqttClient() : m_context(std::make_unique<QObject>()) { InitLibrary(); }

CMqttClient::~CMqttClient() {
    *m_alive = false;
    // With no final topic nothing extra is published; if Start never succeeded, m_started is false
    // and this does nothing.
    Stop();
}

void CMqttClient::Log(int level, const std::string& text) const { LogLine(level, "mqtt: " + text); }

// The handlers are only stored and are read when each event is delivered, so they can be set
// before or after Start.
void CMqttClient::SetHandlers(Handler onConnected, Handler onDisconnected,
                              MessageHandler onMessage) {
    m_onConnected = std::move(onConnected);
    m_onDisconnected = std::move(onDisconnected);
    m_onMessage = std::move(onMessage);
}

bool CMqttClient::Start(const SMqttClientOptions& options, std::string* error) {
    // A second Start first shuts down the previous client, its socket and its timers.
    Stop();
    m_options = options;
    m_stopping = false;
    // clean_session is true; `this` is the userdata that every static callback casts back to the
    // client.
    m_mosq = mosquitto_new(options.clientId.c_str(), true, this);
    if (!m_mosq) {
        *error = "mqtt: cannot make a client";
        return false;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Small messages go out at once: with Nagle's algorithm a state published right after the
    // acknowledgement of a command waits for the broker's delayed ACK (about 40 ms).
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    // Destroys the half-built client and leaves m_mosq null; m_started is still false here, so
    // Stop is not needed. The lambda's false becomes Start's result.
    auto fail = [&](const std::string& why) {
        *error = "mqtt: " + why;
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
        return false;
    };
    // Credentials are set only when a user name is given; an empty password is passed as null
    // rather than as an empty string.
    if (!options.user.empty() &&
        mosquitto_username_pw_set(m_mosq, options.user.c_str(),
                                  options.password.empty() ? nullptr : options.password.c_str()) !=
            MOSQ_ERR_SUCCESS)
        return fail("the user name is not valid UTF-8");
    // The will is QoS 1 and retained, so after an unclean drop it stays on the broker under
    // willTopic.
    if (!options.willTopic.empty() &&
        mosquitto_will_set(m_mosq, options.willTopic.c_str(),
                           static_cast<int>(options.willPayload.size()), options.willPayload.data(),
                           1, true) != MOSQ_ERR_SUCCESS)
        return fail("bad last-will topic '" + options.willTopic + "'");
    if (options.tls) {
        const char* ca = options.caFile.empty() ? nullptr : options.caFile.c_str();
        // With a CA file only that file is used and caDir stays null; without one, certificates
        // are checked against the system folder.
        const char* caDir = options.caFile.empty() ? SYSTEM_CA_DIR : nullptr;
        const char* cert = options.certFile.empty() ? nullptr : options.certFile.c_str();
        const char* key = options.keyFile.empty() ? nullptr : options.keyFile.c_str();
        // The final null is the key-password callback.
        if (mosquitto_tls_set(m_mosq, ca, caDir, cert, key, nullptr) != MOSQ_ERR_SUCCESS)
            return fail("TLS files not usable (CA '" + options.caFile + "', certificate '" +
                        options.certFile + "', key '" + options.keyFile + "')");
    }
    mosquitto_connect_callback_set(m_mosq, &CMqttClient::OnConnectCb);
    mosquitto_disconnect_callback_set(m_mosq, &CMqttClient::OnDisconnectCb);
    mosquitto_message_callback_set(m_mosq, &CMqttClient::OnMessageCb);
    mosquitto_publish_callback_set(m_mosq, &CMqttClient::OnPublishCb);
    mosquitto_log_callback_set(m_mosq, &CMqttClient::OnLogCb);

    // m_misc runs only while a socket is watched: WatchSocket starts it and UnwatchSocket stops
    // it.
    m_misc = new QTimer(m_context.get());
    m_misc->setInterval(MISC_PERIOD_MS);
    QObject::connect(m_misc, &QTimer::timeout, m_context.get(), [this] { OnMisc(); });
    // Single-shot: each failure arms it once with the current back-off, and its timeout starts the
    // next attempt.
    m_retry = new QTimer(m_context.get());
    m_retry->setSingleShot(true);
    QObject::connect(m_retry, &QTimer::timeout, m_context.get(), [this] { TryConnect(); });

    // Must be set before TryConnect, which returns at once while it is false.
    m_started = true;
    m_firstAttempt = true;
    // 0 makes the first failure wait FIRST_BACKOFF_MS.
    m_backoffMs = 0;
    Log(LOG_INFO, "connecting to " + options.host + ":" + std::to_string(options.port) +
                      (options.tls ? " with TLS" : "") + " as '" + options.clientId + "'" +
                      (options.user.empty() ? "" : " (user '" + options.user + "')"));
    // A first connect that fails at once is no error here: TryConnect schedules a retry and Start
    // still returns true.
    TryConnect();
    return true;
}

void CMqttClient::Stop(const std::string& finalTopic, const std::string& finalPayload) {
    if (!m_started) return;
    // From here on TryConnect, ScheduleReconnect, ConnectionLost and the disconnect and message
    // callbacks ignore the events that this shutdown itself causes.
    m_stopping = true;
    // The final message is QoS 1 and retained; it is counted in m_unacked so the loop below waits
    // for its acknowledgement.
    if (m_connected && !finalTopic.empty() &&
        mosquitto_publish(m_mosq, nullptr, finalTopic.c_str(),
                          static_cast<int>(finalPayload.size()), finalPayload.data(), 1,
                          true) == MOSQ_ERR_SUCCESS)
        ++m_unacked;
    // Send what is queued and wait for the broker to take it (a goodbye that overtakes the
    // acknowledgements makes the broker drop the connection as broken and publish our will);
    // at most about a second in all.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    const int fd = mosquitto_socket(m_mosq);
    // Drives libmosquitto by hand with poll: it writes while libmosquitto has bytes queued and
    // reads acknowledgements (OnPublishCb counts m_unacked down). It stops when nothing is queued
    // or unacknowledged, on an error or hang-up, or at the deadline; a 50 ms poll timeout just
    // rechecks the deadline.
    while (m_connected && fd >= 0 && (mosquitto_want_write(m_mosq) || m_unacked > 0) &&
           std::chrono::steady_clock::now() < end) {
        pollfd p{fd, static_cast<short>(POLLIN | (mosquitto_want_write(m_mosq) ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        if ((p.revents & POLLOUT) && mosquitto_loop_write(m_mosq, 1) != MOSQ_ERR_SUCCESS) break;
        if ((p.revents & POLLIN) && mosquitto_loop_read(m_mosq, 1) != MOSQ_ERR_SUCCESS) break;
        if (p.revents & (POLLERR | POLLHUP)) break;
    }
    // The notifiers go before the socket is closed, so the loop never watches a closed descriptor.
    UnwatchSocket();
    // mosquitto_disconnect sends DISCONNECT, which is why the broker does not publish the will.
    if (mosquitto_socket(m_mosq) >= 0) mosquitto_disconnect(m_mosq);
    if (m_connected) Log(LOG_INFO, "disconnected from the broker");
    m_connected = false;
    // The timers are deleted here rather than left to m_context, so the next Start creates fresh
    // ones.
    delete m_misc;
    m_misc = nullptr;
    delete m_retry;
    m_retry = nullptr;
    mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
    m_started = false;
}

// --- Connecting --------------------------------------------------------------------------------

void CMqttClient::TryConnect() {
    // Called from Start and by the retry timer; does nothing once stopped or stopping.
    if (!m_started || m_stopping) return;
    // Drops the notifiers of an earlier socket before libmosquitto opens a new one, which may get
    // the same number.
    UnwatchSocket();
    // Starts the TCP connect and the CONNECT packet without waiting for the broker; its CONNACK
    // later arrives through OnReadable and OnConnectCb.
    const int rc = mosquitto_connect_async(m_mosq, m_options.host.c_str(), m_options.port,
                                           m_options.keepaliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        // MOSQ_ERR_ERRNO means the cause is the system error left in errno.
        const std::string why =
            rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(rc);
        // Only the first failure of a series is a warning; later ones are debug lines until an
        // accepted connection sets m_firstAttempt again.
        Log(m_firstAttempt ? LOG_WARNING : LOG_DEBUG, "cannot reach the broker " + m_options.host +
                                                          ":" + std::to_string(m_options.port) +
                                                          ": " + why);
        m_firstAttempt = false;
        ScheduleReconnect();
        return;
    }
    WatchSocket();
    // An answer that never comes ends this attempt.
    std::weak_ptr<bool> alive = m_alive;
    // Each attempt gets a number, and the timeout acts only for the latest one. Example: attempt 3
    // starts its 15 s timer, fails, and the retry makes m_attempts 4; when attempt 3's timer
    // fires, 3 != 4, so it does nothing.
    const std::uint64_t attempt = ++m_attempts;
    QTimer::singleShot(CONNECT_TIMEOUT_MS, m_context.get(), [this, alive, attempt] {
        if (!alive.lock() || !m_started || m_connected || m_attempts != attempt) return;
        ConnectionLost("no answer from the broker");
    });
}

void CMqttClient::ScheduleReconnect() {
    if (!m_started || m_stopping) return;
    // Trace: 0 → 1000, 1000 → 2000, … 32000 → min(64000, 60000) = 60000, and 60000 stays 60000.
    m_backoffMs = m_backoffMs == 0 ? FIRST_BACKOFF_MS : std::min(m_backoffMs * 2, MAX_BACKOFF_MS);
    m_retry->start(m_backoffMs);
}

// Every failed or lost connection ends here: unwatch, close, report, then arm the retry. Only a
// connection that had been accepted calls onDisconnected; a failed attempt only logs.
void CMqttClient::ConnectionLost(const std::string& why) {
    if (!m_started || m_stopping) return;
    UnwatchSocket();
    // Closes what libmosquitto still holds open (a connection the broker refused or that timed
    // out); a lost connection is closed already.
    if (mosquitto_socket(m_mosq) >= 0) mosquitto_disconnect(m_mosq);
    const bool was = m_connected;
    m_connected = false;
    if (was) {
        Log(LOG_WARNING, "connection to the broker lost: " + why);
        if (m_onDisconnected) m_onDisconnected();
    } else {
        Log(m_firstAttempt ? LOG_WARNING : LOG_DEBUG, "no connection to the broker: " + why);
    }
    m_firstAttempt = false;
    ScheduleReconnect();
}

// Runs inside mosquitto_loop_read; rc 0 means the broker accepted the connection.
void CMqttClient::OnConnectCb(struct mosquitto*, void* self, int rc) {
    auto* c = static_cast<CMqttClient*>(self);
    if (rc != 0) {
        c->Log(LOG_ERR,
               std::string("the broker refused the connection: ") + mosquitto_connack_string(rc));
        // Reported to the loop once the call that brought the answer has returned.
        std::weak_ptr<bool> alive = c->m_alive;
        // The m_connected check skips the report if a connection was accepted before the lambda
        // ran.
        QTimer::singleShot(0, c->m_context.get(), [c, alive] {
            if (alive.lock() && !c->m_connected) c->ConnectionLost("refused");
        });
        return;
    }
    // An accepted connection starts a new failure series: the next failure warns again and waits
    // FIRST_BACKOFF_MS, and the unacknowledged count starts at zero.
    c->m_connected = true;
    c->m_unacked = 0;
    c->m_firstAttempt = true;
    c->m_backoffMs = 0;
    ++c->m_connections;
    c->Log(LOG_NOTICE,
           "connected to " + c->m_options.host + ":" + std::to_string(c->m_options.port));
    std::weak_ptr<bool> alive = c->m_alive;
    // onConnected runs from the loop, and only if the client is still connected when the lambda
    // runs.
    QTimer::singleShot(0, c->m_context.get(), [c, alive] {
        if (alive.lock() && c->m_connected && c->m_onConnected) c->m_onConnected();
    });
}

void CMqttClient::OnDisconnectCb(struct mosquitto*, void* self, int rc) {
    // Called from inside libmosquitto while it closes the socket; the loop sees it afterwards.
    auto* c = static_cast<CMqttClient*>(self);
    // During Stop the close is expected and must not lead to a reconnect.
    if (c->m_stopping) return;
    std::weak_ptr<bool> alive = c->m_alive;
    const std::string why = rc == 0 ? "closed" : mosquitto_strerror(rc);
    QTimer::singleShot(0, c->m_context.get(), [c, alive, why] {
        // The lambda does nothing when the client is neither connected nor watching a socket, for
        // example when ConnectionLost already handled this loss.
        if (alive.lock() && (c->m_connected || c->m_socket >= 0)) c->ConnectionLost(why);
    });
    // The notifiers are disabled at once, while libmosquitto is closing the socket.
    c->UnwatchSocket();
}

void CMqttClient::OnPublishCb(struct mosquitto*, void* self, int) {
    auto* c = static_cast<CMqttClient*>(self);
    // Counts acknowledgements down for Stop's drain loop and never goes below zero.
    if (c->m_unacked > 0) --c->m_unacked;
}

void CMqttClient::OnMessageCb(struct mosquitto*, void* self, const struct mosquitto_message* m) {
    auto* c = static_cast<CMqttClient*>(self);
    // Messages that arrive during Stop's drain loop, or while no handler is set, are dropped.
    if (c->m_stopping || !c->m_onMessage || !m || !m->topic) return;
    // A null payload becomes an empty string.
    const std::string payload(static_cast<const char*>(m->payload),
                              m->payload ? static_cast<std::size_t>(m->payloadlen) : 0);
    c->m_onMessage(m->topic, payload, m->retain);
}

void CMqttClient::OnLogCb(struct mosquitto*, void* self, int level, const char* text) {
    // libmosquitto's own lines (they carry no password). Its errors say why a connection failed
    // ("certificate verify failed"): shown with the first failure, then only when debugging.
    const auto* c = static_cast<const CMqttClient*>(self);
    if (level & MOSQ_LOG_ERR)
        LogLine(c->m_firstAttempt ? LOG_WARNING : LOG_DEBUG,
                std::string("mqtt (libmosquitto): ") + text);
    else if (level & MOSQ_LOG_WARNING)
        LogLine(LOG_DEBUG, std::string("mqtt (libmosquitto): ") + text);
}

// --- The socket on the event loop -------------------------------------------------------------

void CMqttClient::WatchSocket() {
    // If libmosquitto has no socket yet, m_socket stays -1, no notifiers are made, and the read,
    // write and misc handlers do nothing.
    m_socket = mosquitto_socket(m_mosq);
    if (m_socket < 0) return;
    // Read stays enabled all the time; only UpdateWriteWatch switches the write notifier on and
    // off.
    m_read = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Read);
    QObject::connect(m_read.get(), &QSocketNotifier::activated, m_context.get(),
                     [this] { OnReadable(); });
    m_write = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Write);
    QObject::connect(m_write.get(), &QSocketNotifier::activated, m_context.get(),
                     [this] { OnWritable(); });
    m_misc->start();
    UpdateWriteWatch();
}

void CMqttClient::UnwatchSocket() {
    // The notifiers go before libmosquitto's socket number can be reused.
    // They may be the very notifier whose signal runs now: deleted from the loop, not here.
    for (auto* n : {&m_read, &m_write}) {
        if (!*n) continue;
        (*n)->setEnabled(false);
        QObject::disconnect(n->get(), nullptr, m_context.get(), nullptr);
        // release() empties the unique_ptr at once, so m_read and m_write read as null
        // immediately, while deleteLater frees the object from the loop.
        n->release()->deleteLater();
    }
    if (m_misc) m_misc->stop();
    // -1 is the 'no socket' mark that OnReadable, OnWritable and OnMisc check.
    m_socket = -1;
}

// The write notifier is enabled only while libmosquitto has bytes queued; a writable socket would
// otherwise wake the loop without pause.
void CMqttClient::UpdateWriteWatch() {
    if (!m_write || !m_mosq) return;
    // libmosquitto closed or replaced its socket, so the old notifiers are dropped instead of
    // watching a stale descriptor.
    if (mosquitto_socket(m_mosq) != m_socket) {
        UnwatchSocket();
        return;
    }
    m_write->setEnabled(mosquitto_want_write(m_mosq));
}

void CMqttClient::OnReadable() {
    if (!m_mosq || m_socket < 0) return;
    // Several packets may wait (a burst of retained messages); read while the socket has more.
    for (int i = 0; i < 64 && m_socket >= 0; ++i) {
        const int rc = mosquitto_loop_read(m_mosq, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            ConnectionLost(rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno))
                                                : mosquitto_strerror(rc));
            return;
        }
        // A callback run inside the read, such as OnDisconnectCb, may have unwatched or changed
        // the socket.
        if (m_socket < 0 || mosquitto_socket(m_mosq) != m_socket) break;
        pollfd p{m_socket, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    }
    UpdateWriteWatch();
}

void CMqttClient::OnWritable() {
    if (!m_mosq || m_socket < 0) return;
    const int rc = mosquitto_loop_write(m_mosq, 1);
    if (rc != MOSQ_ERR_SUCCESS) {
        ConnectionLost(rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno))
                                            : mosquitto_strerror(rc));
        return;
    }
    UpdateWriteWatch();
}

void CMqttClient::OnMisc() {
    if (!m_mosq || m_socket < 0) return;
    // mosquitto_loop_misc does the keep-alive work and may queue a ping, so the write watch is
    // updated afterwards.
    const int rc = mosquitto_loop_misc(m_mosq);
    if (rc != MOSQ_ERR_SUCCESS) {
        ConnectionLost(mosquitto_strerror(rc));
        return;
    }
    UpdateWriteWatch();
}

// --- Publishing --------------------------------------------------------------------------------

bool CMqttClient::Publish(const std::string& topic, const std::string& payload, bool retain) {
    // Refused while disconnected; nothing is kept to send later.
    if (!m_connected || !m_mosq) return false;
    const int rc = mosquitto_publish(m_mosq, nullptr, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        Log(LOG_WARNING, "cannot publish on " + topic + ": " + mosquitto_strerror(rc));
        return false;
    }
    // OnPublishCb lowers m_unacked when the broker acknowledges the message.
    ++m_published;
    ++m_unacked;
    // The new bytes go out only once the write notifier is enabled.
    UpdateWriteWatch();
    return true;
}

bool CMqttClient::Subscribe(const std::string& pattern) {
    if (!m_connected || !m_mosq) return false;
    // QoS 1; the message id is not kept.
    const int rc = mosquitto_subscribe(m_mosq, nullptr, pattern.c_str(), 1);
    if (rc != MOSQ_ERR_SUCCESS) {
        Log(LOG_WARNING, "cannot subscribe to " + pattern + ": " + mosquitto_strerror(rc));
        return false;
    }
    UpdateWriteWatch();
    return true;
}

}  // namespace hmc::gw

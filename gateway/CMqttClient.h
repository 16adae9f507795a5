#pragma once
// An MQTT client on the gateway's event loop: libmosquitto without its own thread. The broker
// connection's socket is watched with QSocketNotifiers (read always, write while libmosquitto
// has bytes to send) and a one-second QTimer runs libmosquitto's keep-alive work. A lost or
// refused connection is tried again after 1 s, 2 s, 4 s ... up to 60 s; a connection that the
// broker accepts resets the wait.
//
// The last will (given at Start) is what the broker publishes for us when the connection drops
// without a goodbye. Publishing while disconnected is refused (returns false): the owner
// publishes its whole state again on each connect instead of a backlog of old messages.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
class QTimer;
class QObject;
struct mosquitto;
struct mosquitto_message;

namespace hmc::gw {

struct SMqttClientOptions {
    std::string host;
    int port = 1883;
    std::string clientId;
    std::string user;
    std::string password;  // never logged
    bool tls = false;
    std::string caFile;  // empty with tls: the system's CA folder
    std::string certFile;
    std::string keyFile;
    int keepaliveSeconds = 60;
    std::string willTopic;
    std::string willPayload;
};

class CMqttClient {
public:
    using Handler = std::function<void()>;
    using MessageHandler =
        std::function<void(const std::string& topic, const std::string& payload, bool retained)>;

    CMqttClient();
    ~CMqttClient();
    CMqttClient(const CMqttClient&) = delete;
    CMqttClient& operator=(const CMqttClient&) = delete;

    // onConnected runs after each accepted connection (subscribe and publish there),
    // onDisconnected after each loss; both from the event loop, never from inside a call of ours.
    void SetHandlers(Handler onConnected, Handler onDisconnected, MessageHandler onMessage);

    // Sets up the client and starts connecting. False with a message when the options cannot
    // be used (a TLS file that libmosquitto refuses); a broker that cannot be reached is no
    // error: the client keeps trying.
    bool Start(const SMqttClientOptions& options, std::string* error);
    // Publishes `finalTopic`/`finalPayload` (retained) if connected, sends what is queued (at
    // most about a second), says goodbye and closes. No will is published.
    void Stop(const std::string& finalTopic = {}, const std::string& finalPayload = {});

    bool Connected() const { return m_connected; }
    // QoS 1. False when not connected or libmosquitto refuses.
    bool Publish(const std::string& topic, const std::string& payload, bool retain);
    bool Subscribe(const std::string& pattern);

    // Connections accepted since Start, and messages published (for tests and the log).
    std::uint64_t Connections() const { return m_connections; }
    std::uint64_t Published() const { return m_published; }
    // The wait before the next connection attempt, in ms (0 while connected).
    int BackoffMs() const { return m_backoffMs; }

private:
    static void OnConnectCb(struct mosquitto*, void* self, int rc);
    static void OnDisconnectCb(struct mosquitto*, void* self, int rc);
    static void OnPublishCb(struct mosquitto*, void* self, int mid);
    static void OnMessageCb(struct mosquitto*, void* self, const struct mosquitto_message* m);
    static void OnLogCb(struct mosquitto*, void* self, int level, const char* text);

    void TryConnect();
    void ConnectionLost(const std::string& why);
    void ScheduleReconnect();
    void WatchSocket();
    void UnwatchSocket();
    void UpdateWriteWatch();
    void OnReadable();
    void OnWritable();
    void OnMisc();
    void Log(int level, const std::string& text) const;

    SMqttClientOptions m_options;
    struct mosquitto* m_mosq = nullptr;
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<QSocketNotifier> m_read;
    std::unique_ptr<QSocketNotifier> m_write;
    QTimer* m_misc = nullptr;
    QTimer* m_retry = nullptr;
    int m_socket = -1;
    bool m_started = false;
    bool m_everConnected = false;
    bool m_connected = false;
    bool m_stopping = false;
    bool m_firstAttempt = true;
    int m_backoffMs = 0;
    std::uint64_t m_connections = 0;
    std::uint64_t m_attempts = 0;
    // QoS 1 messages the broker has not acknowledged yet (on this connection).
    std::uint64_t m_unacked = 0;
    std::uint64_t m_published = 0;
    Handler m_onConnected;
    Handler m_onDisconnected;
    MessageHandler m_onMessage;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace hmc::gw

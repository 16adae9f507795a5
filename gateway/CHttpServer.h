#pragma once
// The gateway's HTTP front end: a JSON API per switch, live events, the web page and presets.
//
// It runs on the gateway's event loop (QtHttpServer parses the requests). Answers to commands
// come later, when the switch has answered; they are written on the request's connection if it
// is still open. Live events are Server-Sent Events on GET /api/events: every change of a
// switch's state cache (a command, the poll, offline/online) becomes one "state" event with the
// switch's whole state.
//
// Access: a client on loopback needs nothing; any other client gives the token (header
// "Authorization: Bearer TOKEN", or the cookie the page gets from POST /api/login). Every request
// must name this gateway in Host (an address, localhost or a configured name: a DNS-rebound name
// is refused) and a browser's Origin, when sent, must be the same host (no cross-site requests).
// The token is never logged.
//
// The routes are in gateway/web/openapi.json, which the gateway serves at /api/openapi.json.

#include <QAbstractHttpServer>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gateway/HttpConfig.h"
#include "gateway/Presets.h"
#include "gateway/Timers.h"

class QTcpSocket;

namespace hmc::gw {

class CSwitchService;

class CHttpServer : public QAbstractHttpServer {
public:
    using SwitchList = std::function<std::vector<CSwitchService*>()>;

    // switches lists the gateway's switches now; presets and timers must outlive the server.
    CHttpServer(SHttpConfig config, SwitchList switches, CPresetStore& presets, ITimers& timers);
    ~CHttpServer() override;

    // Loads the token when needed and listens. False with a message.
    bool Start(std::string* error);
    void Stop();
    quint16 Port() const { return m_port; }
    // Call when switches were added or removed (a reload): events follow the new list.
    void SwitchesChanged();
    // Event streams open now.
    std::size_t EventClients() const { return m_events.size(); }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct SRequest;
    struct SEventClient {
        QPointer<QTcpSocket> socket;
        std::string switchName;  // empty: every switch
    };

    void Handle(SRequest& r);
    bool CheckAccess(SRequest& r);
    void HandleSwitch(SRequest& r, CSwitchService& s, const std::vector<std::string>& rest);
    void HandleCommand(SRequest& r, CSwitchService& s, const std::string& what);
    void HandlePresets(SRequest& r, CSwitchService& s, const std::vector<std::string>& rest);
    void HandleEvents(SRequest& r);
    void HandleLogin(SRequest& r);
    // The answer to a sequence (a reset, a preset recalled), written on socket when it ends: a
    // report per step that ran, then the new state when every step was confirmed, else why the
    // first failed one failed.
    std::function<void(const SSequenceResult&)> AnswerSequence(QPointer<QTcpSocket> socket,
                                                               std::vector<SSwitchCommand> commands,
                                                               CSwitchService& s) const;
    void ServeFile(SRequest& r, const QString& resource, const QByteArray& type);

    void Subscribe();
    void Publish(CSwitchService& s, std::uint32_t changes);
    void SendEvent(SEventClient& c, const QByteArray& event);
    void Heartbeat();
    CSwitchService* Find(const std::string& name) const;

    SHttpConfig m_config;
    SwitchList m_switches;
    CPresetStore& m_presets;
    ITimers& m_timers;
    std::string m_token;
    quint16 m_port = 0;
    std::vector<SEventClient> m_events;
    // Subscriptions to the state caches: service -> (name, listener id).
    std::map<CSwitchService*, std::pair<std::string, int>> m_subscribed;
    ITimers::TimerId m_heartbeat = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The state of a switch as the API gives it.
QJsonObject SwitchStateJson(const CSwitchService& service);

}  // namespace hmc::gw

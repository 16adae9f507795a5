#pragma once
// Pieces of the HTTP front end's tests: the simulator as a process (its control channel on
// standard input, the frames it reads counted from its log), a small blocking HTTP client that
// keeps the event loop running while it waits, and a gateway in the test process (one switch on
// the simulator's pseudo-terminal, the preset store, the HTTP server on a free loopback port).

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gateway/CHttpServer.h"
#include "gateway/CSwitchService.h"
#include "gateway/Presets.h"
#include "gateway/QtTimers.h"
#include "tests/support/QtWait.h"

namespace hmc::test {

class SimProc {
public:
    ~SimProc();
    // hdmi-matrix-sim with --control and its own alias folder; waits for its ready line.
    bool Start(const std::vector<std::string>& args, std::string* error);
    const std::string& Pty() const { return m_pty; }
    // One control command; its answer line ("OK", "STATE ...").
    std::string Control(const std::string& line);
    void Stop();
    bool Running() const { return m_proc && m_proc->state() == QProcess::Running; }
    // Setting frames the switch has read so far (route, ARC, enable, beep, EDID...), as hex.
    std::vector<std::string> SettingsRead();

private:
    std::unique_ptr<QProcess> m_proc;
    QTemporaryDir m_dir;
    std::string m_pty;
    QByteArray m_err;
};

struct SHttpReply {
    int status = 0;                              // 0: no answer
    std::map<std::string, std::string> headers;  // names in lower case
    QByteArray body;
    QJsonObject Json() const;
};

// One request on a new connection to 127.0.0.1:port. headers may override Host.
SHttpReply Http(quint16 port, const std::string& method, const std::string& path,
                const QByteArray& body = {},
                const std::vector<std::pair<std::string, std::string>>& headers = {},
                int timeoutMs = 15000);
// The same with a JSON body.
SHttpReply HttpJson(quint16 port, const std::string& method, const std::string& path,
                    const QJsonObject& body,
                    const std::vector<std::pair<std::string, std::string>>& headers = {});

// A reader of GET /api/events: collects the "state" events as they come.
class EventReader {
public:
    bool Open(quint16 port, const std::string& path = "/api/events");
    ~EventReader();
    // The state events received so far (their data objects).
    const std::vector<QJsonObject>& Events() const { return m_events; }
    int Status() const { return m_status; }

private:
    void OnData();
    std::unique_ptr<QObject> m_socket;
    QByteArray m_buffer;
    bool m_headerDone = false;
    int m_status = 0;
    std::vector<QJsonObject> m_events;
};

class GatewayRig {
public:
    explicit GatewayRig(const std::string& presetsPath = {});
    ~GatewayRig();
    // One switch named "hall" on the pty; HTTP on 127.0.0.1:0.
    bool Start(const std::string& pty, std::string* error, int pollMs = 500);
    void Stop();
    quint16 Port() const { return m_http ? m_http->Port() : 0; }
    gw::CSwitchService& Service() { return *m_service; }
    gw::CPresetStore& Presets() { return *m_presets; }
    // Waits until the cache has the switch online with routing known.
    bool WaitOnline(int timeoutMs = 10000);

    gw::SHttpConfig http;

private:
    QTemporaryDir m_dir;
    std::string m_presetsPath;
    gw::CQtTimers m_timers;
    std::unique_ptr<gw::CSwitchService> m_service;
    std::unique_ptr<gw::CPresetStore> m_presets;
    std::unique_ptr<gw::CHttpServer> m_http;
};

}  // namespace hmc::test

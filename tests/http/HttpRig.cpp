/*
 * Runs the switch simulator as a child process, speaks plain HTTP/1.1 to the gateway over
 * loopback, reads its server-sent events, and hosts a gateway inside the test process. SimProc
 * starts the simulator, waits for a READY line that names its pty, then sends control lines on
 * standard input and gathers standard error, from which SettingsRead picks the setting frames.
 * Http and EventReader each open their own socket and wait through PollUntil with a timeout.
 * GatewayRig builds a switch service on the simulator's pty, a preset store and an HTTP server
 * that share one timer set. Its Start needs that pty, so SimProc::Start comes first.
 */
#include "HttpRig.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>

#include "gateway/SwitchCommand.h"
#include "tests/support/QtCoreTestApplication.h"

namespace hmc::test {

// --- The simulator -----------------------------------------------------------------------------

SimProc::~SimProc() { Stop(); }

// The fixed options come first and the caller's arguments are appended after them.
bool SimProc::Start(const std::vector<std::string>& args, std::string* error) {
    m_proc = std::make_unique<QProcess>();
    QStringList a = {"--port-dir", m_dir.path(), "--tcp-port", "0", "--control"};
    for (const auto& s : args) a << QString::fromStdString(s);
    // Standard error is collected into m_err as it arrives, so failure messages and SettingsRead
    // can still see it later. Using the process as the connection context ends the connection when
    // the process object is destroyed.
    QObject::connect(m_proc.get(), &QProcess::readyReadStandardError, m_proc.get(),
                     [this] { m_err += m_proc->readAllStandardError(); });
    m_proc->start(HMC_SIM_EXE, a);
    if (!m_proc->waitForStarted(5000)) {
        *error = "simulator did not start";
        return false;
    }
    QByteArray out;
    // Waits up to 10 s for the first complete line on standard output, or for the process to leave
    // the running state. The output must begin with READY, otherwise Start fails with both output
    // streams in the message.
    if (!PollUntil(
            [&] {
                out += m_proc->readAllStandardOutput();
                return out.contains('\n') || m_proc->state() != QProcess::Running;
            },
            10000) ||
        !out.startsWith("READY")) {
        *error = "no ready line: " + out.toStdString() + m_err.toStdString();
        return false;
    }
    // Only the first line is parsed, and it is split on single spaces. For example, "READY
    // pty=/dev/pts/7" yields "/dev/pts/7".
    const QByteArray line = out.left(out.indexOf('\n'));
    for (const QByteArray& f : line.split(' '))
        if (f.startsWith("pty=")) m_pty = f.mid(4).toStdString();
    if (m_pty.empty()) {
        *error = "no pty in " + line.toStdString();
        return false;
    }
    return true;
}

// Returns an empty string when the simulator is not running. Otherwise it writes the command with
// a newline and waits up to 5 s for a newline on standard output. Output after the first line is
// read into a local buffer and dropped, so it never reaches the next call.
std::string SimProc::Control(const std::string& line) {
    if (!Running()) return {};
    m_proc->write(QByteArray::fromStdString(line + "\n"));
    QByteArray out;
    PollUntil(
        [&] {
            out += m_proc->readAllStandardOutput();
            return out.contains('\n');
        },
        5000);
    return out.left(out.indexOf('\n')).toStdString();
}

// Tries a polite terminate first, and kills after 5 s. m_proc is kept, so repeated calls and the
// destructor's call do nothing more. The last drain of standard error lets SettingsRead still work
// after the process has exited.
void SimProc::Stop() {
    if (!m_proc) return;
    if (m_proc->state() == QProcess::Running) {
        m_proc->terminate();
        if (!m_proc->waitForFinished(5000)) {
            m_proc->kill();
            m_proc->waitForFinished(2000);
        }
    }
    m_err += m_proc->readAllStandardError();
}

// Rescans the whole log kept since Start on every call, so the result is cumulative. Standard
// error is only read here while the process runs, because Stop has already drained it.
std::vector<std::string> SimProc::SettingsRead() {
    if (m_proc && m_proc->state() == QProcess::Running) m_err += m_proc->readAllStandardError();
    std::vector<std::string> out;
    for (const QByteArray& line : m_err.split('\n')) {
        const int at = line.indexOf(" <- ");
        if (at < 0) continue;
        // The text after " <- " must hold at least 13 space-separated hex tokens. Only the first
        // 13 are parsed, and a token that fails to parse becomes 0. The returned string keeps the
        // full simplified text, extra tokens included.
        const QList<QByteArray> hex = line.mid(at + 4).simplified().split(' ');
        if (hex.size() < 13) continue;
        SCmdFrame f;
        for (int i = 0; i < 13; ++i)
            f.bytes[std::size_t(i)] = std::uint8_t(hex[i].toUInt(nullptr, 16));
        if (gw::SSwitchCommand::RawFrame(f).IsSetting())
            out.push_back(line.mid(at + 4).simplified().toStdString());
    }
    return out;
}

// --- HTTP --------------------------------------------------------------------------------------

QJsonObject SHttpReply::Json() const { return QJsonDocument::fromJson(body).object(); }

// Every call uses a fresh socket. If no connection is made within 5 s, the reply keeps status 0.
SHttpReply Http(quint16 port, const std::string& method, const std::string& path,
                const QByteArray& body,
                const std::vector<std::pair<std::string, std::string>>& headers, int timeoutMs) {
    SHttpReply reply;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!PollUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000))
        return reply;
    QByteArray req = QByteArray::fromStdString(method + " " + path + " HTTP/1.1\r\n");
    bool hostGiven = false;
    for (const auto& [k, v] : headers) {
        // The Host check ignores case, so "host" or "HOST" also suppresses the default Host line.
        if (QByteArray::fromStdString(k).toLower() == "host") hostGiven = true;
        req += QByteArray::fromStdString(k + ": " + v + "\r\n");
    }
    if (!hostGiven) req += "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    // Content-Length is also sent for an empty POST or PUT, as "Content-Length: 0".
    if (!body.isEmpty() || method == "POST" || method == "PUT")
        req += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    req += "\r\n" + body;
    socket.write(req);

    QByteArray in;
    qsizetype headerEnd = -1;
    qsizetype length = -1;
    PollUntil(
        [&] {
            in += socket.readAll();
            // Headers are parsed once, when the blank line first appears. The status is the second
            // space-separated token: "HTTP/1.1 404 Not Found" gives 404. Names are lower-cased,
            // and a repeated header keeps its last value.
            if (headerEnd < 0) {
                headerEnd = in.indexOf("\r\n\r\n");
                if (headerEnd < 0) return socket.state() != QAbstractSocket::ConnectedState;
                const QList<QByteArray> lines = in.left(headerEnd).split('\n');
                reply.status = lines[0].split(' ').value(1).toInt();
                for (int i = 1; i < lines.size(); ++i) {
                    const QByteArray l = lines[i].trimmed();
                    const int colon = l.indexOf(':');
                    if (colon < 0) continue;
                    const std::string k = l.left(colon).trimmed().toLower().toStdString();
                    reply.headers[k] = l.mid(colon + 1).trimmed().toStdString();
                    if (k == "content-length") length = l.mid(colon + 1).trimmed().toLongLong();
                }
            }
            // Body bytes are what follows the blank line. With headerEnd 30 and 44 bytes read,
            // 44-30-4 = 10 bytes have arrived. Without Content-Length, the reply ends only when
            // the server closes the connection.
            if (length >= 0) return in.size() - headerEnd - 4 >= length;
            return socket.state() != QAbstractSocket::ConnectedState;
        },
        timeoutMs);
    // On a timeout the partial body is returned. If the header never completed, the body stays
    // empty and the status stays 0.
    if (headerEnd >= 0) reply.body = in.mid(headerEnd + 4, length >= 0 ? length : -1);
    return reply;
}

// The caller's headers are copied before Content-Type is added. A caller that passes its own
// Content-Type therefore sends two.
SHttpReply HttpJson(quint16 port, const std::string& method, const std::string& path,
                    const QJsonObject& body,
                    const std::vector<std::pair<std::string, std::string>>& headers) {
    auto h = headers;
    h.emplace_back("Content-Type", "application/json");
    return Http(port, method, path, QJsonDocument(body).toJson(QJsonDocument::Compact), h);
}

// --- Events ------------------------------------------------------------------------------------

bool EventReader::Open(quint16 port, const std::string& path) {
    // Calling Open again replaces the previous socket. The socket is also the context of its
    // readyRead connection.
    auto* socket = new QTcpSocket;
    m_socket.reset(socket);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this] { OnData(); });
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!PollUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }, 5000))
        return false;
    socket->write(QByteArray::fromStdString("GET " + path +
                                            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                            "\r\nAccept: text/event-stream\r\n\r\n"));
    // Succeeds once any response header has arrived, whatever its status, so callers check
    // Status().
    return PollUntil([&] { return m_headerDone; }, 5000);
}

EventReader::~EventReader() = default;

// The cast holds because Open only ever stores a QTcpSocket.
void EventReader::OnData() {
    auto* socket = static_cast<QTcpSocket*>(m_socket.get());
    m_buffer += socket->readAll();
    if (!m_headerDone) {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        m_status = m_buffer.left(m_buffer.indexOf('\r')).split(' ').value(1).toInt();
        m_buffer.remove(0, end + 4);
        m_headerDone = true;
    }
    // Events are split on "\n\n", and an incomplete block waits in m_buffer for the next
    // readyRead. Field prefixes need exactly one space. Several data lines are joined without a
    // separator. Only "state" events are kept, and data that fails to parse becomes an empty
    // object.
    for (qsizetype end; (end = m_buffer.indexOf("\n\n")) >= 0;) {
        const QByteArray block = m_buffer.left(end);
        m_buffer.remove(0, end + 2);
        QByteArray event, data;
        for (const QByteArray& l : block.split('\n')) {
            if (l.startsWith("event: ")) event = l.mid(7);
            if (l.startsWith("data: ")) data += l.mid(6);
        }
        if (event == "state") m_events.push_back(QJsonDocument::fromJson(data).object());
    }
}

// --- The gateway -------------------------------------------------------------------------------

GatewayRig::GatewayRig(const std::string& presetsPath)
    : m_presetsPath(presetsPath.empty() ? m_dir.filePath("presets.json").toStdString()
                                        : presetsPath) {
    // m_presetsPath could be built from m_dir because m_dir is declared first. Tests may still
    // change http before Start, which passes it to the server. Port 0 lets the system choose a
    // port, which Port() reads back.
    http.enabled = true;
    http.listenAddress = QHostAddress(QHostAddress::LocalHost);
    http.listenPort = 0;
}

GatewayRig::~GatewayRig() { Stop(); }

// If the service fails to start, Start returns before any store or server exists. Load's outcome
// only shows in *error, so Start's result depends on the service and the server alone.
bool GatewayRig::Start(const std::string& pty, std::string* error, int pollMs) {
    gw::SSwitchConfig c;
    c.name = "hall";
    c.serialPort = pty;
    c.listenPort = 0;
    c.pollMs = pollMs;
    c.reopenMs = 500;
    m_service = std::make_unique<gw::CSwitchService>(c, m_timers);
    if (!m_service->Start(error)) return false;
    m_presets = std::make_unique<gw::CPresetStore>(m_presetsPath);
    m_presets->Load(error);
    // The server reaches the service through the callback and holds the store by reference. Stop
    // keeps m_presets, so the store outlives the server.
    m_http = std::make_unique<gw::CHttpServer>(
        http, [this] { return std::vector<gw::CSwitchService*>{m_service.get()}; }, *m_presets,
        m_timers);
    return m_http->Start(error);
}

// The server is stopped and destroyed before the service that its callback returns.
void GatewayRig::Stop() {
    if (m_http) m_http->Stop();
    m_http.reset();
    if (m_service) m_service->Stop();
    m_service.reset();
}

// Needs a successful Start, because it dereferences m_service. It polls until the cache reports
// online with route[1] and edidReported[3] both known.
bool GatewayRig::WaitOnline(int timeoutMs) {
    return PollUntil(
        [&] {
            const auto& s = m_service->State();
            return s.online && s.route[1].has_value() && s.edidReported[3].has_value();
        },
        timeoutMs);
}

}  // namespace hmc::test

/*
 * Serves the gateway's web page, its JSON API and a server-sent event stream of switch state over
 * HTTP. BoundedListener accepts connections and caps input that has had no answer. handleRequest
 * copies each request into an SRequest, CheckAccess applies the address, Host, Origin and token
 * rules, and Handle routes on path segments to files, login, events, switch commands and presets.
 * Commands go to a CSwitchService and are answered later from its callback, guarded by a QPointer
 * to the socket and a weak_ptr taken from m_alive. Subscribe keeps one state subscription per
 * switch, Publish fans changes out to the streams, and Heartbeat starts its own next run.
 */
#include "gateway/CHttpServer.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <memory>

#include "gateway/CSwitchService.h"
#include "gateway/GatewayConfig.h"
#include "gateway/GatewayLog.h"
#include "protocol/FixedEdid.h"

namespace hmc::gw {

namespace {

// HandleEvents refuses new event streams with 503 once this many are open, counted after closed
// ones are dropped.
constexpr int MAX_EVENT_CLIENTS = 64;
// In SendEvent, a stream with more than 1 MiB (1048576 bytes) still unsent is aborted rather than
// buffered further.
constexpr qint64 MAX_EVENT_BACKLOG = 1024 * 1024;
// Interval of the keep-alive line on every event stream; Heartbeat starts the next timer itself
// after each run.
constexpr int HEARTBEAT_MS = 15000;
// Cookie set by HandleLogin and read by CheckAccess when no Bearer header is given.
constexpr const char* TOKEN_COOKIE = "hmg_token";
// The HTTP library reads a whole request, body and all, before our handler sees it (and checks
// Host, Origin or the token). A client that sends more than this without an answer in between is
// cut off, so that nobody can make the gateway hold an endless request in memory. Every request
// of the API is a few hundred bytes.
constexpr qint64 MAX_UNANSWERED_BYTES = 1024 * 1024;

// Q and S convert between std::string and QString as UTF-8 in both directions.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

// Takes the connections before the HTTP library does and counts what each client sends between
// two answers.
class BoundedListener : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    // Wraps each accepted descriptor in a QTcpSocket owned by the listener, attaches the byte
    // counter, then queues it for the library with addPendingConnection; a descriptor that cannot
    // be adopted is dropped.
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // The counter is shared by the two lambdas below and lives as long as they do, so no
        // per-socket member is needed.
        auto unanswered = std::make_shared<qint64>(0);
        // Connected before the library's own reader, so it sees what arrives before it is read.
        connect(socket, &QTcpSocket::readyRead, socket, [socket, unanswered] {
            *unanswered += socket->bytesAvailable();
            // Example: two reads of 600 KiB with no write in between reach 1200 KiB, which is over
            // the 1024 KiB limit, and close the socket; any written answer resets the count to
            // zero.
            if (*unanswered <= MAX_UNANSWERED_BYTES) return;
            LogLine(LOG_WARNING, "http: " + S(socket->peerAddress().toString()) +
                                     " sent more than " +
                                     std::to_string(MAX_UNANSWERED_BYTES / 1024) +
                                     " KiB without an answer; connection closed");
            // abort drops the connection at once, discarding anything not yet sent.
            socket->abort();
        });
        // Any bytes written count as an answer, so an event stream resets the counter with each
        // event or keep-alive.
        connect(socket, &QTcpSocket::bytesWritten, socket, [unanswered] { *unanswered = 0; });
        addPendingConnection(socket);
    }
};

// Reason phrase for the status line; codes not listed still get a well-formed line with the word
// "Status".
const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Status";
    }
}

using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

// Writes a whole HTTP/1.1 response straight to the socket, so an answer can be sent after the
// handler has returned. Content-Length always comes from the body, and the Content-Type line is
// left out when type is empty, as for the 204 of DELETE. Nothing is written when the socket is
// null or not connected, which covers a client that left before a late command answer.
void WriteResponse(QTcpSocket* socket, int status, const QByteArray& type, const QByteArray& body,
                   const Headers& extra = {}) {
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + Reason(status) + "\r\n";
    if (!type.isEmpty()) out += "Content-Type: " + type + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";
    for (const auto& [k, v] : extra) out += k + ": " + v + "\r\n";
    out += "\r\n";
    out += body;
    socket->write(out);
}

bool IsIpLiteral(const QString& host) {
    QHostAddress a;
    return a.setAddress(host);
}

// "[::1]:8080" -> "::1"; "example.org:80" -> "example.org"; lower case.
QString HostName(const QByteArray& hostHeader) {
    QString h = QString::fromLatin1(hostHeader).trimmed().toLower();
    if (h.startsWith('[')) {
        const qsizetype close = h.indexOf(']');
        // A "[" with no closing "]" yields an empty name, which CheckAccess refuses.
        return close < 0 ? QString() : h.mid(1, close - 1);
    }
    // A colon counts as a port separator only when it is the only one: "example.org:80" loses
    // ":80", but an unbracketed "::1" has several colons and is kept whole.
    const qsizetype colon = h.lastIndexOf(':');
    if (colon >= 0 && h.indexOf(':') == colon) h = h.left(colon);
    return h;
}

// Compares every byte without stopping at the first difference, so the time taken depends only on
// the length; lengths that differ return at once.
bool SameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// An unset optional becomes JSON null, so the field is still present in the output.
QJsonValue Opt(const std::optional<bool>& v) { return v ? QJsonValue(*v) : QJsonValue(); }
QJsonValue Opt(const std::optional<int>& v) { return v ? QJsonValue(*v) : QJsonValue(); }

// Maps a command outcome to the HTTP status sent back. Offline and Cancelled both give 503, and
// the trailing 500 covers a value outside the listed enumerators.
int StatusOf(ResultKind k) {
    switch (k) {
        case ResultKind::Confirmed:
            return 200;
        case ResultKind::Refused:
            return 409;
        case ResultKind::TimedOut:
            return 504;
        case ResultKind::Offline:
            return 503;
        case ResultKind::BadRequest:
            return 400;
        case ResultKind::Cancelled:
            return 503;
    }
    return 500;
}

// One step's report: the command text, its result name, and the message when there is one.
QJsonObject StepJson(const SSwitchCommand& c, const SCommandResult& r) {
    QJsonObject o;
    o.insert("command", Q(c.Describe()));
    o.insert("result", ResultKindName(r.kind));
    if (!r.message.empty()) o.insert("message", Q(r.message));
    return o;
}

// An output as "A"/"B" or 1/2.
std::optional<int> ReadOutput(const QJsonValue& v) {
    // Accepts "a" or "b" in any case as 1 or 2, or an integral number as it is, so 3 passes here
    // and its range is left to cmd.Validate. 1.5 is refused because it differs from its integer
    // conversion.
    if (v.isString()) {
        const QString s = v.toString().toUpper();
        if (s == "A") return 1;
        if (s == "B") return 2;
        return std::nullopt;
    }
    if (v.isDouble() && v.toDouble() == double(v.toInt())) return v.toInt();
    return std::nullopt;
}

// An input as 1..4 (range checked by the command), or "all" / 0 where allowed.
std::optional<int> ReadInput(const QJsonValue& v, bool allowAll) {
    // 0 stands for "all", so a literal 0 passes only when allowAll is set; other integers pass
    // unchecked here.
    if (allowAll && v.isString() && v.toString() == "all") return 0;
    if (v.isDouble() && v.toDouble() == double(v.toInt())) {
        if (!allowAll && v.toInt() == 0) return std::nullopt;
        return v.toInt();
    }
    return std::nullopt;
}

// Compact JSON has no newlines, so one object fits on a single event-stream "data:" line.
QByteArray Json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

}  // namespace

// Builds the public state of one switch, used for GET replies, command answers and events alike.
// Inputs are numbered from 1 up to INPUTS and outputs are named by index. Every unknown value is
// null rather than omitted, so clients always see the same shape.
QJsonObject SwitchStateJson(const CSwitchService& service) {
    const SSwitchState& s = service.State();
    QJsonObject o;
    o.insert("name", Q(service.Name()));
    o.insert("line", Q(service.Config().LineName()));
    o.insert("online", s.online);
    o.insert("busy", s.busy);
    QJsonArray inputs;
    for (int i = 0; i < SSwitchState::INPUTS; ++i) {
        QJsonObject in;
        in.insert("input", i + 1);
        in.insert("source", Opt(s.sourceConnected[std::size_t(i)]));
        const auto& e = s.edidReported[std::size_t(i)];
        QJsonObject edid;
        edid.insert("text", e ? QJsonValue(Q(std::string(ReportedEdidText(*e)))) : QJsonValue());
        edid.insert("fixed", e ? Opt(FixedEdidPositionFromReport(*e)) : QJsonValue());
        in.insert("edid", edid);
        inputs.append(in);
    }
    o.insert("inputs", inputs);
    QJsonArray outputs;
    for (int i = 0; i < SSwitchState::OUTPUTS; ++i) {
        QJsonObject out;
        // Index 0 is "A" and any other index is "B", which matches ReadOutput's 1 and 2 shifted
        // down by one.
        out.insert("output", i == 0 ? "A" : "B");
        out.insert("display", Opt(s.displayConnected[std::size_t(i)]));
        out.insert("input", Opt(s.route[std::size_t(i)]));
        out.insert("arc", Opt(s.arcOn[std::size_t(i)]));
        out.insert("enabled", Opt(s.outputEnabled[std::size_t(i)]));
        outputs.append(out);
    }
    o.insert("outputs", outputs);
    o.insert("beep", Opt(s.beepOn));
    QJsonObject device;
    device.insert("type", s.deviceType ? QJsonValue(int(*s.deviceType)) : QJsonValue());
    device.insert("typeText", s.deviceType ? QJsonValue(Q(s.DeviceTypeText())) : QJsonValue());
    // An empty version text is reported as null.
    device.insert("version", s.VersionText().empty() ? QJsonValue() : Q(s.VersionText()));
    o.insert("device", device);
    return o;
}

// One request, taken out of QtHttpServer's objects so that its answer can come later.
struct CHttpServer::SRequest {
    // The QPointer becomes null when the socket is destroyed, and that is what the late callbacks
    // test before they answer.
    QPointer<QTcpSocket> socket;
    QHttpServerRequest::Method method = QHttpServerRequest::Method::Unknown;
    // handleRequest splits the still-encoded path and decodes afterwards, so an encoded "/" inside
    // a switch or preset name stays in one segment.
    std::vector<std::string> path;  // decoded segments
    QUrlQuery query;
    // Names are lower-cased in handleRequest so lookups match whatever case the client used; when
    // a header repeats, the later copy wins.
    std::map<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    // Set from the peer address; loopback clients skip the token check in CheckAccess.
    bool loopback = false;
    QHostAddress peer;

    QByteArray Header(const char* name) const {
        auto it = headers.find(name);
        return it == headers.end() ? QByteArray() : it->second;
    }
    bool Is(QHttpServerRequest::Method m) const { return method == m; }

    // Every JSON answer carries Cache-Control: no-store on top of the caller's headers.
    void Reply(int status, const QJsonObject& body, const Headers& extra = {}) const {
        Headers h = extra;
        h.emplace_back("Cache-Control", "no-store");
        WriteResponse(socket, status, "application/json; charset=utf-8", Json(body), h);
    }
    void Error(int status, const std::string& error, const std::string& message,
               const Headers& extra = {}) const {
        QJsonObject o;
        o.insert("error", Q(error));
        o.insert("message", Q(message));
        Reply(status, o, extra);
    }
    // allow becomes the Allow header and lists the methods the route accepts.
    void NotAllowed(const char* allow) const {
        Error(405, "method-not-allowed", "method not allowed here", {{"Allow", allow}});
    }
    // The body as a JSON object ({} when empty). False after answering 4xx.
    bool Body(QJsonObject* out) const {
        // An empty or whitespace-only body counts as {}, so reset and similar commands need
        // neither a body nor a content type.
        if (body.trimmed().isEmpty()) {
            *out = {};
            return true;
        }
        // The media type is checked before parsing, so JSON sent as text/plain gets 415 and is
        // never parsed.
        if (!Header("content-type").toLower().startsWith("application/json")) {
            Error(415, "bad-request", "send the body as application/json");
            return false;
        }
        QJsonParseError e{};
        const QJsonDocument doc = QJsonDocument::fromJson(body, &e);
        // Valid JSON that is an array or a scalar is refused too, and the message says which case
        // applied.
        if (e.error != QJsonParseError::NoError || !doc.isObject()) {
            Error(400, "bad-request",
                  e.error != QJsonParseError::NoError
                      ? "the body is not JSON: " + S(e.errorString())
                      : std::string("the body must be a JSON object"));
            return false;
        }
        *out = doc.object();
        return true;
    }
};

CHttpServer::CHttpServer(SHttpConfig config, SwitchList switches, CPresetStore& presets,
                         ITimers& timers)
    : m_config(std::move(config)),
      m_switches(std::move(switches)),
      m_presets(presets),
      m_timers(timers) {}

// Stop unsubscribes from the switches still listed and closes the streams and listeners before the
// members are destroyed.
CHttpServer::~CHttpServer() { Stop(); }

// A token is loaded or created only when listening beyond loopback; otherwise m_token stays empty
// and CheckAccess asks no address for one. If listen fails, the listener is deleted and error is
// filled. bind hands the listener to the HTTP library; the port is read back afterwards because
// the actual port is known only once listening.
bool CHttpServer::Start(std::string* error) {
    if (m_config.ListensBeyondLoopback()) {
        bool created = false;
        auto token = LoadOrCreateToken(m_config.tokenFile, &created, error);
        if (!token) return false;
        m_token = *token;
        if (created) LogLine(LOG_NOTICE, "http: made a new access token in " + m_config.tokenFile);
    }
    auto* server = new BoundedListener(this);
    if (!server->listen(m_config.listenAddress, quint16(m_config.listenPort))) {
        *error = "http: cannot listen on " + S(m_config.listenAddress.toString()) + ":" +
                 std::to_string(m_config.listenPort) + ": " + S(server->errorString());
        delete server;
        return false;
    }
    bind(server);
    m_port = server->serverPort();
    Subscribe();
    // Through the weak_ptr, a timer that fires after the server is destroyed does nothing instead
    // of calling into it.
    std::weak_ptr<bool> alive = m_alive;
    m_heartbeat = m_timers.Start(HEARTBEAT_MS, [this, alive] {
        if (alive.lock()) Heartbeat();
    });
    LogLine(LOG_INFO, "http: serving on " + S(m_config.listenAddress.toString()) + ":" +
                          std::to_string(m_port) +
                          (m_token.empty() ? " (loopback, no token)" : " (token required)"));
    return true;
}

void CHttpServer::Stop() {
    // The heartbeat is cancelled first so that it cannot write to streams while they are being
    // closed.
    m_timers.Cancel(m_heartbeat);
    m_heartbeat = 0;
    // Only switches still in the current list are unsubscribed; a service removed by a reload may
    // already be destroyed, so its pointer is never dereferenced.
    const auto current = m_switches ? m_switches() : std::vector<CSwitchService*>{};
    for (auto& [service, sub] : m_subscribed)
        if (std::find(current.begin(), current.end(), service) != current.end())
            service->Unsubscribe(sub.second);
    m_subscribed.clear();
    for (auto& c : m_events)
        if (c.socket) c.socket->disconnectFromHost();
    m_events.clear();
    // Closing the listeners stops new connections; apart from the event streams, connections
    // already open are not closed here.
    for (QTcpServer* s : servers()) s->close();
}

// Called after the switch list changes; Subscribe drops stale entries and subscribes any new
// switches.
void CHttpServer::SwitchesChanged() { Subscribe(); }

void CHttpServer::Subscribe() {
    const auto current = m_switches();
    // Services that left the list are gone: forget them without touching them.
    for (auto it = m_subscribed.begin(); it != m_subscribed.end();) {
        const bool present = std::find(current.begin(), current.end(), it->first) != current.end();
        // The same address with a different name is treated as a different service: its entry is
        // dropped here and it is subscribed afresh below.
        if (!present || it->first->Name() != it->second.first)
            it = m_subscribed.erase(it);
        else
            ++it;
    }
    for (CSwitchService* s : current) {
        // Switches already subscribed are skipped, so calling Subscribe again adds no second
        // subscription.
        if (m_subscribed.count(s)) continue;
        std::weak_ptr<bool> alive = m_alive;
        const int id = s->Subscribe([this, alive, s](const SSwitchState&, StateChanges what) {
            if (alive.lock()) Publish(*s, what);
        });
        // The name is stored beside the subscription id for the identity check above, and the id
        // is kept for Unsubscribe in Stop.
        m_subscribed[s] = {s->Name(), id};
    }
}

// Linear search by exact name over the current list; returns nullptr when nothing matches.
CSwitchService* CHttpServer::Find(const std::string& name) const {
    for (CSwitchService* s : m_switches())
        if (s->Name() == name) return s;
    return nullptr;
}

// Plain-text 404 for requests that the library passes here.
void CHttpServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
    WriteResponse(socket, 404, "text/plain", "not found\n");
}

// Copies what the handlers need out of the library's request, so answers can still be written
// after it is gone, then checks access and dispatches. It returns true for every request,
// including refused ones, because the answer has already been written.
bool CHttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    SRequest r;
    r.socket = socket;
    r.method = request.method();
    r.peer = socket->peerAddress();
    r.loopback = r.peer.isLoopback();
    // Taking the path percent-encoded means splitting comes before decoding: "/api/switches/a%2Fb"
    // gives the segments api, switches and a/b.
    const QString encoded = request.url().path(QUrl::FullyEncoded);
    for (const QString& seg : encoded.split('/', Qt::SkipEmptyParts))
        r.path.push_back(S(QUrl::fromPercentEncoding(seg.toLatin1())));
    r.query = request.query();
    for (const auto& [k, v] : request.headers()) r.headers[k.toLower()] = v;
    r.body = request.body();
    if (CheckAccess(r)) Handle(r);
    return true;
}

// Checks in this order: the peer address against the allow list, the Host name, Origin,
// Sec-Fetch-Site, then the token. Each failure writes its own 403 or 401 and returns false.
// Loopback peers, and every peer when no token is set, skip only the token step.
bool CHttpServer::CheckAccess(SRequest& r) {
    // The gateway's client networks apply here as on the switches' own ports.
    if (!AddressAllowed(r.peer, m_config.allow)) {
        r.Error(403, "forbidden", "this address may not use the gateway");
        return false;
    }
    // DNS rebinding: a page on a name that resolves to this machine names itself in Host.
    const QString host = HostName(r.Header("host"));
    // Accepted hosts are IP literals, "localhost" or a configured name, compared in lower case
    // without the port; a missing Host header gives an empty name and is refused.
    const bool hostOk = !host.isEmpty() && (IsIpLiteral(host) || host == "localhost" ||
                                            std::find(m_config.hosts.begin(), m_config.hosts.end(),
                                                      S(host)) != m_config.hosts.end());
    if (!hostOk) {
        r.Error(403, "forbidden", "this gateway is not reached by the name '" + S(host) + "'");
        return false;
    }
    // Cross-site requests: a browser names the page that sent it.
    const QByteArray origin = r.Header("origin");
    if (!origin.isEmpty()) {
        const QString expected = "http://" + QString::fromLatin1(r.Header("host")).toLower();
        if (QString::fromLatin1(origin).toLower() != expected) {
            r.Error(403, "forbidden", "cross-site request refused");
            return false;
        }
    }
    // A request without Origin is still refused when the browser marks it as cross-site.
    if (r.Header("sec-fetch-site") == "cross-site") {
        r.Error(403, "forbidden", "cross-site request refused");
        return false;
    }
    if (r.loopback || m_token.empty()) return true;
    // The page's sign-in and its files need no token; everything under /api does.
    const bool open =
        r.path.empty() || r.path[0] != "api" || (r.path.size() == 2 && r.path[1] == "login");
    if (open) return true;
    std::string given;
    const QByteArray auth = r.Header("authorization");
    // The Bearer header comes first; the cookie is read only when the header gives nothing.
    if (auth.startsWith("Bearer ")) given = auth.mid(7).trimmed().toStdString();
    if (given.empty()) {
        // If the cookie appears more than once, the last occurrence wins.
        for (const QByteArray& part : r.Header("cookie").split(';')) {
            const QByteArray p = part.trimmed();
            if (p.startsWith(QByteArray(TOKEN_COOKIE) + "="))
                given = p.mid(int(qstrlen(TOKEN_COOKIE)) + 1).toStdString();
        }
    }
    // The WWW-Authenticate: Bearer header tells API clients which scheme is expected.
    if (given.empty() || !SameSecret(given, m_token)) {
        r.Error(401, "unauthorized", "a token is needed from this address",
                {{"WWW-Authenticate", "Bearer"}});
        return false;
    }
    return true;
}

// Routes on the decoded segments: the three page files at the top level, then the fixed /api
// routes, then /api/switches/<name>/... to HandleSwitch. Each route checks its method and answers
// 405 with an Allow header otherwise; unmatched paths get a JSON 404.
void CHttpServer::Handle(SRequest& r) {
    using M = QHttpServerRequest::Method;
    const auto& p = r.path;
    // Both "/" and "/index.html" serve the page.
    if (p.empty() || (p.size() == 1 && p[0] == "index.html")) {
        if (!r.Is(M::Get)) return r.NotAllowed("GET");
        return ServeFile(r, ":/web/index.html", "text/html; charset=utf-8");
    }
    if (p.size() == 1 && p[0] == "app.js") {
        if (!r.Is(M::Get)) return r.NotAllowed("GET");
        return ServeFile(r, ":/web/app.js", "text/javascript; charset=utf-8");
    }
    if (p.size() == 1 && p[0] == "app.css") {
        if (!r.Is(M::Get)) return r.NotAllowed("GET");
        return ServeFile(r, ":/web/app.css", "text/css; charset=utf-8");
    }
    // p is non-empty here because the empty path has already returned above.
    if (p[0] != "api") return r.Error(404, "not-found", "no such page");
    if (p.size() == 2 && p[1] == "openapi.json") {
        if (!r.Is(M::Get)) return r.NotAllowed("GET");
        return ServeFile(r, ":/web/openapi.json", "application/json");
    }
    if (p.size() == 2 && p[1] == "login") {
        if (!r.Is(M::Post)) return r.NotAllowed("POST");
        return HandleLogin(r);
    }
    if (p.size() == 2 && p[1] == "events") {
        if (!r.Is(M::Get)) return r.NotAllowed("GET");
        return HandleEvents(r);
    }
    if (p.size() == 2 && p[1] == "edid") {
        if (!r.Is(M::Get)) return r.NotAllowed("GET");
        QJsonArray list;
        // Lists every fixed EDID position from 0 to FIXED_EDID_COUNT-1 with its text; these
        // positions are what edid/fixed takes.
        for (int i = 0; i < FIXED_EDID_COUNT; ++i) {
            QJsonObject e;
            e.insert("position", i);
            e.insert("text", Q(std::string(FixedEdidAt(i)->text)));
            list.append(e);
        }
        QJsonObject o;
        o.insert("edid", list);
        return r.Reply(200, o);
    }
    if (p.size() == 2 && p[1] == "switches") {
        if (!r.Is(M::Get)) return r.NotAllowed("GET");
        QJsonArray list;
        for (CSwitchService* s : m_switches()) list.append(SwitchStateJson(*s));
        QJsonObject o;
        o.insert("switches", list);
        return r.Reply(200, o);
    }
    // Everything after the switch name goes on to HandleSwitch:
    // /api/switches/hall/presets/x/recall passes presets, x and recall.
    if (p.size() >= 3 && p[1] == "switches") {
        CSwitchService* s = Find(p[2]);
        if (!s) return r.Error(404, "unknown-switch", "no switch named '" + p[2] + "'");
        return HandleSwitch(r, *s, std::vector<std::string>(p.begin() + 3, p.end()));
    }
    r.Error(404, "not-found", "no such API route");
}

// Reads a compiled-in Qt resource and sends it whole; if the open fails, the answer is 500. Only
// HTML gets the Content-Security-Policy, which limits content to the gateway itself and forbids
// framing.
void CHttpServer::ServeFile(SRequest& r, const QString& resource, const QByteArray& type) {
    QFile f(resource);
    if (!f.open(QIODevice::ReadOnly)) return r.Error(500, "internal", "page missing");
    Headers h = {{"Cache-Control", "no-cache"}};
    if (type.startsWith("text/html"))
        h.emplace_back("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' data:; object-src 'none'; "
                       "base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
    WriteResponse(r.socket, 200, type, f.readAll(), h);
}

// The body is parsed before the token is compared, so a malformed body gets a 4xx even when no
// token is set. With a matching token, the reply sets an HttpOnly, SameSite=Strict cookie that
// lasts 31536000 seconds (365 days); CheckAccess accepts it in place of a Bearer header.
void CHttpServer::HandleLogin(SRequest& r) {
    QJsonObject body;
    if (!r.Body(&body)) return;
    const std::string given = S(body.value("token").toString());
    if (m_token.empty()) return r.Reply(200, {{"login", "not-needed"}});
    if (given.empty() || !SameSecret(given, m_token))
        return r.Error(401, "unauthorized", "wrong token");
    const QByteArray cookie = QByteArray(TOKEN_COOKIE) + "=" + QByteArray::fromStdString(m_token) +
                              "; Path=/; HttpOnly; SameSite=Strict; Max-Age=31536000";
    r.Reply(200, {{"login", "ok"}}, {{"Set-Cookie", cookie}});
}

// rest is the path after the switch name. Empty means the state (GET), and "presets" goes to
// HandlePresets with rest unchanged. Otherwise only the five one-word commands, edid/fixed and
// edid/copy exist; they are POST only and passed on as "route", "edid/copy" and so on.
void CHttpServer::HandleSwitch(SRequest& r, CSwitchService& s,
                               const std::vector<std::string>& rest) {
    using M = QHttpServerRequest::Method;
    if (rest.empty()) {
        if (!r.Is(M::Get)) return r.NotAllowed("GET");
        return r.Reply(200, SwitchStateJson(s));
    }
    if (rest[0] == "presets") return HandlePresets(r, s, rest);
    static const char* const COMMANDS[] = {"route", "arc", "enable", "beep", "reset"};
    const bool edid =
        rest.size() == 2 && rest[0] == "edid" && (rest[1] == "fixed" || rest[1] == "copy");
    const bool simple =
        rest.size() == 1 && std::any_of(std::begin(COMMANDS), std::end(COMMANDS),
                                        [&](const char* c) { return rest[0] == c; });
    // Existence is checked before the method, so a GET on an unknown route gets 404 rather than
    // 405.
    if (!edid && !simple) return r.Error(404, "not-found", "no such API route");
    if (!r.Is(M::Post)) return r.NotAllowed("POST");
    HandleCommand(r, s, edid ? "edid/" + rest[1] : rest[0]);
}

// Checks the body for one command, submits it and returns; the answer is written when the switch
// reports a result. A field error answers 400 at once, and nothing is sent to the switch.
void CHttpServer::HandleCommand(SRequest& r, CSwitchService& s, const std::string& what) {
    QJsonObject b;
    if (!r.Body(&b)) return;
    auto bad = [&](const std::string& m) { r.Error(400, "bad-request", m); };
    std::weak_ptr<bool> alive = m_alive;
    QPointer<QTcpSocket> socket = r.socket;

    // reset reads no fields and sends the whole ResetSequence; the reply lists each step through
    // AnswerSequence.
    if (what == "reset") {
        const auto commands = ResetSequence();
        s.SubmitSequence(commands, nullptr, AnswerSequence(socket, commands, s));
        return;
    }

    // on is set only for the three on/off commands, and only their branches below read it.
    std::optional<bool> on;
    if (what == "arc" || what == "enable" || what == "beep") {
        if (!b.value("on").isBool()) return bad("\"on\" must be true or false");
        on = b.value("on").toBool();
    }
    SSwitchCommand cmd;
    if (what == "route") {
        auto in = ReadInput(b.value("input"), false);
        auto out = ReadOutput(b.value("output"));
        if (!in) return bad("\"input\" must be a number 1..4");
        if (!out) return bad("\"output\" must be \"A\" or \"B\"");
        cmd = SSwitchCommand::Route(*in, *out);
    } else if (what == "arc" || what == "enable") {
        auto out = ReadOutput(b.value("output"));
        if (!out) return bad("\"output\" must be \"A\" or \"B\"");
        cmd = what == "arc" ? SSwitchCommand::Arc(*out, *on)
                            : SSwitchCommand::OutputEnable(*out, *on);
    } else if (what == "beep") {
        cmd = SSwitchCommand::Beep(*on);
    } else if (what == "edid/fixed") {
        auto in = ReadInput(b.value("input"), true);
        if (!in) return bad("\"input\" must be a number 1..4 or \"all\"");
        const QJsonValue e = b.value("edid");
        // The position must be an integer; its range is left to Validate.
        if (!e.isDouble() || e.toDouble() != double(e.toInt()))
            return bad("\"edid\" must be a position 0..15 in the fixed EDID list");
        cmd = SSwitchCommand::FixedEdid(*in, e.toInt());
    } else {  // edid/copy
        auto in = ReadInput(b.value("input"), true);
        auto out = ReadOutput(b.value("output"));
        if (!in) return bad("\"input\" must be a number 1..4 or \"all\"");
        if (!out) return bad("\"output\" must be \"A\" or \"B\"");
        cmd = SSwitchCommand::CopyEdid(*in, *out);
    }
    // Validate is the last check before sending, and its text becomes the 400 message.
    if (std::string why = cmd.Validate(); !why.empty()) return bad(why);

    // The callback keeps a copy of cmd for the answer's command text and checks both alive and the
    // socket. A Confirmed result returns the new state with 200; any other result uses the
    // StatusOf code, with the result name as error and also as message when the switch gave none.
    s.Submit(cmd, [socket, cmd, &s, alive](const SCommandResult& res) {
        if (!alive.lock() || !socket) return;
        SRequest out;
        out.socket = socket;
        QJsonObject o = StepJson(cmd, res);
        if (res.kind == ResultKind::Confirmed) {
            o.insert("state", SwitchStateJson(s));
            return out.Reply(200, o);
        }
        o.insert("error", ResultKindName(res.kind));
        if (!o.contains("message")) o.insert("message", ResultKindName(res.kind));
        out.Reply(StatusOf(res.kind), o);
    });
}

// Builds the answer callback for multi-step requests such as reset and preset recall. Each result
// step is paired with the command at the same index, so commands needs an entry for every step. On
// success the new state is sent; otherwise the last step's kind and message decide the status and
// error.
std::function<void(const SSequenceResult&)> CHttpServer::AnswerSequence(
    QPointer<QTcpSocket> socket, std::vector<SSwitchCommand> commands, CSwitchService& s) const {
    std::weak_ptr<bool> alive = m_alive;
    return [socket, commands = std::move(commands), &s, alive](const SSequenceResult& res) {
        if (!alive.lock() || !socket) return;
        SRequest out;
        out.socket = socket;
        QJsonArray steps;
        for (std::size_t i = 0; i < res.steps.size(); ++i)
            steps.append(StepJson(commands[i], res.steps[i]));
        QJsonObject o;
        o.insert("steps", steps);
        if (res.Ok()) {
            o.insert("result", "confirmed");
            o.insert("state", SwitchStateJson(s));
            return out.Reply(200, o);
        }
        const SCommandResult& last = res.steps.back();
        o.insert("error", ResultKindName(last.kind));
        o.insert("message", Q(last.message.empty() ? ResultKindName(last.kind) : last.message));
        out.Reply(StatusOf(last.kind), o);
    };
}

// rest[0] is "presets". One segment means list (GET) or create (POST). Two segments mean read,
// replace (PUT) or delete one preset. Three segments ending in "recall" send that preset's
// commands to the switch.
void CHttpServer::HandlePresets(SRequest& r, CSwitchService& s,
                                const std::vector<std::string>& rest) {
    using M = QHttpServerRequest::Method;
    const std::string& sw = s.Name();
    // Turns a store result into the answer: Ok sends the preset with okStatus, Invalid gives 400,
    // Full 409, NotFound 404, and WriteFailed is logged and gives 500.
    auto saveResult = [&](CPresetStore::Result res, const std::string& error, const SPreset& p,
                          int okStatus) {
        switch (res) {
            case CPresetStore::Result::Ok: {
                QJsonObject o;
                o.insert("preset", PresetToJson(p));
                return r.Reply(okStatus, o);
            }
            case CPresetStore::Result::Invalid:
                return r.Error(400, "bad-request", error);
            case CPresetStore::Result::Full:
                return r.Error(409, "full", error);
            case CPresetStore::Result::NotFound:
                return r.Error(404, "unknown-preset", error);
            case CPresetStore::Result::WriteFailed:
                LogLine(LOG_ERR, error);
                return r.Error(500, "write-failed", error);
        }
    };

    if (rest.size() == 1) {
        if (r.Is(M::Get)) {
            QJsonArray list;
            for (const SPreset& p : m_presets.List(sw)) list.append(PresetToJson(p));
            QJsonObject o;
            o.insert("presets", list);
            return r.Reply(200, o);
        }
        if (!r.Is(M::Post)) return r.NotAllowed("GET, POST");
        QJsonObject b;
        if (!r.Body(&b)) return;
        SPreset p;
        std::string error;
        // With "capture" true the preset comes from the switch's current state; a missing
        // "withEdid" counts as false.
        if (b.value("capture").toBool()) {
            // What the switch shows now, under a name.
            if (!b.value("name").isString())
                return r.Error(400, "bad-request", "\"name\" must be a text");
            p = PresetFromState(S(b.value("name").toString()), s.State(),
                                b.value("withEdid").toBool());
            // An empty preset means no state has been read yet, so the request is answered with
            // 503 and nothing is stored.
            if (p.Empty())
                return r.Error(503, "offline", "the gateway has not read the switch's state yet");
        } else {
            auto parsed = PresetFromJson(b, &error);
            if (!parsed) return r.Error(400, "bad-request", error);
            p = *parsed;
        }
        return saveResult(m_presets.Save(sw, p, &error), error, p, 201);
    }

    const std::string& name = rest[1];
    if (rest.size() == 2) {
        if (r.Is(M::Get)) {
            auto p = m_presets.Find(sw, name);
            if (!p) return r.Error(404, "unknown-preset", "no preset '" + name + "'");
            QJsonObject o;
            o.insert("preset", PresetToJson(*p));
            return r.Reply(200, o);
        }
        if (r.Is(M::Put)) {
            QJsonObject b;
            if (!r.Body(&b)) return;
            // The body may leave out the name, which is then taken from the path; a different name
            // is refused, so a PUT cannot rename a preset.
            if (!b.contains("name")) b.insert("name", Q(name));
            if (b.value("name").toString() != Q(name))
                return r.Error(400, "bad-request", "the name in the body differs from the path");
            std::string error;
            auto p = PresetFromJson(b, &error);
            if (!p) return r.Error(400, "bad-request", error);
            return saveResult(m_presets.Save(sw, *p, &error), error, *p, 200);
        }
        if (r.Is(M::Delete)) {
            std::string error;
            const auto res = m_presets.Delete(sw, name, &error);
            // A successful delete answers 204 with no body; every other result goes through
            // saveResult.
            if (res == CPresetStore::Result::Ok) return WriteResponse(r.socket, 204, {}, {});
            return saveResult(res, error, {}, 204);
        }
        return r.NotAllowed("GET, PUT, DELETE");
    }
    if (rest.size() == 3 && rest[2] == "recall") {
        if (!r.Is(M::Post)) return r.NotAllowed("POST");
        auto p = m_presets.Find(sw, name);
        if (!p) return r.Error(404, "unknown-preset", "no preset '" + name + "'");
        // The steps of the recall result are paired by index with PresetCommands(p) when the
        // answer is built.
        RecallPreset(s, *p, nullptr, AnswerSequence(r.socket, PresetCommands(*p), s));
        return;
    }
    r.Error(404, "not-found", "no such API route");
}

// Opens a server-sent event stream, optionally limited by ?switch=name to one known switch. The
// head is written directly with Connection: close and no length, so the body runs until either
// side closes; "retry: 2000" asks the browser to reconnect after 2 seconds. Then each matching
// switch gets an initial state event with an empty changes list.
void CHttpServer::HandleEvents(SRequest& r) {
    std::string only;
    if (r.query.hasQueryItem("switch")) {
        only = S(r.query.queryItemValue("switch", QUrl::FullyDecoded));
        if (!Find(only)) return r.Error(404, "unknown-switch", "no switch named '" + only + "'");
    }
    std::erase_if(m_events, [](const SEventClient& c) { return !c.socket; });
    if (int(m_events.size()) >= MAX_EVENT_CLIENTS)
        return r.Error(503, "busy", "too many event streams open");
    QTcpSocket* socket = r.socket;
    if (!socket) return;
    socket->write(
        "HTTP/1.1 200 OK\r\n"
        "Content-Type: text/event-stream; charset=utf-8\r\n"
        "Cache-Control: no-store\r\n"
        "Connection: close\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "\r\n"
        "retry: 2000\n\n");
    // An empty switchName means the stream receives events for all switches.
    m_events.push_back({socket, only});
    std::weak_ptr<bool> alive = m_alive;
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this, alive, socket] {
        // May come in the middle of a loop over the streams (abort() signals at once): only
        // mark the stream; the loops drop marked ones afterwards.
        if (!alive.lock()) return;
        for (auto& c : m_events)
            if (c.socket == socket) c.socket = nullptr;
    });
    // The state of every switch at once, so a page needs no other request to start.
    for (CSwitchService* s : m_switches()) {
        if (!only.empty() && s->Name() != only) continue;
        QJsonObject o;
        o.insert("switch", Q(s->Name()));
        o.insert("changes", QJsonArray());
        o.insert("state", SwitchStateJson(*s));
        // m_events.back() is the stream just added, because nothing is appended in between.
        SendEvent(m_events.back(), "event: state\ndata: " + Json(o) + "\n\n");
    }
}

// Called from each switch subscription with the change bits that StateChangeNames joins with
// commas. One event is built and sent to every stream that covers all switches or this one.
// Streams marked closed during sending are removed afterwards.
void CHttpServer::Publish(CSwitchService& s, std::uint32_t changes) {
    if (m_events.empty()) return;
    QJsonObject o;
    o.insert("switch", Q(s.Name()));
    QJsonArray names;
    for (const QString& n : Q(StateChangeNames(changes)).split(',', Qt::SkipEmptyParts))
        names.append(n);
    o.insert("changes", names);
    o.insert("state", SwitchStateJson(s));
    const QByteArray event = "event: state\ndata: " + Json(o) + "\n\n";
    for (auto& c : m_events)
        if (c.switchName.empty() || c.switchName == s.Name()) SendEvent(c, event);
    std::erase_if(m_events, [](const SEventClient& c) { return !c.socket; });
}

// A failed client is marked null instead of erased, because this runs inside loops over m_events;
// callers erase marked entries afterwards.
void CHttpServer::SendEvent(SEventClient& c, const QByteArray& event) {
    if (!c.socket || c.socket->state() != QAbstractSocket::ConnectedState) {
        c.socket = nullptr;
        return;
    }
    // bytesToWrite is what Qt still holds unsent; a reader above 1 MiB is dropped and its browser
    // must reconnect.
    if (c.socket->bytesToWrite() > MAX_EVENT_BACKLOG) {
        // A reader that does not keep up is cut off; its browser reconnects and starts afresh.
        LogLine(LOG_WARNING, "http: event reader " + S(c.socket->peerAddress().toString()) +
                                 " does not keep up; closing its stream");
        c.socket->abort();
        c.socket = nullptr;
        return;
    }
    c.socket->write(event);
}

// A line starting with ":" is a comment that event-stream readers ignore, but writing it shows up
// closed sockets, which SendEvent marks and the erase removes.
void CHttpServer::Heartbeat() {
    for (auto& c : m_events) SendEvent(c, ": keep-alive\n\n");
    std::erase_if(m_events, [](const SEventClient& c) { return !c.socket; });
    std::weak_ptr<bool> alive = m_alive;
    // m_heartbeat is replaced with the new timer's id, so Stop cancels the one still pending.
    m_heartbeat = m_timers.Start(HEARTBEAT_MS, [this, alive] {
        if (alive.lock()) Heartbeat();
    });
}

}  // namespace hmc::gw

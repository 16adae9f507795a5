// Who may use the HTTP front end: loopback without a token, other addresses with the token
// (header or the page's cookie); Host names that are not this gateway's (DNS rebinding) and
// cross-site Origins are refused before anything else happens. The token file is made 0600 and
// a loose one refused. And the OpenAPI document agrees with the routes the server answers.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "HttpRig.h"
#include "gateway/GatewayConfig.h"
#include "gateway/HttpConfig.h"

using namespace hmc;
using namespace hmc::test;

namespace {

// The link-local address of the network namespace ctest makes for this test (see
// CMakeLists.txt); outside it, none, and the test is skipped.
QHostAddress OtherAddress() {
    // Without that variable the namespace is taken to be absent, and the null address returned
    // here makes the remote-access test skip instead of fail.
    if (qEnvironmentVariable("HMC_HTTP_NETNS") != "1") return {};
    // Only an IPv4 link-local address is taken (the first one found), so the client's traffic
    // leaves from a non-loopback source while staying on this machine.
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.isLinkLocal() && a.protocol() == QAbstractSocket::IPv4Protocol) return a;
    return {};
}

}  // namespace

TEST(HttpToken, MadeWithOwnerOnlyRightsAndLooseFilesRefused) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("token").toStdString();
    bool created = false;
    std::string error;
    // The first call finds no file, so it writes a new token and reports created; the second call
    // must read back the same token and report that nothing was created.
    auto token = gw::LoadOrCreateToken(path, &created, &error);
    ASSERT_TRUE(token) << error;
    EXPECT_TRUE(created);
    EXPECT_GE(token->size(), 32u);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the permission bits are compared: read and write for the owner, nothing for group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto again = gw::LoadOrCreateToken(path, &created, &error);
    ASSERT_TRUE(again);
    EXPECT_FALSE(created);
    EXPECT_EQ(*again, *token);
    // Widening the file to 0644 makes the next load fail, with an error that says how to repair it
    // but does not echo the token.
    chmod(path.c_str(), 0644);
    EXPECT_FALSE(gw::LoadOrCreateToken(path, &created, &error));
    EXPECT_NE(error.find("chmod 600"), std::string::npos);
    EXPECT_EQ(error.find(*token), std::string::npos);  // never in a message
    // An empty path is refused as well.
    EXPECT_FALSE(gw::LoadOrCreateToken("", &created, &error));
}

TEST(HttpOptions, CommandLineAndFileGiveTheListener) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("gw.ini");
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file sets a non-loopback listener, a token file and mixed-case host names with a
        // space after the comma, plus a switch section this parser must leave alone.
        f.write(
            "[http]\nlisten = 0.0.0.0:8088\ntoken-file = /x/token\nhosts = Matrix.Local, a.b\n"
            "[hall]\nport = COM3\n");
    }
    std::vector<std::string> rest;
    std::string error;
    // --presets and its value are consumed here, while --config is read but still left in rest for
    // the gateway, as the rest check below shows.
    auto c = gw::ParseHttpOptions(
        {"gw", "--config", ini.toStdString(), "--presets", "/p.json", "--poll", "1"}, &rest,
        &error);
    ASSERT_TRUE(c) << error;
    EXPECT_TRUE(c->enabled);
    EXPECT_EQ(c->listenPort, 8088);
    EXPECT_TRUE(c->ListensBeyondLoopback());
    EXPECT_EQ(c->tokenFile, "/x/token");
    EXPECT_EQ(c->presetsFile, "/p.json");
    // Host names are lower-cased and split at commas, with the spaces trimmed.
    EXPECT_EQ(c->hosts, (std::vector<std::string>{"matrix.local", "a.b"}));
    EXPECT_EQ(rest, (std::vector<std::string>{"gw", "--config", ini.toStdString(), "--poll", "1"}));
    // Off by default; the command line wins.
    rest.clear();
    c = gw::ParseHttpOptions({"gw", "--config", ini.toStdString(), "--http", "off"}, &rest, &error);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->enabled);
    rest.clear();
    // With no --http and no config file, the front end stays disabled.
    c = gw::ParseHttpOptions({"gw", "--port", "COM3"}, &rest, &error);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->enabled);
    rest.clear();
    // The --name=value form works for both options; the bracketed IPv6 listener replaces the
    // file's, the token file still comes from the file, and rest receives --config split back into
    // two arguments.
    c = gw::ParseHttpOptions({"gw", "--http=[::1]:9000", "--config=" + ini.toStdString()}, &rest,
                             &error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(c->listenAddress, QHostAddress("::1"));
    EXPECT_EQ(c->listenPort, 9000);
    EXPECT_EQ(c->tokenFile, "/x/token");
    EXPECT_EQ(rest, (std::vector<std::string>{"gw", "--config", ini.toStdString()}));
    // A listener that does not parse, or --http with no value, makes the whole parse fail.
    EXPECT_FALSE(gw::ParseHttpOptions({"gw", "--http", "nowhere:x"}, &rest, &error));
    EXPECT_FALSE(gw::ParseHttpOptions({"gw", "--http"}, &rest, &error));
}

class HttpAccessTest : public ::testing::Test {
protected:
    // The extra host name is set before Start so the Host checks can accept it, and the tests need
    // the switch online before they send commands.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim.Start({"--connected-inputs", "1,2"}, &error)) << error;
        gw.http.hosts = {"matrix.example"};
        ASSERT_TRUE(gw.Start(sim.Pty(), &error)) << error;
        ASSERT_TRUE(gw.WaitOnline());
        port = gw.Port();
    }
    SimProc sim;
    GatewayRig gw;
    quint16 port = 0;
};

TEST_F(HttpAccessTest, HostAndOriginMustBeThisGateway) {
    const std::string self = "127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* method;
        std::string host;
        std::string origin;  // "" none
        std::string fetchSite;
        int status;
    };
    // GET cases accept loopback by IPv4, by localhost and by IPv6, and the configured name with or
    // without a port and in any case; a foreign or empty Host gets 403. POST cases accept only a
    // same-origin Origin; a foreign Origin, "null", https with the same host and port, and
    // Sec-Fetch-Site cross-site without an Origin are all refused.
    const Case cases[] = {
        {"GET", self, "", "", 200},
        {"GET", "localhost:" + std::to_string(port), "", "", 200},
        {"GET", "[::1]:" + std::to_string(port), "", "", 200},
        {"GET", "matrix.example:" + std::to_string(port), "", "", 200},
        {"GET", "MATRIX.example", "", "", 200},
        {"GET", "attacker.example:" + std::to_string(port), "", "", 403},  // rebinding
        {"GET", "", "", "", 403},
        {"POST", self, "http://" + self, "same-origin", 200},
        {"POST", self, "http://attacker.example", "", 403},
        {"POST", self, "null", "", 403},
        {"POST", self, "https://" + self, "", 403},
        {"POST", self, "", "cross-site", 403},
        {"POST", "attacker.example", "http://attacker.example", "", 403},
    };
    // Refused POSTs must not reach the switch, so the simulator's settings record may grow only by
    // one entry per POST that got 200.
    const auto before = sim.SettingsRead();
    int posts = 0;
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> h = {{"Host", c.host}};
        if (!c.origin.empty()) h.emplace_back("Origin", c.origin);
        if (!c.fetchSite.empty()) h.emplace_back("Sec-Fetch-Site", c.fetchSite);
        // Content-Type is sent on every request, so only Host, Origin and Sec-Fetch-Site can
        // decide the status.
        h.emplace_back("Content-Type", "application/json");
        const bool post = std::string(c.method) == "POST";
        // POSTs use beep with a valid body, so any refusal comes from the headers alone.
        const auto r = Http(port, c.method, post ? "/api/switches/hall/beep" : "/api/switches",
                            post ? R"({"on":true})" : "", h);
        EXPECT_EQ(r.status, c.status) << c.method << " Host " << c.host << " Origin " << c.origin;
        if (post && r.status == 200) ++posts;
    }
    // Exactly one POST case expects 200, so the record grows by one.
    EXPECT_EQ(sim.SettingsRead().size(), before.size() + std::size_t(posts));
}

// A request that never ends (here a body announced as 8 MB) is cut off after 1 MiB without an
// answer, before the gateway holds it all; a client that keeps its requests small is served on.
TEST_F(HttpAccessTest, AnEndlessRequestIsCutOffAndOthersAreServed) {
    QTcpSocket flood;
    flood.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(PollUntil([&] { return flood.state() == QAbstractSocket::ConnectedState; }, 5000));
    // 8 MiB announced, eight times the 1 MiB limit; only the head goes out first and the body
    // follows in 64 KiB chunks.
    const qint64 total = 8 * 1024 * 1024;
    flood.write(
        "POST /api/switches/hall/beep HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(total) +
        "\r\n\r\n");
    const QByteArray chunk(64 * 1024, ' ');
    qint64 queued = 0;
    const bool cut = PollUntil(
        [&] {
            if (flood.state() != QAbstractSocket::ConnectedState) return true;
            // Keeping at most four chunks unsent holds the test's own buffer small and lets the
            // loop notice the close promptly; writing stops once the announced length is queued.
            if (queued < total && flood.bytesToWrite() < 4 * chunk.size())
                queued += flood.write(chunk);
            return false;
        },
        20000);
    // The server closing the connection ends the poll; queued staying under total shows the close
    // came before the body was complete.
    EXPECT_TRUE(cut) << "still connected after " << queued << " bytes";
    EXPECT_LT(queued, total);

    // More than 1 MiB over one connection is fine when every request is answered: the count
    // starts again with each answer.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(PollUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }, 5000));
    // Each body is the JSON plus 200 KiB of trailing spaces, which JSON allows, so eight requests
    // send over 1 MiB on one connection.
    const QByteArray body = R"({"on":true})" + QByteArray(200 * 1024, ' ');
    QByteArray received;
    for (int i = 0; i < 8; ++i) {
        client.write(
            "POST /api/switches/hall/beep HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
            "\r\nContent-Type: application/json\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\n\r\n" + body);
        // One whole answer: its head, then as many body bytes as it announces.
        qsizetype end = -1;
        const bool answered = PollUntil(
            [&] {
                received += client.readAll();
                const qsizetype head = received.indexOf("\r\n\r\n");
                if (head < 0) return false;
                const QByteArray lower = received.left(head).toLower();
                // The head is lower-cased so the header name matches in any case; 15 is the length
                // of "content-length:", so mid takes the text after it up to the line end, for
                // example " 42" giving 42. Without the header the length is 0.
                const qsizetype at = lower.indexOf("content-length:");
                const qsizetype length =
                    at < 0 ? 0
                           : lower.mid(at + 15, lower.indexOf("\r\n", at) - at - 15)
                                 .trimmed()
                                 .toLongLong();
                // The 4 skips the blank line that ends the head, so end is the offset just past
                // the body.
                end = head + 4 + length;
                return received.size() >= end;
            },
            10000);
        ASSERT_TRUE(answered) << "request " << i << ": " << received.left(200).toStdString();
        EXPECT_TRUE(received.startsWith("HTTP/1.1 200")) << received.left(200).toStdString();
        // Only this answer's bytes are dropped, so anything already read of a later answer stays
        // for the next round.
        received.remove(0, end);
    }
    EXPECT_EQ(client.state(), QAbstractSocket::ConnectedState);
}

TEST(HttpRemoteAccess, OtherAddressesNeedTheToken) {
    const QHostAddress other = OtherAddress();
    if (other.isNull())
        GTEST_SKIP() << "runs in its own network namespace (ctest -R http_remote_access)";
    SimProc sim;
    std::string error;
    ASSERT_TRUE(sim.Start({}, &error)) << error;
    QTemporaryDir dir;
    GatewayRig gw;
    // Listening on every IPv4 address lets the link-local client reach the server; the token file
    // in the temporary directory is written at Start and read back here.
    gw.http.listenAddress = QHostAddress(QHostAddress::AnyIPv4);
    gw.http.tokenFile = dir.filePath("token").toStdString();
    ASSERT_TRUE(gw.Start(sim.Pty(), &error)) << error;
    QFile f(QString::fromStdString(gw.http.tokenFile));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::string token = f.readAll().trimmed().toStdString();

    // The rig's client connects from loopback: no token needed there.
    EXPECT_EQ(Http(gw.Port(), "GET", "/api/switches").status, 200);

    // From the machine's other address (still this machine, but not loopback).
    auto from = [&](const std::string& path, std::vector<std::pair<std::string, std::string>> h,
                    const QByteArray& body = {}, const char* method = "GET") {
        QTcpSocket s;
        // Binding to the other address makes it the source, so the server sees a peer that is not
        // loopback.
        s.bind(other);
        s.connectToHost(other, gw.Port());
        if (!PollUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }, 3000))
            return SHttpReply{};
        QByteArray req = QByteArray(method) + " " + QByteArray::fromStdString(path) +
                         " HTTP/1.1\r\nHost: " + other.toString().toLatin1() + "\r\n";
        for (const auto& [k, v] : h) req += QByteArray::fromStdString(k + ": " + v + "\r\n");
        // Content-Length is always sent, zero for a GET.
        req += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        s.write(req);
        QByteArray in;
        PollUntil(
            [&] {
                in += s.readAll();
                // A reply counts as complete once its head has arrived and the data ends with a
                // closing brace, which fits the JSON bodies here; the poll's result is ignored, so
                // a timeout leaves whatever arrived.
                return in.contains("\r\n\r\n") && in.endsWith("}");
            },
            3000);
        SHttpReply r;
        // The status is the second space-separated word, for example "HTTP/1.1 401 Unauthorized"
        // gives 401.
        r.status = in.split(' ').value(1).toInt();
        const qsizetype end = in.indexOf("\r\n\r\n");
        // Splitting at '\n' leaves a trailing '\r' that trimmed() removes; names are lower-cased
        // so lookups such as "set-cookie" work, and the status line has no colon, so it is
        // skipped.
        for (const QByteArray& l : in.left(end).split('\n')) {
            const int colon = l.indexOf(':');
            if (colon > 0)
                r.headers[l.left(colon).toLower().toStdString()] =
                    l.mid(colon + 1).trimmed().toStdString();
        }
        r.body = in.mid(end + 4);
        return r;
    };
    // From a non-loopback address, no credentials or a wrong bearer token give 401; the file's
    // token is accepted either as a bearer token or in the hmg_token cookie.
    EXPECT_EQ(from("/api/switches", {}).status, 401);
    EXPECT_EQ(from("/api/switches", {{"Authorization", "Bearer wrong"}}).status, 401);
    EXPECT_EQ(from("/api/switches", {{"Authorization", "Bearer " + token}}).status, 200);
    EXPECT_EQ(from("/api/switches", {{"Cookie", "hmg_token=" + token}}).status, 200);
    // The page's sign-in gives the cookie.
    auto login = from("/api/login", {{"Content-Type", "application/json"}},
                      QByteArray::fromStdString(R"({"token":")" + token + "\"}"), "POST");
    EXPECT_EQ(login.status, 200);
    // The cookie from sign-in must be HttpOnly and SameSite=Strict, and a sign-in with a wrong
    // token gets 401.
    EXPECT_NE(login.headers["set-cookie"].find("HttpOnly"), std::string::npos);
    EXPECT_NE(login.headers["set-cookie"].find("SameSite=Strict"), std::string::npos);
    EXPECT_EQ(
        from("/api/login", {{"Content-Type", "application/json"}}, R"({"token":"nope"})", "POST")
            .status,
        401);
}

// Every route the document names answers (no 404 for the route, no 405 for its methods), with a
// status the document lists; methods it does not name get 405.
TEST_F(HttpAccessTest, TheOpenApiDocumentAgreesWithTheServer) {
    // A preset named p must exist so that paths containing {preset} reach a real preset instead of
    // answering 404.
    ASSERT_EQ(HttpJson(port, "POST", "/api/switches/hall/presets",
                       QJsonDocument::fromJson(R"({"name":"p","route":{"A":2}})").object())
                  .status,
              201);
    const auto doc = Http(port, "GET", "/api/openapi.json");
    ASSERT_EQ(doc.status, 200);
    const QJsonObject paths = doc.Json().value("paths").toObject();
    ASSERT_GE(paths.size(), 14);
    const QStringList methods = {"get", "post", "put", "delete"};
    int checked = 0;
    for (auto it = paths.begin(); it != paths.end(); ++it) {
        QString path = it.key();
        // Placeholders become the switch hall and the preset p created above.
        path.replace("{switch}", "hall").replace("{preset}", "p");
        const QJsonObject ops = it.value().toObject();
        for (const QString& m : methods) {
            if (path.endsWith("/events") && m == "get") continue;  // a stream, checked elsewhere
            const std::string method = m.toUpper().toStdString();
            QByteArray body;
            // POST and PUT get an empty object, so a 400 for missing fields passes as long as the
            // document lists 400 for that operation.
            if (m == "post" || m == "put") body = "{}";
            const auto r = Http(port, method, path.toStdString(), body,
                                {{"Content-Type", "application/json"}});
            // A method the document leaves out of a path must get 405, not 404 or a success.
            if (!ops.contains(m)) {
                EXPECT_EQ(r.status, 405) << method << " " << path.toStdString();
                continue;
            }
            ++checked;
            const QJsonObject responses = ops.value(m).toObject().value("responses").toObject();
            EXPECT_TRUE(responses.contains(QString::number(r.status)))
                << method << " " << path.toStdString() << " answered " << r.status
                << " which the document does not list: " << r.body.toStdString();
            if (m == "delete") {  // put it back for the next routes
                HttpJson(port, "POST", "/api/switches/hall/presets",
                         QJsonDocument::fromJson(R"({"name":"p","route":{"A":2}})").object());
            }
        }
    }
    // At least 18 documented operations were actually exercised.
    EXPECT_GE(checked, 18);
    // And a route the document does not name is not there.
    EXPECT_EQ(Http(port, "GET", "/api/switches/hall/secret").status, 404);
}

TEST_F(HttpAccessTest, ThePageIsSmallAndSelfContained) {
    qint64 total = 0;
    // The page and its script and style must come to under 50 KiB together and contain no absolute
    // http or https references.
    for (const char* f : {"/", "/app.js", "/app.css"}) {
        const auto r = Http(port, "GET", f);
        ASSERT_EQ(r.status, 200) << f;
        total += r.body.size();
        EXPECT_FALSE(r.body.contains("http://")) << f << " fetches from elsewhere";
        EXPECT_FALSE(r.body.contains("https://")) << f << " fetches from elsewhere";
    }
    EXPECT_LT(total, 50 * 1024);
    const auto page = Http(port, "GET", "/");
    // The page's Content-Security-Policy limits sources to its own origin, and the page is marked
    // as Japanese.
    EXPECT_NE(page.headers.at("content-security-policy").find("default-src 'self'"),
              std::string::npos);
    EXPECT_TRUE(page.body.contains("lang=\"ja\""));
}

TEST(HttpAllowList, AddressesOutsideTheGatewaysClientNetworksAreRefused) {
    SimProc sim;
    std::string error;
    ASSERT_TRUE(sim.Start({}, &error)) << error;
    GatewayRig gw;
    gw.http.allow = {*gw::ParseCidr("10.0.0.0/8")};
    ASSERT_TRUE(gw.Start(sim.Pty(), &error)) << error;
    EXPECT_EQ(Http(gw.Port(), "GET", "/api/switches").status, 403);
    EXPECT_EQ(Http(gw.Port(), "GET", "/").status, 403);
    GatewayRig open;
    open.http.allow = {*gw::ParseCidr("127.0.0.0/8")};
    SimProc sim2;
    ASSERT_TRUE(sim2.Start({}, &error)) << error;
    ASSERT_TRUE(open.Start(sim2.Pty(), &error)) << error;
    EXPECT_EQ(Http(open.Port(), "GET", "/api/switches").status, 200);
}

TEST(HttpOptions, TheGatewayDoesNotTakeTheHttpSectionForASwitch) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("gw.ini");
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[http]\nlisten = 127.0.0.1:8088\n[hall]\nport = COM3\n");
    }
    gw::SGatewayConfig config;
    std::string error;
    // ReadConfigFile must skip the [http] section, so hall is the only switch.
    ASSERT_TRUE(gw::ReadConfigFile(ini.toStdString(), config, &error)) << error;
    ASSERT_EQ(config.switches.size(), 1u);
    EXPECT_EQ(config.switches[0].name, "hall");
}

/*
 * Test rig for the MQTT tests: it runs a mosquitto broker as a child process on a free loopback
 * port, a libmosquitto client that records every message it receives, and the simulator executable
 * driven over its stdin and stdout. BrokerProcess writes a config file and a log into its
 * temporary folder, and Start returns only once the port accepts connections. Subscriber's
 * callbacks run on the library's network thread and append to a list under m_mutex, which every
 * reader also takes. SimControl must be started before Command or FramesRead; Stop and Kill end
 * the child with SIGTERM, then a kill, and run from the destructors.
 */
#include "BrokerRig.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <thread>

namespace hmc::test {

namespace {

bool PortAccepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// Binding to port 0 lets the kernel choose an unused port, which getsockname reads back; the
// socket is closed before returning, so the number is only known to be free at that moment.
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// --- Broker ------------------------------------------------------------------------------------

BrokerProcess::BrokerProcess() = default;

BrokerProcess::~BrokerProcess() { Stop(); }

bool BrokerProcess::Start(std::string* error, const std::string& extraConfig) {
    if (!m_dir.isValid()) {
        *error = "no temporary folder";
        return false;
    }
    // A port chosen once is kept, so a second Start reuses it.
    if (m_port == 0) m_port = FreeLoopbackPort();
    // pw may be null; then no user line is written.
    const passwd* pw = ::getpwuid(::geteuid());
    const QString conf = m_dir.filePath("mosquitto.conf");
    {
        QFile f(conf);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *error = "cannot write " + conf.toStdString();
            return false;
        }
        std::string text = "listener " + std::to_string(m_port) +
                           " 127.0.0.1\n"
                           "persistence false\n"
                           "log_dest stderr\n"
                           "log_type all\n"
                           // Small messages at once, so that timings show the gateway, not
                           // Nagle's algorithm against delayed ACKs.
                           "set_tcp_nodelay true\n";
        // The broker is told to run as the current effective user.
        if (pw) text += "user " + std::string(pw->pw_name) + "\n";
        // A non-empty extraConfig replaces the allow_anonymous line, so it must carry its own
        // access settings.
        text += extraConfig.empty() ? "allow_anonymous true\n" : extraConfig;
        f.write(text.c_str());
    }
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    // Output goes to broker.log in append mode, so Log() returns every run in this folder.
    p->setStandardOutputFile(m_dir.filePath("broker.log"), QIODevice::Append);
    p->start("/usr/sbin/mosquitto", {"-c", conf});
    if (!p->waitForStarted(5000)) {
        *error = "mosquitto does not start: " + p->errorString().toStdString();
        return false;
    }
    m_pid = static_cast<pid_t>(p->processId());
    m_process = std::move(p);
    QElapsedTimer clock;
    clock.start();
    // Polls every 20 ms until the listener accepts; gives up after 5000 ms or when the broker has
    // exited, putting the log into the error and stopping the process.
    while (!PortAccepts(m_port)) {
        if (clock.elapsed() > 5000 || m_process->state() == QProcess::NotRunning) {
            *error = "mosquitto does not listen on " + std::to_string(m_port) + ": " + Log();
            Stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void BrokerProcess::Stop() {
    // Returns at once when no process is held, so a second call does nothing; otherwise SIGTERM
    // gets 5000 ms, then a kill gets 2000 ms more.
    if (!m_process) return;
    QProcess& p = *m_process;
    if (p.state() != QProcess::NotRunning) {
        p.terminate();  // SIGTERM to its pid
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(2000);
        }
    }
    m_process.reset();
    m_pid = -1;
}

std::string BrokerProcess::Log() const {
    QFile f(m_dir.filePath("broker.log"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}

// --- Subscriber --------------------------------------------------------------------------------

Subscriber::Subscriber() {
    mosquitto_lib_init();
    // this is the user data the static callbacks receive as self; a null id with clean session
    // true lets the library choose the client id.
    m_mosq = mosquitto_new(nullptr, true, this);
    // Nodelay on the client too, matching the broker setting.
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_message_callback_set(
        m_mosq, reinterpret_cast<void (*)(mosquitto*, void*, const mosquitto_message*)>(
                    &Subscriber::OnMessage));
    mosquitto_subscribe_callback_set(m_mosq, &Subscriber::OnSubscribe);
}

Subscriber::~Subscriber() {
    Disconnect();
    mosquitto_destroy(m_mosq);
}

// Runs on the thread started by mosquitto_loop_start; copies topic, payload, retain flag and
// arrival time, with an empty payload when the message has none, then appends under the mutex.
void Subscriber::OnMessage(struct mosquitto*, void* self, const void* msg) {
    auto* s = static_cast<Subscriber*>(self);
    const auto* m = static_cast<const mosquitto_message*>(msg);
    SReceived r;
    r.topic = m->topic;
    r.payload.assign(static_cast<const char*>(m->payload),
                     m->payload ? static_cast<std::size_t>(m->payloadlen) : 0);
    r.retained = m->retain;
    r.at = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(s->m_mutex);
    s->m_messages.push_back(std::move(r));
}

// Counts SUBACKs; Connect compares the count with the number of patterns.
void Subscriber::OnSubscribe(struct mosquitto*, void* self, int, int, const int*) {
    auto* s = static_cast<Subscriber*>(self);
    std::lock_guard<std::mutex> lock(s->m_mutex);
    ++s->m_subacks;
}

bool Subscriber::Connect(int port, const std::vector<std::string>& patterns, std::string* error) {
    if (mosquitto_connect(m_mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
        *error = "subscriber cannot connect";
        return false;
    }
    mosquitto_loop_start(m_mosq);
    // All patterns are subscribed at QoS 1 before waiting, and the wait needs one acknowledgement
    // per pattern within 5000 ms.
    for (const auto& p : patterns) mosquitto_subscribe(m_mosq, nullptr, p.c_str(), 1);
    const int want = static_cast<int>(patterns.size());
    if (!WaitFor(
            [&] {
                std::lock_guard<std::mutex> lock(m_mutex);
                return m_subacks >= want;
            },
            5000)) {
        *error = "subscriptions not acknowledged";
        return false;
    }
    return true;
}

void Subscriber::Disconnect() {
    if (!m_mosq) return;
    mosquitto_disconnect(m_mosq);
    // force true stops the loop thread even if the disconnect has not gone out.
    mosquitto_loop_stop(m_mosq, true);
}

bool Subscriber::Publish(const std::string& topic, const std::string& payload, bool retain) {
    // QoS 1; true only says the library accepted the message, not that the broker has it.
    return mosquitto_publish(m_mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
}

// A copy taken under the lock, so callers can read it while messages keep arriving.
std::vector<SReceived> Subscriber::Messages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

std::size_t Subscriber::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages.size();
}

bool Subscriber::Last(const std::string& topic, std::string* payload) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Searches from the newest message, so the latest payload for the topic wins.
    for (auto it = m_messages.rbegin(); it != m_messages.rend(); ++it)
        if (it->topic == topic) {
            *payload = it->payload;
            return true;
        }
    return false;
}

std::map<std::string, std::string> Subscriber::Latest() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::map<std::string, std::string> m;
    // Later messages overwrite earlier ones, leaving the last payload per topic.
    for (const auto& r : m_messages) m[r.topic] = r.payload;
    return m;
}

// Only the newest payload on the topic counts: an earlier match that was later overwritten does
// not end the wait.
bool Subscriber::WaitValue(const std::string& topic, const std::string& payload, int timeoutMs) {
    return WaitFor(
        [&] {
            std::string p;
            return Last(topic, &p) && p == payload;
        },
        timeoutMs);
}

// --- Simulator ---------------------------------------------------------------------------------

SimControl::~SimControl() { Kill(); }

bool SimControl::Start(const std::vector<std::string>& args, std::string* error) {
    m_process = std::make_unique<QProcess>();
    // The simulator gets COM251, the temporary folder for its port files, TCP port 0 and control
    // mode, followed by the caller's arguments.
    QStringList a = {"--com", "251", "--port-dir", m_dir.path(), "--tcp-port", "0", "--control"};
    for (const auto& s : args) a << QString::fromStdString(s);
    // FramesRead looks for this name in the simulator's log lines.
    m_link = "COM251";
    m_process->start(HMC_SIM_EXE, a);
    if (!m_process->waitForStarted(5000)) {
        *error = "the simulator does not start";
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    // Waits up to 10000 ms for a full line on stdout, failing earlier only if the simulator exits.
    while (!m_process->canReadLine()) {
        if (clock.elapsed() > 10000 || !m_process->waitForReadyRead(200)) {
            if (clock.elapsed() > 10000 || m_process->state() == QProcess::NotRunning) {
                *error = "no ready line from the simulator";
                return false;
            }
        }
    }
    const std::string line = m_process->readLine().trimmed().toStdString();
    const auto at = line.find("pty=");
    // The first line must start with READY and carry pty=; "READY pty=X rest" gives m_pty "X", and
    // with no space after the value the rest of the line is taken.
    if (line.rfind("READY", 0) != 0 || at == std::string::npos) {
        *error = "unexpected first line: " + line;
        return false;
    }
    m_pty = line.substr(at + 4, line.find(' ', at) - at - 4);
    return true;
}

// One request line per call: waits up to 2000 ms to write it and up to 5000 ms for one reply line;
// returns an empty string when the simulator is not running.
std::string SimControl::Command(const std::string& line) {
    if (!m_process || m_process->state() != QProcess::Running) return {};
    m_process->write((line + "\n").c_str());
    m_process->waitForBytesWritten(2000);
    QElapsedTimer clock;
    clock.start();
    while (!m_process->canReadLine() && clock.elapsed() < 5000) m_process->waitForReadyRead(100);
    return m_process->readLine().trimmed().toStdString();
}

std::vector<std::string> SimControl::FramesRead() {
    // Stderr is appended to m_stderr and the whole buffer is rescanned from its start, so the
    // result holds every frame read since Start, not just new ones.
    if (m_process) m_stderr += m_process->readAllStandardError().toStdString();
    const std::string marker = " " + m_link + " <- ";
    std::vector<std::string> frames;
    std::size_t pos = 0;
    while (pos < m_stderr.size()) {
        auto end = m_stderr.find('\n', pos);
        if (end == std::string::npos) break;  // a line still being written
        const std::string l = m_stderr.substr(pos, end - pos);
        pos = end + 1;
        const auto at = l.find(marker);
        if (at == std::string::npos) continue;
        std::string hex = l.substr(at + marker.size());
        // A note after two spaces and a parenthesis is cut off, leaving only the hex.
        if (auto note = hex.find("  ("); note != std::string::npos) hex.erase(note);
        frames.push_back(hex);
    }
    return frames;
}

void SimControl::Kill() {
    // Same shutdown as BrokerProcess::Stop: SIGTERM with 5000 ms to end, then a kill with 2000 ms.
    if (!m_process) return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(2000);
        }
    }
    m_process.reset();
}

}  // namespace hmc::test

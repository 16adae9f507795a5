/*
 * Owns the gateway's switch services and discovery responder and ties them to process signals.
 * Start builds one CSwitchService per configured switch and then starts discovery. Reload reads
 * the configuration file again, keeps services whose settings are unchanged, restarts changed ones
 * and stops removed ones. Signals reach the Qt event loop through a self-pipe: the handler only
 * writes the signal number, and OnSignal reads it there to reload or to stop and quit, reporting
 * each state to systemd.
 */
#include "gateway/CGateway.h"

#include <fcntl.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <csignal>

#include "gateway/GatewayLog.h"

namespace hmc::gw {

namespace {

// Self-pipe ends: the handler writes to [1] and the notifier watches [0]. Both are -1 until
// InstallSignalHandlers creates them.
int g_signalPipe[2] = {-1, -1};

// Only writes one byte to the non-blocking pipe, and restores errno so the interrupted code sees
// its own value.
void OnSignalRaised(int sig) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    if (g_signalPipe[1] >= 0) [[maybe_unused]]
        auto w = ::write(g_signalPipe[1], &b, 1);
    errno = saved;
}

// Compares the listed settings; any difference makes Reload treat the switch as changed and
// restart it.
bool SameSwitch(const SSwitchConfig& a, const SSwitchConfig& b) {
    return a.name == b.name && a.serialPort == b.serialPort && a.host == b.host &&
           a.hostPort == b.hostPort && a.listenAddress == b.listenAddress &&
           a.listenPort == b.listenPort && a.pollMs == b.pollMs && a.reopenMs == b.reopenMs &&
           a.mac == b.mac && a.allow == b.allow && a.maxClients == b.maxClients;
}

}  // namespace

void NotifySystemd(const std::string& state) { ::sd_notify(0, state.c_str()); }

CGateway::CGateway() = default;

CGateway::~CGateway() { Stop(); }

std::vector<CSwitchService*> CGateway::Switches() const {
    std::vector<CSwitchService*> v;
    for (const auto& s : m_services) v.push_back(s.get());
    return v;
}

CSwitchService* CGateway::Switch(const std::string& name) const {
    for (const auto& s : m_services)
        if (s->Name() == name) return s.get();
    return nullptr;
}

// On any failure, Stop undoes the services already started, so Start leaves either all of them
// running or none. m_servicesChanged fires only on success.
bool CGateway::Start(const SGatewayConfig& config, std::string* error) {
    m_config = config;
    for (const auto& sw : config.switches) {
        auto s = std::make_unique<CSwitchService>(sw, m_timers);
        if (!s->Start(error)) {
            Stop();
            return false;
        }
        m_services.push_back(std::move(s));
    }
    if (!StartDiscovery(error)) {
        Stop();
        return false;
    }
    if (m_servicesChanged) m_servicesChanged();
    return true;
}

bool CGateway::StartDiscovery(std::string* error) {
    // The old responder is released before the new one binds, so its ports are free again.
    m_discovery.reset();
    if (!m_config.DiscoveryEnabled()) return true;
    m_discovery = std::make_unique<CDiscoveryResponder>(
        [this] {
            std::vector<SDiscoveredSwitch> v;
            for (const auto& s : m_services)
                v.push_back({s->Name(), s->Config().mac, s->ListenAddress(), s->ListenPort(),
                             s->Config().IsSerial()});
            return v;
        },
        m_config.allow);
    if (!m_discovery->Start(m_config.discoveryBind, m_config.searchPort, m_config.configPort,
                            error)) {
        m_discovery.reset();
        return false;
    }
    LogLine(LOG_INFO, "answering the switcher search on UDP " +
                          m_config.discoveryBind.toString().toStdString() + ":" +
                          std::to_string(m_discovery->SearchPort()));
    return true;
}

void CGateway::Stop() {
    m_discovery.reset();
    for (auto& s : m_services) s->Stop();
    m_services.clear();
}

bool CGateway::Reload(std::string* error) {
    if (m_config.configFile.empty()) {
        *error = "no configuration file to read again (started without --config)";
        return false;
    }
    // The file's settings apply; the command line named only the file.
    const char* argv[] = {"hdmi-matrix-gateway", "--config", m_config.configFile.c_str()};
    // The file is parsed as if it were the whole command line. A parse failure returns here and
    // leaves the running configuration untouched.
    auto parsed = ParseCommandLine(3, argv, error);
    if (!parsed) return false;
    // Only the switches, allow list, discovery setting and log level are taken from the file; the
    // discovery bind address and ports stay as they were at start.
    SGatewayConfig next = m_config;
    next.switches = parsed->switches;
    next.allow = parsed->allow;
    next.discovery = parsed->discovery;
    next.logLevel = parsed->logLevel;

    // Moving the services out lets matches be taken one at a time; a taken entry is left null, and
    // both searches skip null entries.
    std::vector<std::unique_ptr<CSwitchService>> old = std::move(m_services);
    m_services.clear();
    for (const auto& sw : next.switches) {
        auto it = std::find_if(old.begin(), old.end(),
                               [&](const auto& s) { return s && SameSwitch(s->Config(), sw); });
        if (it != old.end()) {
            m_services.push_back(std::move(*it));
            continue;
        }
        // A switch whose settings changed: its old service lets go of port and address first.
        auto same = std::find_if(old.begin(), old.end(),
                                 [&](const auto& s) { return s && s->Name() == sw.name; });
        // If only a switch's pollMs changed, for example, its old service is stopped and released
        // before the new one binds the same listen port.
        if (same != old.end()) {
            (*same)->Stop();
            same->reset();
        }
        auto s = std::make_unique<CSwitchService>(sw, m_timers);
        std::string why;
        // A switch that fails to start is logged and left out, and Reload still returns true.
        if (!s->Start(&why)) {
            LogLine(LOG_ERR, "reload: " + why);
            continue;
        }
        LogLine(LOG_NOTICE, "reload: switch '" + sw.name + "' (re)started");
        m_services.push_back(std::move(s));
    }
    // The entries still present in old belong to switches that are no longer configured.
    for (auto& s : old)
        if (s) {
            LogLine(LOG_NOTICE, "reload: switch '" + s->Name() + "' removed");
            s->Stop();
        }
    old.clear();
    m_config = next;
    SetLogLevel(next.logLevel);
    std::string why;
    // Discovery restarts on every reload so it uses the new allow list; a failure here is only
    // logged.
    if (!StartDiscovery(&why)) LogLine(LOG_ERR, "reload: " + why);
    if (m_servicesChanged) m_servicesChanged();
    return true;
}

void CGateway::InstallSignalHandlers() {
    // The pipe is created only once, so a second call reuses it. If pipe2 fails, no handler is
    // installed. O_NONBLOCK keeps both the handler's write and OnSignal's read loop from blocking.
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = OnSignalRaised;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART makes system calls interrupted by these signals resume instead of failing with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    // With SIGPIPE ignored, a write to a closed socket returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    m_signalNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_signalNotifier.get(), &QSocketNotifier::activated, m_signalNotifier.get(),
                     [this] { OnSignal(); });
}

void CGateway::OnSignal() {
    unsigned char sig = 0;
    // Drains every pending byte; the non-blocking read stops the loop once the pipe is empty.
    while (::read(g_signalPipe[0], &sig, 1) == 1) {
        if (sig == SIGHUP) {
            NotifySystemd("RELOADING=1");
            std::string error;
            if (Reload(&error))
                LogLine(LOG_NOTICE, "configuration read again");
            else
                LogLine(LOG_ERR, "configuration not read again: " + error);
            NotifySystemd("READY=1");
            continue;
        }
        // Only SIGTERM, SIGINT and SIGHUP are routed to the pipe, so any byte other than SIGHUP
        // means stop.
        LogLine(LOG_NOTICE, sig == SIGTERM ? "SIGTERM: stopping" : "SIGINT: stopping");
        NotifySystemd("STOPPING=1");
        // Services and sockets are stopped before quitting, so they close while the event loop is
        // still running.
        Stop();
        QCoreApplication::quit();
        return;
    }
}

}  // namespace hmc::gw

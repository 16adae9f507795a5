#pragma once
// The gateway process: its switches (one CSwitchService each), the switcher search answers,
// readiness and stopping for systemd, and the reload of the configuration file on SIGHUP.
//
// Front ends (HTTP, MQTT) find the switches through Switches() and are told when the list
// changes (a reload added or removed a switch) through the services listener.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gateway/CDiscoveryResponder.h"
#include "gateway/CSwitchService.h"
#include "gateway/GatewayConfig.h"
#include "gateway/QtTimers.h"

class QSocketNotifier;

namespace hmc::gw {

class CGateway {
public:
    CGateway();
    ~CGateway();
    CGateway(const CGateway&) = delete;
    CGateway& operator=(const CGateway&) = delete;

    // Starts every switch and the discovery; false with a message when a switch cannot be
    // served (its listening address is taken) or discovery cannot bind.
    bool Start(const SGatewayConfig& config, std::string* error);
    // Stops everything; the event loop may then end.
    void Stop();
    // Reads the configuration file again and applies it: switches added, removed or changed
    // are started, stopped or restarted; unchanged ones keep their clients. False (and nothing
    // changed) when the file is bad.
    bool Reload(std::string* error);

    // SIGTERM and SIGINT quit the event loop, SIGHUP reloads. Call once, from main.
    void InstallSignalHandlers();

    std::vector<CSwitchService*> Switches() const;
    CSwitchService* Switch(const std::string& name) const;
    void SetServicesListener(std::function<void()> changed) {
        m_servicesChanged = std::move(changed);
    }
    ITimers& Timers() { return m_timers; }
    const SGatewayConfig& Config() const { return m_config; }
    CDiscoveryResponder* Discovery() const { return m_discovery.get(); }

private:
    bool StartDiscovery(std::string* error);
    void OnSignal();

    SGatewayConfig m_config;
    CQtTimers m_timers;
    std::vector<std::unique_ptr<CSwitchService>> m_services;
    std::unique_ptr<CDiscoveryResponder> m_discovery;
    std::function<void()> m_servicesChanged;
    std::unique_ptr<QSocketNotifier> m_signalNotifier;
};

// Tells systemd (when it started us with NOTIFY_SOCKET) the state: "READY=1", "STOPPING=1",
// "RELOADING=1", "STATUS=...". Harmless elsewhere.
void NotifySystemd(const std::string& state);

}  // namespace hmc::gw

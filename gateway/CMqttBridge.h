#pragma once
// The gateway's MQTT front end: publishes each switch's state cache to a broker, turns command
// messages into the command API's requests, and announces the switches to Home Assistant by its
// discovery convention. Topics and payloads are in MqttTopics.h.
//
// - States are retained and published when they change (a poll that finds nothing new publishes
//   nothing) and all again after each connection to the broker.
// - A command message is checked first; a malformed one is logged and dropped, nothing reaches
//   the switch. A valid one goes through the switch's queue like every client's command; when
//   it ends, the state topics it concerns are published again (changed when the switch
//   confirmed, as they were when it refused, timed out or was offline) and a result message
//   tells the outcome.
// - The gateway's own status topic is "online" while connected; the broker's last will sets it
//   to "offline". Home Assistant's entities need both it and the switch's availability.
// - Discovery messages of switches that are no longer configured (after a reload, or while the
//   gateway was down) are cleared: the broker returns our retained discovery messages when we
//   subscribe to them, and those of unknown switches are emptied, with their state topics.
//
// Everything runs on the gateway's event loop thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gateway/CMqttClient.h"
#include "gateway/MqttConfig.h"
#include "gateway/MqttTopics.h"
#include "gateway/SwitchCommand.h"

namespace hmc::gw {

class CSwitchService;

class CMqttBridge {
public:
    // Commands from MQTT that may wait for one switch at once; more are dropped (as a TCP
    // client's 17th queued command is refused), so a flood cannot grow the queue without end.
    static constexpr int MAX_PENDING_COMMANDS = 16;

    using SwitchList = std::function<std::vector<CSwitchService*>()>;
    // Recalls a preset by name on a switch and calls done once with the outcome (a
    // ResultKindName: "confirmed", "refused", "timeout", "offline", "bad-request" for a preset
    // that does not exist, ...) and a message for people.
    using PresetDone = std::function<void(const std::string& result, const std::string& message)>;
    using PresetRecall =
        std::function<void(CSwitchService& service, const std::string& name, PresetDone done)>;

    explicit CMqttBridge(SwitchList switches);
    ~CMqttBridge();
    CMqttBridge(const CMqttBridge&) = delete;
    CMqttBridge& operator=(const CMqttBridge&) = delete;

    void SetPresetRecall(PresetRecall recall) { m_recallPreset = std::move(recall); }

    // Reads the password file and starts connecting (nothing when the configuration names no
    // broker). False with a message when the settings cannot be used.
    bool Start(const SMqttConfig& config, std::string* error);
    // Marks the gateway and its switches offline at the broker and disconnects.
    void Stop();
    // New settings (SIGHUP): the connection is made again when they differ. Topics under an old
    // base topic or discovery prefix are cleared first.
    bool Reconfigure(const SMqttConfig& config, std::string* error);
    // The gateway's list of switches changed: new ones are published, removed ones cleared.
    void SwitchesChanged();

    bool Running() const { return m_running; }
    const CMqttClient& Client() const { return m_client; }
    // Messages published since Start (states, discovery, results).
    std::uint64_t Published() const { return m_client.Published(); }

private:
    struct SBridged {
        CSwitchService* service = nullptr;
        std::string fingerprint;  // tells a kept service from a new one at the same address
        std::string name;
        std::string id;
        int subscription = 0;
        std::map<std::string, std::string> published;  // state topic -> payload, this connection
        std::string discoveryShown;                    // the device info last announced
        int pending = 0;        // commands from MQTT waiting for their outcome
        bool dropping = false;  // over the limit: said once in the log
    };

    void OnConnected();
    void OnDisconnected();
    void OnMessage(const std::string& topic, const std::string& payload, bool retained);
    void OnStateChanged(const std::string& id, StateChanges changes);
    void OnCommand(SBridged& sw, const std::string& sub, const std::string& payload);
    void OnDiscoveryMessage(const std::string& topic, const std::string& payload);
    void PublishState(SBridged& sw, const std::vector<std::string>& force = {});
    void PublishDiscovery(SBridged& sw, bool always);
    void PublishResult(const std::string& id, const std::string& what, const std::string& result,
                       const std::string& message);
    void ClearSwitch(const std::string& id, const std::vector<std::string>& discoveryTopics);
    void ClearStale(const std::string& id);
    SBridged* Find(const std::string& id);
    std::set<std::string> CurrentDiscoveryTopics() const;

    SwitchList m_switchList;
    PresetRecall m_recallPreset;
    SMqttConfig m_config;
    CMqttClient m_client;
    std::vector<SBridged> m_switches;
    // Switches removed while disconnected: cleared at the next connection.
    std::set<std::string> m_pendingClear;
    // Stale switch ids already cleared on this connection.
    std::set<std::string> m_clearedStale;
    bool m_running = false;
    bool m_topicsCleared = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class CPresetStore;

// Preset recall from the gateway's preset store (which must outlive the bridge).
CMqttBridge::PresetRecall PresetRecallFrom(const CPresetStore& store);

}  // namespace hmc::gw

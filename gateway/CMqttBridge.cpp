/*
 * Bridges each switch service's state cache to an MQTT broker and carries command messages back to
 * the services. SwitchesChanged keeps m_switches in step with the gateway's list: one SBridged per
 * service, holding a state subscription and a fingerprint of its settings. State changes and new
 * connections feed PublishState and PublishDiscovery, which publish retained messages and skip any
 * payload equal to the one recorded for this connection. OnMessage sorts incoming messages into
 * Home Assistant status, echoed discovery messages and commands; OnCommand counts commands per
 * switch and publishes a result when the service calls back. Until Start succeeds, m_running is
 * false, so SwitchesChanged and Stop do nothing.
 */
#include "gateway/CMqttBridge.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "gateway/CSwitchService.h"
#include "gateway/GatewayLog.h"
#include "gateway/Presets.h"

namespace hmc::gw {

namespace {

// Joins every setting that decides how the service reaches its switch: name, serial port,
// host:port, listen address:port, timings, client limit, each MAC byte followed by ':', and the
// allow list. Equal strings mark the same kept service; a new service at a reused address gets a
// different string whenever any of these differ.
std::string Fingerprint(const CSwitchService& s) {
    const SSwitchConfig& c = s.Config();
    std::string f = c.name + '\n' + c.serialPort + '\n' + c.host + ':' +
                    std::to_string(c.hostPort) + '\n' + c.listenAddress.toString().toStdString() +
                    ':' + std::to_string(c.listenPort) + '\n' + std::to_string(c.pollMs) + ',' +
                    std::to_string(c.reopenMs) + ',' + std::to_string(c.maxClients) + '\n';
    for (auto b : c.mac) f += std::to_string(b) + ':';
    for (const auto& [net, prefix] : c.allow)
        f += net.toString().toStdString() + '/' + std::to_string(prefix) + ',';
    return f;
}

// Device type and version joined by '|'. PublishDiscovery compares this with discoveryShown, so an
// identity change that leaves both texts alone republishes nothing.
std::string DeviceShown(const SSwitchState& s) {
    return s.DeviceTypeText() + "|" + s.VersionText();
}

}  // namespace

CMqttBridge::CMqttBridge(SwitchList switches) : m_switchList(std::move(switches)) {
    m_client.SetHandlers(
        [this] { OnConnected(); }, [this] { OnDisconnected(); },
        [this](const std::string& t, const std::string& p, bool r) { OnMessage(t, p, r); });
}

CMqttBridge::~CMqttBridge() {
    *m_alive = false;
    Stop();
}

// Stop runs first, so calling Start again restarts cleanly. A configuration naming no broker
// returns true with m_running still false.
bool CMqttBridge::Start(const SMqttConfig& config, std::string* error) {
    Stop();
    m_config = config;
    if (!m_config.Enabled()) return true;
    if (!FinishMqttConfig(m_config, error)) return false;
    SMqttClientOptions o;
    o.host = m_config.host;
    o.port = m_config.EffectivePort();
    o.clientId = m_config.clientId;
    o.user = m_config.user;
    // The password is read only when a file is named. A read failure returns false before the
    // client starts.
    if (!m_config.passwordFile.empty() &&
        !ReadPasswordFile(ResolvePasswordFile(m_config.passwordFile), &o.password, error))
        return false;
    o.tls = m_config.tls;
    o.caFile = m_config.caFile;
    o.certFile = m_config.certFile;
    o.keyFile = m_config.keyFile;
    o.keepaliveSeconds = m_config.keepaliveSeconds;
    // The broker publishes this will if the connection drops without Stop, so the gateway status
    // reads offline either way.
    o.willTopic = GatewayStatusTopic(m_config);
    o.willPayload = MQTT_OFFLINE;
    if (!m_client.Start(o, error)) return false;
    // Must be set before SwitchesChanged, which returns at once while not running.
    m_running = true;
    SwitchesChanged();
    return true;
}

void CMqttBridge::Stop() {
    if (!m_running) return;
    m_running = false;
    // Skipped after Reconfigure has emptied the topics, since a retained "offline" would recreate
    // an availability topic just cleared.
    if (m_client.Connected() && !m_topicsCleared)
        for (auto& sw : m_switches)
            m_client.Publish(SwitchTopic(m_config, sw.id) + "/availability", MQTT_OFFLINE, true);
    // Services still in the gateway's list are alive; the others are gone already.
    const auto list = m_switchList ? m_switchList() : std::vector<CSwitchService*>{};
    // Unsubscribe is called only on a service that is still listed and keeps its fingerprint. Any
    // other pointer may name a service already gone, or a new one at the same address that never
    // had this subscription.
    for (auto& sw : m_switches) {
        if (std::find(list.begin(), list.end(), sw.service) != list.end() &&
            Fingerprint(*sw.service) == sw.fingerprint)
            sw.service->Unsubscribe(sw.subscription);
    }
    m_switches.clear();
    m_pendingClear.clear();
    // The final gateway status is empty when the topics were cleared, else offline.
    m_client.Stop(GatewayStatusTopic(m_config), m_topicsCleared ? "" : MQTT_OFFLINE);
}

bool CMqttBridge::Reconfigure(const SMqttConfig& config, std::string* error) {
    // Checked on a copy, so a bad configuration returns false and leaves the running bridge
    // untouched.
    SMqttConfig next = config;
    if (next.Enabled() && !FinishMqttConfig(next, error)) return false;
    if (m_running && next == m_config) return true;
    // Old topics can only be emptied while connected and while m_config still holds the old base
    // topic and discovery prefix. That is why this clearing runs before Stop.
    if (m_running && m_client.Connected() &&
        (next.baseTopic != m_config.baseTopic || next.discoveryPrefix != m_config.discoveryPrefix ||
         next.discovery != m_config.discovery || !next.Enabled())) {
        // The old topics would stay at the broker for ever: empty them while we still can.
        for (const auto& sw : m_switches) {
            std::vector<std::string> topics;
            for (const auto& m : DiscoveryMessages(m_config, sw.name, sw.id, SSwitchState{}))
                topics.push_back(m.topic);
            ClearSwitch(sw.id, topics);
        }
        // Holds only for the Stop below; it is reset before Start so later stops mark switches
        // offline again.
        m_topicsCleared = true;  // Stop leaves them empty
    }
    Stop();
    m_topicsCleared = false;
    return Start(next, error);
}

CMqttBridge::SBridged* CMqttBridge::Find(const std::string& id) {
    for (auto& sw : m_switches)
        if (sw.id == id) return &sw;
    return nullptr;
}

void CMqttBridge::SwitchesChanged() {
    if (!m_running) return;
    const std::vector<CSwitchService*> list =
        m_switchList ? m_switchList() : std::vector<CSwitchService*>{};
    std::vector<SBridged> next;
    std::set<std::string> ids;
    for (CSwitchService* s : list) {
        std::string id = MqttSwitchId(s->Name());
        // Names mapping to the same id get suffixes from 2 upward, always built from the base.
        // Three switches giving "lab" become "lab", "lab_2", "lab_3".
        for (int n = 2; ids.count(id); ++n) id = MqttSwitchId(s->Name()) + "_" + std::to_string(n);
        ids.insert(id);
        const std::string fp = Fingerprint(*s);
        // An entry is reused only when service pointer, fingerprint and id all match. It then
        // keeps its subscription, its published payloads and its pending count.
        auto old = std::find_if(m_switches.begin(), m_switches.end(), [&](const SBridged& b) {
            return b.service == s && b.fingerprint == fp && b.id == id;
        });
        if (old != m_switches.end()) {
            next.push_back(std::move(*old));
            m_switches.erase(old);
            continue;
        }
        SBridged b;
        b.service = s;
        b.fingerprint = fp;
        b.name = s->Name();
        b.id = id;
        std::weak_ptr<bool> alive = m_alive;
        // The callback captures the id, not the SBridged, because m_switches is rebuilt and moved.
        // OnStateChanged finds the entry again, or ignores the call when it is gone.
        b.subscription = s->Subscribe([this, alive, id](const SSwitchState&, StateChanges c) {
            if (alive.lock()) OnStateChanged(id, c);
        });
        next.push_back(std::move(b));
    }
    // What is left of the old list was removed or replaced; a replaced switch keeps its id.
    for (auto& gone : m_switches) {
        if (std::find(list.begin(), list.end(), gone.service) != list.end() &&
            Fingerprint(*gone.service) == gone.fingerprint)
            gone.service->Unsubscribe(gone.subscription);
        // An id taken again by a new entry is a replaced switch: its topics stay and are
        // overwritten by the new entry.
        if (ids.count(gone.id)) continue;
        LogLine(LOG_NOTICE, "mqtt: switch '" + gone.name + "' removed: its topics are cleared");
        if (m_client.Connected()) {
            std::vector<std::string> topics;
            for (const auto& m : DiscoveryMessages(m_config, gone.name, gone.id, SSwitchState{}))
                topics.push_back(m.topic);
            ClearSwitch(gone.id, topics);
        } else {
            // Cleared at the next connection instead, by OnConnected.
            m_pendingClear.insert(gone.id);
        }
    }
    m_switches = std::move(next);
    // An id that is back in the list must not be cleared later.
    for (const auto& id : ids) m_pendingClear.erase(id);
    if (!m_client.Connected()) return;
    for (auto& sw : m_switches) {
        // discoveryShown is empty only for entries never announced, so kept entries just get their
        // states refreshed.
        if (sw.discoveryShown.empty()) PublishDiscovery(sw, true);
        PublishState(sw);
    }
}

// --- Connection --------------------------------------------------------------------------------

void CMqttBridge::OnConnected() {
    // Reset per connection, so a stale switch is cleared at most once per connection.
    m_clearedStale.clear();
    m_client.Publish(GatewayStatusTopic(m_config), MQTT_ONLINE, true);
    for (const auto& sub : CommandSubscriptions())
        m_client.Subscribe(m_config.baseTopic + "/+/" + sub);
    // Our retained discovery messages come back: those of switches no longer here are cleared.
    m_client.Subscribe(DiscoverySubscription(m_config));
    if (m_config.discovery) m_client.Subscribe(m_config.discoveryPrefix + "/status");
    // Pending clears run here, after the discovery subscription; ClearStale records each id, so
    // the broker's echo of the same switch does not clear it twice.
    for (const auto& id : m_pendingClear) ClearStale(id);
    m_pendingClear.clear();
    for (auto& sw : m_switches) {
        // What the broker holds is unknown after reconnecting, so every state is sent again.
        sw.published.clear();
        PublishDiscovery(sw, true);
        PublishState(sw);
    }
}

void CMqttBridge::OnDisconnected() {
    for (auto& sw : m_switches) sw.published.clear();
}

// --- States ------------------------------------------------------------------------------------

void CMqttBridge::OnStateChanged(const std::string& id, StateChanges changes) {
    SBridged* sw = Find(id);
    // A change seen while disconnected is dropped; OnConnected republishes everything.
    if (!sw || !m_client.Connected()) return;
    if (changes & CHANGE_IDENTITY) PublishDiscovery(*sw, false);
    PublishState(*sw);
}

void CMqttBridge::PublishState(SBridged& sw, const std::vector<std::string>& force) {
    if (!m_client.Connected()) return;
    const std::string top = SwitchTopic(m_config, sw.id);
    const auto now = StatePayloads(sw.service->State());
    for (const auto& [sub, payload] : now) {
        auto it = sw.published.find(sub);
        const bool forced = std::find(force.begin(), force.end(), sub) != force.end();
        // A forced topic is sent even when unchanged. This lets a command's answer show the topic
        // again after a refusal or timeout.
        if (it != sw.published.end() && it->second == payload && !forced) continue;
        // The payload is recorded only when Publish succeeds, so a failed topic is tried again on
        // the next change.
        if (m_client.Publish(top + "/" + sub, payload, true)) sw.published[sub] = payload;
    }
    // A value no longer known: its retained message goes.
    for (auto it = sw.published.begin(); it != sw.published.end();) {
        if (now.count(it->first)) {
            ++it;
            continue;
        }
        // An empty retained payload deletes the broker's retained message for a value the state no
        // longer has.
        m_client.Publish(top + "/" + it->first, "", true);
        it = sw.published.erase(it);
    }
}

void CMqttBridge::PublishDiscovery(SBridged& sw, bool always) {
    const std::string shown = DeviceShown(sw.service->State());
    // discoveryShown is updated even when discovery is off or the client is disconnected. A
    // reconnection publishes with always set anyway.
    if (!always && shown == sw.discoveryShown) return;
    sw.discoveryShown = shown;
    if (!m_config.discovery || !m_client.Connected()) return;
    for (const auto& m : DiscoveryMessages(m_config, sw.name, sw.id, sw.service->State()))
        m_client.Publish(m.topic, m.payload, true);
}

void CMqttBridge::PublishResult(const std::string& id, const std::string& what,
                                const std::string& result, const std::string& message) {
    QJsonObject o;
    o["command"] = QString::fromStdString(what);
    o["result"] = QString::fromStdString(result);
    if (!message.empty()) o["message"] = QString::fromStdString(message);
    // Not retained, so a later subscriber never sees an old outcome. Example:
    // {"command":"…","result":"confirmed"}, with "message" only when non-empty.
    m_client.Publish(SwitchTopic(m_config, id) + "/result",
                     QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), false);
}

void CMqttBridge::ClearSwitch(const std::string& id, const std::vector<std::string>& discovery) {
    for (const auto& t : discovery) m_client.Publish(t, "", true);
    const std::string top = SwitchTopic(m_config, id);
    for (const auto& sub : AllStateTopics()) m_client.Publish(top + "/" + sub, "", true);
}

void CMqttBridge::ClearStale(const std::string& id) {
    // A false second from insert means this id was already cleared on this connection.
    if (!m_clearedStale.insert(id).second) return;
    LogLine(LOG_NOTICE, "mqtt: clearing the topics of switch '" + id + "', no longer configured");
    std::vector<std::string> topics;
    // The stale switch's name is unknown, so its id serves as the name when deriving its discovery
    // topics.
    for (const auto& m : DiscoveryMessages(m_config, id, id, SSwitchState{}))
        topics.push_back(m.topic);
    ClearSwitch(id, topics);
}

std::set<std::string> CMqttBridge::CurrentDiscoveryTopics() const {
    std::set<std::string> out;
    // Empty when discovery is off, so every echoed config message then counts as foreign and is
    // emptied.
    if (!m_config.discovery) return out;
    for (const auto& sw : m_switches)
        for (const auto& m : DiscoveryMessages(m_config, sw.name, sw.id, SSwitchState{}))
            out.insert(m.topic);
    return out;
}

// --- Messages ----------------------------------------------------------------------------------

void CMqttBridge::OnMessage(const std::string& topic, const std::string& payload, bool retained) {
    if (topic == m_config.discoveryPrefix + "/status") {
        // Home Assistant started again: it reads the retained messages, but tell it anyway.
        if (payload == MQTT_ONLINE)
            for (auto& sw : m_switches) PublishDiscovery(sw, true);
        return;
    }
    // A discovery config topic is one under the prefix ending in "/config". The size test keeps
    // compare in range on short topics.
    if (topic.rfind(m_config.discoveryPrefix + "/", 0) == 0 && topic.size() > 7 &&
        topic.compare(topic.size() - 7, 7, "/config") == 0) {
        OnDiscoveryMessage(topic, payload);
        return;
    }
    const std::string head = m_config.baseTopic + "/";
    if (topic.rfind(head, 0) != 0) return;
    const std::string rest = topic.substr(head.size());
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return;
    // The id is the first segment after the base topic and the rest is the sub-topic, slashes
    // included: "base/lab_2/a/b" gives id "lab_2", sub "a/b".
    const std::string id = rest.substr(0, slash);
    const std::string sub = rest.substr(slash + 1);
    if (retained) {
        // A command left retained at the broker by someone would run at every connection.
        LogLine(LOG_WARNING, "mqtt: retained command on " + Printable(topic, 128) +
                                 " ignored (publish commands without the retain flag)");
        return;
    }
    SBridged* sw = Find(id);
    if (!sw) {
        LogLine(LOG_WARNING,
                "mqtt: command for unknown switch on " + Printable(topic, 128) + " ignored");
        return;
    }
    OnCommand(*sw, sub, payload);
}

void CMqttBridge::OnDiscoveryMessage(const std::string& topic, const std::string& payload) {
    // An empty payload is the broker echoing a topic already deleted.
    if (payload.empty()) return;  // cleared already
    if (CurrentDiscoveryTopics().count(topic)) return;
    const auto id = SwitchIdOfDiscoveryTopic(m_config, topic);
    if (!id) {
        // An entity of ours that this version no longer has.
        LogLine(LOG_INFO, "mqtt: clearing old discovery topic " + Printable(topic, 128));
        m_client.Publish(topic, "", true);
        return;
    }
    if (!Find(*id)) {
        // A switch no longer configured: every topic of it goes, once per connection.
        ClearStale(*id);
        return;
    }
    // Discovery is off: only this message goes.
    m_client.Publish(topic, "", true);
}

// The returned function holds the store by reference. Outcomes: all confirmed gives "confirmed"
// with the step count; no step run gives "cancelled"; otherwise the last step's kind and index, so
// a refusal on step 3 reads "refused", "step 3: …".
CMqttBridge::PresetRecall PresetRecallFrom(const CPresetStore& store) {
    return [&store](CSwitchService& service, const std::string& name,
                    CMqttBridge::PresetDone done) {
        const auto preset = store.Find(service.Name(), name);
        if (!preset) {
            LogLine(LOG_WARNING, "mqtt: " + service.Name() + " has no preset " + Printable(name));
            done(ResultKindName(ResultKind::BadRequest), "no preset " + Printable(name));
            return;
        }
        RecallPreset(service, *preset, nullptr, [done](const SSequenceResult& r) {
            if (r.Ok()) {
                done(ResultKindName(ResultKind::Confirmed),
                     std::to_string(r.steps.size()) + " steps confirmed");
                return;
            }
            if (r.steps.empty()) {
                done(ResultKindName(ResultKind::Cancelled), "");
                return;
            }
            const auto& last = r.steps.back();
            done(ResultKindName(last.kind),
                 "step " + std::to_string(r.steps.size()) + ": " + last.message);
        });
    };
}

void CMqttBridge::OnCommand(SBridged& sw, const std::string& sub, const std::string& payload) {
    std::string why;
    const auto cmd = ParseMqttCommand(sub, payload, &why);
    const std::string top = SwitchTopic(m_config, sw.id);
    if (!cmd) {
        LogLine(LOG_WARNING, "mqtt: " + Printable(top + "/" + sub, 128) + ": " + why + "; ignored");
        return;
    }
    // With 16 commands waiting, a 17th is dropped. The warning is logged once, until finish brings
    // the count below 8.
    if (sw.pending >= MAX_PENDING_COMMANDS) {
        if (!sw.dropping)
            LogLine(LOG_WARNING, "mqtt: " + sw.name + ": " + std::to_string(MAX_PENDING_COMMANDS) +
                                     " commands already waiting; further ones are dropped");
        sw.dropping = true;
        return;
    }
    ++sw.pending;
    const std::string id = sw.id;
    const std::string what = cmd->Describe();
    const std::vector<std::string> affects = cmd->affects;
    std::weak_ptr<bool> alive = m_alive;
    // finish looks the switch up by id, since the entry may have been moved or removed by
    // SwitchesChanged before the service answers. The count is still lowered while disconnected,
    // though nothing is published.
    auto finish = [this, alive, id, what, affects](const std::string& result,
                                                   const std::string& message) {
        if (!alive.lock()) return;
        SBridged* s = Find(id);
        if (!s) return;
        if (s->pending > 0) --s->pending;
        if (s->pending < MAX_PENDING_COMMANDS / 2) s->dropping = false;
        if (!m_client.Connected()) return;
        PublishState(*s, affects);
        PublishResult(id, what, result, message);
    };
    LogLine(LOG_INFO, "mqtt: " + sw.name + ": " + what);
    switch (cmd->kind) {
        case SMqttCommand::Kind::Switch:
            sw.service->Submit(cmd->command, [finish](const SCommandResult& r) {
                finish(ResultKindName(r.kind), r.message);
            });
            break;
        case SMqttCommand::Kind::Reset:
            sw.service->SubmitSequence(
                ResetSequence(), nullptr, [finish](const SSequenceResult& r) {
                    if (r.Ok() || r.steps.empty()) {
                        finish(r.Ok() ? "confirmed" : "cancelled", "");
                        return;
                    }
                    const auto& last = r.steps.back();
                    finish(ResultKindName(last.kind),
                           "step " + std::to_string(r.steps.size()) + ": " + last.message);
                });
            break;
        case SMqttCommand::Kind::Preset:
            // Without a recall function the command still ends through finish, so the pending
            // count is lowered and a bad-request result is published.
            if (!m_recallPreset) {
                LogLine(LOG_WARNING, "mqtt: presets are not available; " + what + " ignored");
                finish("bad-request", "presets are not available");
                break;
            }
            m_recallPreset(*sw.service, cmd->preset,
                           [finish](const std::string& result, const std::string& message) {
                               finish(result, message);
                           });
            break;
    }
}

}  // namespace hmc::gw

/*
 * Maps between a switch's state and its MQTT topics, and builds the Home Assistant discovery
 * records for the switch. Topic texts are relative to the switch topic, baseTopic/id.
 * StatePayloads and AllStateTopics give the state topics; CommandSubscriptions and
 * ParseMqttCommand handle the command topics, and each parsed command lists in affects the state
 * topics it may change. One entity table, Entities(), drives both DiscoveryMessages and
 * SwitchIdOfDiscoveryTopic, so discovery topics written by one are recognised by the other.
 * Outputs are indexed from 0 in code and named by letter in topics; inputs are numbered from 1.
 */
#include "gateway/MqttTopics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cctype>

#include "gateway/ConfigText.h"
#include "protocol/FixedEdid.h"

namespace hmc::gw {

namespace {

// Indexed by the 0-based output: output 1 is "a" in topics and "A" in names.
constexpr const char* OUTPUT_LETTER[] = {"a", "b"};
constexpr const char* OUTPUT_NAME[] = {"A", "B"};

const char* OnOff(bool on) { return on ? "ON" : "OFF"; }

// The payload is trimmed and lower-cased first, so "On" and "ON" are both true.
std::optional<bool> ParseOnOff(const std::string& payload) {
    const std::string p = Lower(Trim(payload));
    if (p == "on") return true;
    if (p == "off") return false;
    return std::nullopt;
}

// "IN3" / "in3" / "3" -> 3.
std::optional<int> ParseInput(const std::string& payload) {
    // "IN5", "in" and "0" fail; only inputs 1 to 4 are accepted.
    std::string p = Lower(Trim(payload));
    if (p.size() == 3 && p.rfind("in", 0) == 0) p = p.substr(2);
    if (p.size() == 1 && p[0] >= '1' && p[0] <= '4') return p[0] - '0';
    return std::nullopt;
}

// The match is case-sensitive, since the topic level is not lower-cased: "A" is not an output.
std::optional<int> ParseOutputLetter(const std::string& s) {
    if (s == "a") return 1;
    if (s == "b") return 2;
    return std::nullopt;
}

// Empty fields are kept, and the result always has at least one element: "a//b" gives {"a", "",
// "b"} and "" gives {""}.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// OutputTopic(0, "arc") is "output/a/arc"; likewise InputTopic(2, "edid") is "input/3/edid".
std::string OutputTopic(int o, const char* what) {
    return std::string("output/") + OUTPUT_LETTER[o] + "/" + what;
}

std::string InputTopic(int i, const char* what) {
    return "input/" + std::to_string(i + 1) + "/" + what;
}

// One Home Assistant entity of a switch.
struct SEntity {
    const char* component;
    std::string object;  // the object id's suffix after the switch id
    std::string name;
    // state and command are relative to the switch topic; an empty one leaves the matching
    // state_topic or command_topic out of the discovery record.
    std::string state;    // below the switch's topic; empty: none
    std::string command;  // below the switch's topic; empty: none
    const char* deviceClass = nullptr;
    const char* category = nullptr;  // entity_category
    const char* icon = nullptr;
};

// Each output gets a route select, ARC and enable switches, and a display sensor without a
// command. Each input gets a source sensor and a diagnostic EDID sensor, also without commands.
// Then come beep and a reset button with no state. SwitchIdOfDiscoveryTopic recovers a switch id
// by stripping these object suffixes.
std::vector<SEntity> Entities() {
    std::vector<SEntity> v;
    for (int o = 0; o < SSwitchState::OUTPUTS; ++o) {
        const std::string L = OUTPUT_LETTER[o];
        const std::string N = OUTPUT_NAME[o];
        v.push_back({"select", "output_" + L, "Output " + N, OutputTopic(o, "route"),
                     OutputTopic(o, "route") + "/set", nullptr, nullptr, "mdi:video-input-hdmi"});
        v.push_back({"switch", "arc_" + L, "ARC " + N, OutputTopic(o, "arc"),
                     OutputTopic(o, "arc") + "/set", nullptr, nullptr, "mdi:surround-sound"});
        v.push_back({"switch", "enable_" + L, "Output " + N + " Enable", OutputTopic(o, "enable"),
                     OutputTopic(o, "enable") + "/set", nullptr, nullptr, "mdi:television"});
        v.push_back({"binary_sensor", "display_" + L, "HDMI OUT" + N + " display",
                     OutputTopic(o, "display"), "", "plug", nullptr, nullptr});
    }
    for (int i = 0; i < SSwitchState::INPUTS; ++i) {
        const std::string n = std::to_string(i + 1);
        v.push_back({"binary_sensor", "source_" + n, "HDMI IN" + n + " source",
                     InputTopic(i, "source"), "", "plug", nullptr, nullptr});
        v.push_back({"sensor", "edid_" + n, "HDMI IN" + n + " EDID", InputTopic(i, "edid"), "",
                     nullptr, "diagnostic", "mdi:monitor-eye"});
    }
    v.push_back(
        {"switch", "beep", "Beep", "beep", "beep/set", nullptr, "config", "mdi:volume-high"});
    v.push_back({"button", "reset", "Reset", "", "reset/set", nullptr, "config", "mdi:restore"});
    return v;
}

}  // namespace

// Each byte that is not an ASCII letter, digit, '-' or '_' becomes one '_', so "Living Room" gives
// "Living_Room" and a two-byte UTF-8 letter gives "__". An empty name gives "switch".
std::string MqttSwitchId(const std::string& name) {
    std::string out;
    for (unsigned char c : name)
        out += (std::isalnum(c) || c == '-' || c == '_') && c < 0x80 ? static_cast<char>(c) : '_';
    if (out.empty()) out = "switch";
    return out;
}

std::string GatewayStatusTopic(const SMqttConfig& c) { return c.baseTopic + "/gateway/status"; }

std::string SwitchTopic(const SMqttConfig& c, const std::string& id) {
    return c.baseTopic + "/" + id;
}

// Keys are relative state topics, and only known values appear, so a topic missing from the map
// has no value yet; availability is always present. A route to input 2 gives "IN2", matching the
// select options in discovery.
std::map<std::string, std::string> StatePayloads(const SSwitchState& s) {
    std::map<std::string, std::string> m;
    m["availability"] = s.online ? MQTT_ONLINE : MQTT_OFFLINE;
    if (const std::string t = s.DeviceTypeText(); !t.empty()) m["model"] = t;
    if (const std::string v = s.VersionText(); !v.empty()) m["firmware"] = v;
    if (s.beepOn) m["beep"] = OnOff(*s.beepOn);
    for (int o = 0; o < SSwitchState::OUTPUTS; ++o) {
        const auto k = static_cast<std::size_t>(o);
        if (s.route[k]) m[OutputTopic(o, "route")] = "IN" + std::to_string(*s.route[k]);
        if (s.arcOn[k]) m[OutputTopic(o, "arc")] = OnOff(*s.arcOn[k]);
        if (s.outputEnabled[k]) m[OutputTopic(o, "enable")] = OnOff(*s.outputEnabled[k]);
        if (s.displayConnected[k]) m[OutputTopic(o, "display")] = OnOff(*s.displayConnected[k]);
    }
    for (int i = 0; i < SSwitchState::INPUTS; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (s.sourceConnected[k]) m[InputTopic(i, "source")] = OnOff(*s.sourceConnected[k]);
        if (const std::string e = s.EdidText(i + 1); !e.empty()) m[InputTopic(i, "edid")] = e;
    }
    return m;
}

// Lists every key StatePayloads can produce, known or not, so a reset or preset can mark them all
// as affected.
std::vector<std::string> AllStateTopics() {
    std::vector<std::string> v = {"availability", "model", "firmware", "beep"};
    for (int o = 0; o < SSwitchState::OUTPUTS; ++o)
        for (const char* w : {"route", "arc", "enable", "display"}) v.push_back(OutputTopic(o, w));
    for (int i = 0; i < SSwitchState::INPUTS; ++i)
        for (const char* w : {"source", "edid"}) v.push_back(InputTopic(i, w));
    return v;
}

// The wildcards are relative to the switch topic; "output/+/+/set" also receives unknown commands,
// which ParseMqttCommand rejects.
std::vector<std::string> CommandSubscriptions() {
    return {"output/+/+/set", "input/+/edid/set", "beep/set", "reset/set", "preset/set"};
}

// Switch commands describe themselves; a preset name is shown escaped by Printable.
std::string SMqttCommand::Describe() const {
    switch (kind) {
        case Kind::Reset:
            return "reset";
        case Kind::Preset:
            return "preset " + Printable(preset);
        case Kind::Switch:
            break;
    }
    return command.Describe();
}

// Bytes below space, bytes from DEL up, the quote and the backslash are written as \xHH, so the
// result stays one quoted line: a"b followed by a line feed shows as "a\x22b\x0A". Beyond maxLen
// the text is cut, and the full byte count follows.
std::string Printable(const std::string& payload, std::size_t maxLen) {
    static const char* const HEX = "0123456789ABCDEF";
    std::string out = "\"";
    for (std::size_t i = 0; i < payload.size() && i < maxLen; ++i) {
        const unsigned char c = static_cast<unsigned char>(payload[i]);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    if (payload.size() > maxLen) out += "... (" + std::to_string(payload.size()) + " bytes)";
    return out;
}

// sub is the topic below the switch topic. For example, "output/b/route/set" with payload "IN3"
// gives SSwitchCommand::Route(3, 2), affecting "output/b/route". The payload size is checked
// before anything else, and shown is computed once for the error messages.
std::optional<SMqttCommand> ParseMqttCommand(const std::string& sub, const std::string& payload,
                                             std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<SMqttCommand> {
        *error = why;
        return std::nullopt;
    };
    if (payload.size() > MQTT_MAX_COMMAND_PAYLOAD)
        return fail("payload of " + std::to_string(payload.size()) + " bytes is too long");
    const std::vector<std::string> level = Split(sub, '/');
    if (level.empty() || level.back() != "set") return fail("not a command topic");
    SMqttCommand m;
    const std::string shown = Printable(payload);
    if (level.size() == 4 && level[0] == "output") {
        const auto out = ParseOutputLetter(level[1]);
        if (!out) return fail("no output " + Printable(level[1], 32) + " (a or b)");
        const int o = *out - 1;
        if (level[2] == "route") {
            const auto in = ParseInput(payload);
            if (!in) return fail("route: " + shown + " is not IN1..IN4");
            m.command = SSwitchCommand::Route(*in, *out);
            m.affects = {OutputTopic(o, "route")};
        } else if (level[2] == "arc" || level[2] == "enable") {
            const auto on = ParseOnOff(payload);
            if (!on) return fail(level[2] + ": " + shown + " is not ON or OFF");
            const bool arc = level[2] == "arc";
            m.command =
                arc ? SSwitchCommand::Arc(*out, *on) : SSwitchCommand::OutputEnable(*out, *on);
            m.affects = {OutputTopic(o, arc ? "arc" : "enable")};
        } else {
            return fail("no command " + Printable(level[2], 32) + " for an output");
        }
    } else if (level.size() == 4 && level[0] == "input" && level[2] == "edid") {
        int input = 0;
        // Input 0 stands for all inputs: the command carries 0, and affects lists every input's
        // edid topic.
        if (level[1] == "all") {
            input = 0;
        } else if (level[1].size() == 1 && level[1][0] >= '1' && level[1][0] <= '4') {
            input = level[1][0] - '0';
        } else {
            return fail("no input " + Printable(level[1], 32) + " (1..4 or all)");
        }
        const std::string want = Trim(payload);
        std::optional<int> position;
        // The trimmed payload must equal a fixed EDID's text exactly; since the loop has no break,
        // the last match wins if texts repeat.
        for (int p = 0; p < FIXED_EDID_COUNT; ++p)
            if (FixedEdidAt(p)->text == want) position = p;
        if (!position) return fail("edid: " + shown + " is not one of the sixteen fixed EDIDs");
        m.command = SSwitchCommand::FixedEdid(input, *position);
        for (int i = 0; i < SSwitchState::INPUTS; ++i)
            if (input == 0 || input == i + 1) m.affects.push_back(InputTopic(i, "edid"));
    } else if (level.size() == 2 && level[0] == "beep") {
        const auto on = ParseOnOff(payload);
        if (!on) return fail("beep: " + shown + " is not ON or OFF");
        m.command = SSwitchCommand::Beep(*on);
        m.affects = {"beep"};
    } else if (level.size() == 2 && level[0] == "reset") {
        // Unlike ON and OFF, the press payload is compared case-sensitively, after trimming.
        if (Trim(payload) != MQTT_PRESS) return fail("reset: " + shown + " is not PRESS");
        m.kind = SMqttCommand::Kind::Reset;
        m.affects = AllStateTopics();
    } else if (level.size() == 2 && level[0] == "preset") {
        const std::string name = Trim(payload);
        if (name.empty()) return fail("preset: no name");
        // Control bytes are refused, but bytes from 0x80 up pass, so UTF-8 names are kept.
        for (unsigned char c : name)
            if (c < 0x20 || c == 0x7F) return fail("preset: " + shown + " has control characters");
        m.kind = SMqttCommand::Kind::Preset;
        m.preset = name;
        m.affects = AllStateTopics();
    } else {
        return fail("not a command topic");
    }
    // Only switch commands go through SSwitchCommand::Validate, whose empty result means valid;
    // reset and preset leave command at its default.
    if (m.kind == SMqttCommand::Kind::Switch) {
        if (const std::string why = m.command.Validate(); !why.empty()) return fail(why);
    }
    return m;
}

// --- Discovery ---------------------------------------------------------------------------------

std::string DiscoveryNodeId(const SMqttConfig& c) { return MqttSwitchId(c.baseTopic); }

// With prefix "homeassistant" and base topic "hdmi-matrix" this is
// "homeassistant/+/hdmi-matrix/+/config", which matches every entity of every switch under this
// base topic.
std::string DiscoverySubscription(const SMqttConfig& c) {
    return c.discoveryPrefix + "/+/" + DiscoveryNodeId(c) + "/+/config";
}

// Produces one config record per entity, all sharing one device keyed by node and switch id. A
// missing device type falls back to a fixed model text, and sw_version appears only when the
// firmware version is known.
std::vector<SDiscoveryMessage> DiscoveryMessages(const SMqttConfig& c,
                                                 const std::string& switchName,
                                                 const std::string& id, const SSwitchState& s) {
    const std::string node = DiscoveryNodeId(c);
    const std::string top = SwitchTopic(c, id);

    QJsonObject device;
    device["identifiers"] = QJsonArray{QString::fromStdString(node + "_" + id)};
    device["name"] = QString::fromStdString(switchName);
    const std::string type = s.DeviceTypeText();
    device["model"] =
        QString::fromStdString("4x2 " + (type.empty() ? std::string("HDMIマトリックス") : type));
    if (const std::string v = s.VersionText(); !v.empty())
        device["sw_version"] = QString::fromStdString(v);

    // With availability_mode all, an entity counts as available only while both the gateway status
    // topic and the switch's availability topic show it available.
    const QJsonArray availability{
        QJsonObject{{"topic", QString::fromStdString(GatewayStatusTopic(c))}},
        QJsonObject{{"topic", QString::fromStdString(top + "/availability")}}};

    std::vector<SDiscoveryMessage> out;
    for (const SEntity& e : Entities()) {
        QJsonObject o;
        o["name"] = QString::fromStdString(e.name);
        o["unique_id"] = QString::fromStdString(node + "_" + id + "_" + e.object);
        o["device"] = device;
        o["availability"] = availability;
        o["availability_mode"] = "all";
        o["origin"] = QJsonObject{{"name", "hdmi-matrix-gateway"}};
        o["qos"] = 1;
        if (!e.state.empty()) o["state_topic"] = QString::fromStdString(top + "/" + e.state);
        if (!e.command.empty()) o["command_topic"] = QString::fromStdString(top + "/" + e.command);
        if (e.deviceClass) o["device_class"] = e.deviceClass;
        if (e.category) o["entity_category"] = e.category;
        if (e.icon) o["icon"] = e.icon;
        const std::string component = e.component;
        if (component == "select") {
            o["options"] = QJsonArray{"IN1", "IN2", "IN3", "IN4"};
        } else if (component == "switch" || component == "binary_sensor") {
            o["payload_on"] = "ON";
            o["payload_off"] = "OFF";
        } else if (component == "button") {
            o["payload_press"] = MQTT_PRESS;
        }
        // Example: prefix "homeassistant", node "hdmi-matrix", switch id "den" and entity arc_a
        // give "homeassistant/switch/hdmi-matrix/den_arc_a/config", with unique_id
        // "hdmi-matrix_den_arc_a".
        out.push_back({c.discoveryPrefix + "/" + component + "/" + node + "/" + id + "_" +
                           e.object + "/config",
                       QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString()});
    }
    return out;
}

// Reverses the topic built in DiscoveryMessages:
// "homeassistant/switch/hdmi-matrix/den_arc_a/config" gives "den". The entity suffix is stripped
// from the end, so ids containing underscores survive. The object must be longer than the suffix,
// so the id is never empty. Topics of other nodes or of unknown entities give nullopt.
std::optional<std::string> SwitchIdOfDiscoveryTopic(const SMqttConfig& c,
                                                    const std::string& topic) {
    const std::string head = c.discoveryPrefix + "/";
    if (topic.rfind(head, 0) != 0) return std::nullopt;
    const std::vector<std::string> level = Split(topic.substr(head.size()), '/');
    if (level.size() != 4 || level[1] != DiscoveryNodeId(c) || level[3] != "config")
        return std::nullopt;
    const std::string& object = level[2];
    for (const SEntity& e : Entities()) {
        if (e.component != level[0]) continue;
        const std::string tail = "_" + e.object;
        if (object.size() > tail.size() &&
            object.compare(object.size() - tail.size(), tail.size(), tail) == 0)
            return object.substr(0, object.size() - tail.size());
    }
    return std::nullopt;
}

}  // namespace hmc::gw

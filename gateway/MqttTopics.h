#pragma once
// What the gateway publishes and accepts over MQTT, as pure functions of the state cache and the
// settings: no broker, no event loop.
//
// Topics of one switch, under <base>/<switch id> (the id is the switch's name with every
// character but letters, digits, '-' and '_' turned into '_'):
//
//   availability            online | offline           (the switch answers)
//   model                   HDMIマトリックス ...       (device type)
//   firmware                1.16
//   beep                    ON | OFF                   command: beep/set ON|OFF
//   output/a/route          IN1..IN4                   command: output/a/route/set IN1..IN4
//   (or 1..4) output/a/arc            ON | OFF                   command: output/a/arc/set ON|OFF
//   output/a/enable         ON | OFF                   command: output/a/enable/set ON|OFF
//   output/a/display        ON | OFF                   (a display is connected)
//   input/1/source          ON | OFF                   (a source is connected)
//   input/1/edid            1080p,Stereo Audio 2.0 ... command: input/1/edid/set <entry text>
//                                                      (input/all/edid/set for all four)
//   reset/set               PRESS                      routing, ARC and EDID back to defaults
//   preset/set              <preset name>              recall a saved preset
//   result                  {"command":..,"result":..} the outcome of each command (not retained)
//
// and <base>/gateway/status (online | offline, the last will) for the gateway itself. States are
// retained; a value the gateway has not read yet is not published.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gateway/MqttConfig.h"
#include "gateway/SwitchCommand.h"
#include "gateway/SwitchState.h"

namespace hmc::gw {

inline constexpr const char* MQTT_ONLINE = "online";
inline constexpr const char* MQTT_OFFLINE = "offline";
inline constexpr const char* MQTT_PRESS = "PRESS";
// Command payloads longer than this are refused unread.
inline constexpr std::size_t MQTT_MAX_COMMAND_PAYLOAD = 256;

// "hall", "switch_2"; never empty.
std::string MqttSwitchId(const std::string& switchName);
// <base>/gateway/status
std::string GatewayStatusTopic(const SMqttConfig& config);
// <base>/<id>
std::string SwitchTopic(const SMqttConfig& config, const std::string& switchId);

// The retained state of a switch: topic below the switch's topic -> payload. Values not known
// are absent.
std::map<std::string, std::string> StatePayloads(const SSwitchState& state);
// Every state topic a switch may have (below its topic), for clearing a removed switch.
std::vector<std::string> AllStateTopics();

// A command message, parsed.
struct SMqttCommand {
    enum class Kind { Switch, Reset, Preset };
    Kind kind = Kind::Switch;
    SSwitchCommand command;  // Kind::Switch
    std::string preset;      // Kind::Preset
    // The state topics (below the switch's topic) the command may change; they are published
    // again when it ends, changed or not, so the sender sees its answer.
    std::vector<std::string> affects;
    // For logs and the result message: "route 3->B", "reset", "preset 'evening'".
    std::string Describe() const;
};

// Parses a message on a topic below the switch's topic ("output/b/route/set"). nullopt with a
// reason when the topic is no command or the payload is not one of its values; the reason
// quotes the payload only as Printable() makes it.
std::optional<SMqttCommand> ParseMqttCommand(const std::string& subTopic,
                                             const std::string& payload, std::string* error);
// The command topics a switch subscribes to, below its topic (with MQTT wildcards).
std::vector<std::string> CommandSubscriptions();

// A payload for a log line: at most maxLen bytes, control characters and non-ASCII bytes as
// \xNN, in double quotes.
std::string Printable(const std::string& payload, std::size_t maxLen = 64);

// --- Home Assistant discovery ----------------------------------------------------------------

struct SDiscoveryMessage {
    std::string topic;    // <prefix>/<component>/<node id>/<switch id>_<object>/config
    std::string payload;  // JSON
};

// The node id level of the discovery topics: the base topic as a name ("hdmi-matrix").
std::string DiscoveryNodeId(const SMqttConfig& config);
// Every entity of one switch: selects for the outputs, switches for ARC, enable and beep,
// binary sensors for sources and displays, sensors for the inputs' EDID, a button for reset.
// The device carries the name, model and firmware version known so far. switchId is the
// switch's topic level (MqttSwitchId of its name, made unique among the gateway's switches).
std::vector<SDiscoveryMessage> DiscoveryMessages(const SMqttConfig& config,
                                                 const std::string& switchName,
                                                 const std::string& switchId,
                                                 const SSwitchState& state);
// The subscription that returns the retained discovery messages of this gateway:
// <prefix>/+/<node id>/+/config.
std::string DiscoverySubscription(const SMqttConfig& config);
// The switch id a discovery topic of this gateway belongs to (its object id without the
// entity's suffix); nullopt when the topic is none of ours.
std::optional<std::string> SwitchIdOfDiscoveryTopic(const SMqttConfig& config,
                                                    const std::string& topic);

}  // namespace hmc::gw

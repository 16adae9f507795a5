#pragma once
// What the gateway knows about one switch: the state cache that the TCP clients' traffic, the
// status poll and the command API keep up to date, and that every front end (TCP, HTTP, MQTT)
// reads.
//
// Every field is optional: a value the gateway has not read from the switch yet is empty, never
// a guess. The cache is updated from exchanges that passed (a command and the reply that answers
// it), whoever sent the command, so a route set by a desktop controller through the gateway
// shows at once; changes made on the switch's front panel show after the next poll.
//
// Listeners are told what changed as a set of StateChange bits, after the change is in the
// record. Listeners run on the gateway's event loop thread, like everything else.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/SCmdFrame.h"

namespace hmc::gw {

// Bits of what changed in a switch's record.
enum StateChange : std::uint32_t {
    CHANGE_NONE = 0,
    CHANGE_ONLINE = 1u << 0,    // online / offline
    CHANGE_INPUTS = 1u << 1,    // a source connected or disconnected
    CHANGE_OUTPUTS = 1u << 2,   // a display connected or disconnected
    CHANGE_ROUTING = 1u << 3,   // the input routed to an output
    CHANGE_ARC = 1u << 4,       // ARC of an output
    CHANGE_ENABLE = 1u << 5,    // an output switched on or off
    CHANGE_BEEP = 1u << 6,      // the key beep
    CHANGE_EDID = 1u << 7,      // the EDID an input presents
    CHANGE_IDENTITY = 1u << 8,  // device type, port counts, firmware version
    CHANGE_BUSY = 1u << 9,      // an EDID upload or firmware upgrade holds the line, or ends
};
using StateChanges = std::uint32_t;

// Names of the bits, for logs and events: "online", "inputs", ...; several joined by ','.
std::string StateChangeNames(StateChanges changes);

struct SSwitchState {
    static constexpr int INPUTS = 4;
    static constexpr int OUTPUTS = 2;

    // The switch answers. False while its line is closed (port unplugged, network switch
    // unreachable) or after the poll got no answer; true again with the first answer.
    bool online = false;
    // The line is held by one client for an EDID upload or a firmware upgrade.
    bool busy = false;

    // A source on input i (index 0..3 = HDMI IN1..IN4).
    std::array<std::optional<bool>, INPUTS> sourceConnected{};
    // A display on output o (index 0 = A, 1 = B).
    std::array<std::optional<bool>, OUTPUTS> displayConnected{};
    // The input (1..4) routed to output o.
    std::array<std::optional<int>, OUTPUTS> route{};
    std::array<std::optional<bool>, OUTPUTS> arcOn{};
    std::array<std::optional<bool>, OUTPUTS> outputEnabled{};
    std::optional<bool> beepOn;
    // The EDID input i presents, as the switch reports it (P2 of reply 01 0C; see
    // protocol/FixedEdid.h for its texts). After an EDID file upload the input's value is
    // unknown until the next poll reads it.
    std::array<std::optional<std::uint8_t>, INPUTS> edidReported{};

    // Identification (replies 01 01, 01 02, 01 03 with marker CC).
    std::optional<std::uint8_t> deviceType;   // 01 HDMI, 02 HDBT, other HDMI+HDBT
    std::optional<std::uint8_t> inputPorts;   // P0 of reply 01 02
    std::optional<std::uint8_t> outputPorts;  // P2 of reply 01 02
    std::optional<std::uint8_t> versionMajor;
    std::optional<std::uint8_t> versionMinor;

    bool operator==(const SSwitchState&) const = default;

    // "1.16" once both parts are known, else "".
    std::string VersionText() const;
    // "HDMIマトリックス" and the like, as the controller's firmware page names the device type.
    std::string DeviceTypeText() const;
    // The text of the EDID input (1..4) presents ("1080p,Stereo Audio 2.0", "COPY TX A", ...),
    // or "" when unknown.
    std::string EdidText(int input) const;
};

// Updates the record from one exchange that passed: `command` as sent and the `reply` that
// answers it. Returns what changed. Settings count only when acknowledged (P0 = 00). Pure: no
// clock, no I/O.
StateChanges ApplyExchange(const SCmdFrame& command, const SCmdFrame& reply, SSwitchState& state);

// Forgets everything read from the switch (it went offline or its firmware changed); keeps
// `online` and `busy`. Returns what changed.
StateChanges ForgetReadings(SSwitchState& state);

// Holds one switch's record and tells listeners about every change.
class CSwitchStateCache {
public:
    using Listener = std::function<void(const SSwitchState& state, StateChanges changes)>;

    const SSwitchState& State() const { return m_state; }

    // Returns an id for Unsubscribe. A listener may unsubscribe itself from inside its call.
    int Subscribe(Listener listener);
    void Unsubscribe(int id);

    // Runs `edit` on the record and tells the listeners if it changed anything.
    void Update(const std::function<StateChanges(SSwitchState&)>& edit);
    void ApplyExchange(const SCmdFrame& command, const SCmdFrame& reply);
    void SetOnline(bool online);
    void SetBusy(bool busy);

private:
    void Notify(StateChanges changes);

    SSwitchState m_state;
    std::vector<std::pair<int, Listener>> m_listeners;
    int m_nextId = 1;
};

}  // namespace hmc::gw

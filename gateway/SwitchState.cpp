/*
 * Holds one switch's last known state and turns command/reply exchanges into changes to it.
 * ApplyExchange reads query replies from the reply's parameters and applies acknowledged settings
 * from the command's own bytes, returning a bit for each group of fields that actually changed.
 * CSwitchStateCache owns one state, runs every edit through Update, and calls its listeners only
 * when some bit is set. ForgetReadings clears every reading and keeps only the online and busy
 * flags.
 */
#include "gateway/SwitchState.h"

#include <algorithm>

#include "protocol/CommandCatalogue.h"
#include "protocol/FixedEdid.h"

namespace hmc::gw {

namespace {

template <typename T>
StateChanges Set(std::optional<T>& field, T value, StateChanges bit) {
    if (field == value) return CHANGE_NONE;
    field = value;
    return bit;
}

bool ValidInput(int n) { return n >= 1 && n <= SSwitchState::INPUTS; }
bool ValidOutput(int n) { return n >= 1 && n <= SSwitchState::OUTPUTS; }

// What a fixed-EDID setting makes the input report: the entry's reported value.
std::optional<std::uint8_t> ReportedForSent(std::uint8_t sent) {
    const SFixedEdid* e = FixedEdidBySentNumber(sent);
    if (!e) return std::nullopt;
    return e->reported;
}

// Input 0 updates inputs 1 through INPUTS; any other number updates that input alone. The bit is
// set if any of them changed.
StateChanges SetEdid(SSwitchState& s, int input, std::optional<std::uint8_t> value) {
    // input 0: all inputs.
    StateChanges c = CHANGE_NONE;
    for (int i = 1; i <= SSwitchState::INPUTS; ++i) {
        if (input != 0 && input != i) continue;
        auto& field = s.edidReported[static_cast<std::size_t>(i - 1)];
        if (field != value) {
            field = value;
            c |= CHANGE_EDID;
        }
    }
    return c;
}

}  // namespace

std::string StateChangeNames(StateChanges changes) {
    // Bit i of the mask is named by NAMES[i], joined with commas; bits 0 and 3 together give
    // "online,routing".
    static const char* const NAMES[] = {"online", "inputs", "outputs", "routing",  "arc",
                                        "enable", "beep",   "edid",    "identity", "busy"};
    std::string out;
    for (std::size_t i = 0; i < std::size(NAMES); ++i) {
        if (!(changes & (1u << i))) continue;
        if (!out.empty()) out += ',';
        out += NAMES[i];
    }
    return out;
}

std::string SSwitchState::VersionText() const {
    // Empty until both version bytes have been read.
    if (!versionMajor || !versionMinor) return {};
    return std::to_string(*versionMajor) + "." + std::to_string(*versionMinor);
}

std::string SSwitchState::DeviceTypeText() const {
    // Type 0x01 and 0x02 have their own names; any other value gets the third.
    if (!deviceType) return {};
    if (*deviceType == 0x01) return "HDMIマトリックス";
    if (*deviceType == 0x02) return "HDBTマトリックス";
    return "HDMI+HDBTマトリックス";
}

std::string SSwitchState::EdidText(int input) const {
    // Empty for an input outside 1..INPUTS or one not read yet.
    if (!ValidInput(input)) return {};
    const auto& v = edidReported[static_cast<std::size_t>(input - 1)];
    if (!v) return {};
    return std::string(ReportedEdidText(*v));
}

StateChanges ApplyExchange(const SCmdFrame& cmd, const SCmdFrame& r, SSwitchState& s) {
    StateChanges c = CHANGE_NONE;
    // Whether the reply acknowledges; only the setting branches below use it.
    const bool ack = r.P(0) == ACK_OK;
    if (HasCode(cmd, CMD_INPUT_STATUS)) {
        // For input status, P0 of the reply names the input and P2 whether a source is connected.
        const int in = r.P(0);
        if (ValidInput(in))
            c |= Set(s.sourceConnected[static_cast<std::size_t>(in - 1)], r.P(2) == CONNECTED,
                     CHANGE_INPUTS);
    } else if (HasCode(cmd, CMD_OUTPUT_STATUS)) {
        const int out = r.P(0);
        // An output status reply is applied only when its P6 is 0 or the auto-EDID marker; any
        // other reply leaves the display state untouched.
        if (ValidOutput(out) && (r.P(6) == 0 || r.P(6) == MARKER_AUTO_EDID))
            c |= Set(s.displayConnected[static_cast<std::size_t>(out - 1)], r.P(2) == CONNECTED,
                     CHANGE_OUTPUTS);
    } else if (HasCode(cmd, CMD_ROUTE_STATUS)) {
        const int out = r.P(0);
        if (ValidOutput(out) && ValidInput(r.P(2)))
            c |= Set(s.route[static_cast<std::size_t>(out - 1)], static_cast<int>(r.P(2)),
                     CHANGE_ROUTING);
    } else if (HasCode(cmd, CMD_ARC_STATUS)) {
        const int out = r.P(2);
        if (ValidOutput(out) && (r.P(0) == STATE_ON || r.P(0) == STATE_OFF))
            c |= Set(s.arcOn[static_cast<std::size_t>(out - 1)], r.P(0) == STATE_ON, CHANGE_ARC);
    } else if (HasCode(cmd, CMD_OUTPUT_ENABLE_STATUS)) {
        // A byte of 00 means the output is enabled; P1 is output A and P3 output B.
        c |= Set(s.outputEnabled[0], r.P(1) == 0x00, CHANGE_ENABLE);
        c |= Set(s.outputEnabled[1], r.P(3) == 0x00, CHANGE_ENABLE);
    } else if (HasCode(cmd, CMD_BEEP_STATUS)) {
        c |= Set(s.beepOn, r.P(2) == 0x00, CHANGE_BEEP);
    } else if (HasCode(cmd, CMD_EDID_STATUS)) {
        const int in = r.P(0);
        // A reported value with no text in the EDID table is ignored, so an unknown byte never
        // replaces a known reading.
        if (ValidInput(in) && !ReportedEdidText(r.P(2)).empty())
            c |= Set(s.edidReported[static_cast<std::size_t>(in - 1)], r.P(2), CHANGE_EDID);
    } else if (HasCode(cmd, CMD_DEVICE_TYPE) && cmd.P(6) == MARKER_IDENT) {
        c |= Set(s.deviceType, r.P(0), CHANGE_IDENTITY);
    } else if (HasCode(cmd, CMD_DEVICE_SIZE) && cmd.P(6) == MARKER_IDENT) {
        c |= Set(s.inputPorts, r.P(0), CHANGE_IDENTITY);
        c |= Set(s.outputPorts, r.P(2), CHANGE_IDENTITY);
    } else if (HasCode(cmd, CMD_DEVICE_VERSION) && cmd.P(6) == MARKER_IDENT) {
        c |= Set(s.versionMajor, r.P(0), CHANGE_IDENTITY);
        c |= Set(s.versionMinor, r.P(2), CHANGE_IDENTITY);
    } else if (HasCode(cmd, CMD_ROUTE_SET)) {
        // Settings take their values from the command, not the reply: route set's P0 is the input
        // and P2 the output, e.g. P0 3 and P2 2 routes input 3 to B.
        const int out = cmd.P(2);
        if (ack && ValidOutput(out) && ValidInput(cmd.P(0)))
            c |= Set(s.route[static_cast<std::size_t>(out - 1)], static_cast<int>(cmd.P(0)),
                     CHANGE_ROUTING);
    } else if (HasCode(cmd, CMD_ARC_SET)) {
        const int out = cmd.P(2);
        if (ack && ValidOutput(out) && (cmd.P(0) == STATE_ON || cmd.P(0) == STATE_OFF))
            c |= Set(s.arcOn[static_cast<std::size_t>(out - 1)], cmd.P(0) == STATE_ON, CHANGE_ARC);
    } else if (HasCode(cmd, CMD_OUTPUT_ENABLE) || HasCode(cmd, CMD_OUTPUT_DISABLE)) {
        const bool on = HasCode(cmd, CMD_OUTPUT_ENABLE);
        if (ack) {
            if (cmd.P(1) == 0x01) c |= Set(s.outputEnabled[0], on, CHANGE_ENABLE);
            if (cmd.P(3) == 0x01) c |= Set(s.outputEnabled[1], on, CHANGE_ENABLE);
        }
    } else if (HasCode(cmd, CMD_BEEP_SET)) {
        // Beep set is the one setting read from the reply: its P2 tag tells whether the beep ended
        // up on.
        if (ack) c |= Set(s.beepOn, r.P(2) == BEEP_ON_TAG, CHANGE_BEEP);
    } else if (HasCode(cmd, CMD_FIXED_EDID) || HasCode(cmd, CMD_FIXED_EDID_ALL)) {
        const bool all = HasCode(cmd, CMD_FIXED_EDID_ALL);
        const int in = all ? 0 : cmd.P(2);
        // A sent number that is missing from the list clears the affected inputs instead of
        // guessing their value.
        if (ack && (all || ValidInput(in))) c |= SetEdid(s, in, ReportedForSent(cmd.P(0)));
    } else if (HasCode(cmd, CMD_COPY_EDID) || HasCode(cmd, CMD_COPY_EDID_ALL)) {
        const bool all = HasCode(cmd, CMD_COPY_EDID_ALL);
        const int in = all ? 0 : cmd.P(2);
        const int from = cmd.P(0);
        // Copying from output A or B is recorded as the copy value for that output, on one input
        // or on all.
        if (ack && ValidOutput(from) && (all || ValidInput(in)))
            c |= SetEdid(s, in, from == OUTPUT_A ? EDID_COPY_TX_A : EDID_COPY_TX_B);
    } else if ((HasCode(cmd, CMD_UPLOAD_EDID) || HasCode(cmd, CMD_UPLOAD_EDID_ALL)) &&
               cmd.P(0) == EDID_UPLOAD_BLOCK) {
        // The block went in; which value the switch reports for it is read by the next poll.
        if (ack) c |= SetEdid(s, 0, std::nullopt);
    }
    return c;
}

// Resets every reading to empty except online and busy, and returns a bit for each group that held
// something; a state already blank returns CHANGE_NONE.
StateChanges ForgetReadings(SSwitchState& s) {
    SSwitchState blank;
    blank.online = s.online;
    blank.busy = s.busy;
    if (blank == s) return CHANGE_NONE;
    StateChanges c = CHANGE_NONE;
    if (s.sourceConnected != blank.sourceConnected) c |= CHANGE_INPUTS;
    if (s.displayConnected != blank.displayConnected) c |= CHANGE_OUTPUTS;
    if (s.route != blank.route) c |= CHANGE_ROUTING;
    if (s.arcOn != blank.arcOn) c |= CHANGE_ARC;
    if (s.outputEnabled != blank.outputEnabled) c |= CHANGE_ENABLE;
    if (s.beepOn != blank.beepOn) c |= CHANGE_BEEP;
    if (s.edidReported != blank.edidReported) c |= CHANGE_EDID;
    if (s.deviceType != blank.deviceType || s.inputPorts != blank.inputPorts ||
        s.outputPorts != blank.outputPorts || s.versionMajor != blank.versionMajor ||
        s.versionMinor != blank.versionMinor)
        c |= CHANGE_IDENTITY;
    s = blank;
    return c;
}

// Ids count up and are never reused, so a stale id removes nothing.
int CSwitchStateCache::Subscribe(Listener listener) {
    const int id = m_nextId++;
    m_listeners.emplace_back(id, std::move(listener));
    return id;
}

// The listener is only set empty here; Notify skips it and drops it from the list at the end of
// its next round.
void CSwitchStateCache::Unsubscribe(int id) {
    for (auto& [lid, l] : m_listeners)
        if (lid == id) l = nullptr;  // removed after the current round of calls
}

// Listeners hear of a change only after the whole edit is done, and never when the edit returns
// CHANGE_NONE.
void CSwitchStateCache::Update(const std::function<StateChanges(SSwitchState&)>& edit) {
    const StateChanges c = edit(m_state);
    if (c != CHANGE_NONE) Notify(c);
}

void CSwitchStateCache::ApplyExchange(const SCmdFrame& command, const SCmdFrame& reply) {
    Update([&](SSwitchState& s) { return gw::ApplyExchange(command, reply, s); });
}

void CSwitchStateCache::SetOnline(bool online) {
    Update([&](SSwitchState& s) {
        if (s.online == online) return static_cast<StateChanges>(CHANGE_NONE);
        s.online = online;
        return static_cast<StateChanges>(CHANGE_ONLINE);
    });
}

void CSwitchStateCache::SetBusy(bool busy) {
    Update([&](SSwitchState& s) {
        if (s.busy == busy) return static_cast<StateChanges>(CHANGE_NONE);
        s.busy = busy;
        return static_cast<StateChanges>(CHANGE_BUSY);
    });
}

// The count is fixed before the loop, so a listener subscribed during a call is not called this
// round.
void CSwitchStateCache::Notify(StateChanges changes) {
    // Listeners added during the calls wait for the next change; removed ones are skipped.
    const std::size_t n = m_listeners.size();
    for (std::size_t i = 0; i < n && i < m_listeners.size(); ++i) {
        // A copy, so a listener that unsubscribes itself, or subscribes another and grows the
        // vector, keeps running safely.
        auto l = m_listeners[i].second;
        if (l) l(m_state, changes);
    }
    // Removes the listeners that were unsubscribed, whether during this round or before it.
    std::erase_if(m_listeners, [](const auto& p) { return !p.second; });
}

}  // namespace hmc::gw

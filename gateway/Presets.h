#pragma once
// Presets: named arrangements of a switch (the input routed to each output, ARC and enable of
// each output, optionally the fixed EDID of each input), saved per switch and recalled in one
// call that runs their commands in order.
//
// A preset records only what it names: a field left empty is not touched by a recall.
//
// The store is one JSON file for all switches:
//
//   { "format": "hdmi-matrix-presets", "version": 1,
//     "switches": { "hall": [ { "name": "会議", "route": {"A": 3, "B": 1},
//                               "arc": {"A": false, "B": true},
//                               "enable": {"A": true, "B": true},
//                               "edid": {"1": 4, "3": 0} } ] } }
//
// "edid" maps an input (1..4) to a position in the list of sixteen fixed EDIDs (0..15). Every
// change rewrites the whole file through QSaveFile (a temporary file, flushed to the disk, then
// renamed over the old one), so a crash during a write leaves either the old file or the new
// one, never a mix. A file that cannot be read as presets is renamed aside
// ("presets.json.damaged-20261216-171500") and reported; it is never overwritten or emptied.
//
//   CPresetStore store("/var/lib/hdmi-matrix-gateway/presets.json");
//   store.Load(&error);                        // false: damaged file set aside, see error
//   store.Save("hall", preset, &error);
//   RecallPreset(service, *store.Find("hall", "会議"), onStep, onDone);
//
// Everything runs on the gateway's event loop thread.

#include <QJsonObject>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gateway/CSwitchService.h"
#include "gateway/SwitchCommand.h"
#include "gateway/SwitchState.h"

namespace hmc::gw {

inline constexpr int MAX_PRESET_NAME = 64;  // characters
inline constexpr int MAX_PRESETS_PER_SWITCH = 100;

struct SPreset {
    std::string name;
    std::array<std::optional<int>, SSwitchState::OUTPUTS> route{};  // input 1..4 per output
    std::array<std::optional<bool>, SSwitchState::OUTPUTS> arc{};
    std::array<std::optional<bool>, SSwitchState::OUTPUTS> enable{};
    std::array<std::optional<int>, SSwitchState::INPUTS> edid{};  // fixed EDID position 0..15

    bool operator==(const SPreset&) const = default;

    // Empty when the preset can be stored and recalled; otherwise why not.
    std::string Validate() const;
    bool Empty() const;
};

// Whether a name can name a preset: 1..64 characters, valid UTF-8, no control characters.
std::string ValidatePresetName(const std::string& name);

// JSON of one preset (the form above); empty fields are left out.
QJsonObject PresetToJson(const SPreset& preset);
// Reads one preset; nullopt with a message when a field is of the wrong type or out of range
// or when an unknown field is present. The result is validated.
std::optional<SPreset> PresetFromJson(const QJsonObject& json, std::string* error);

// What the switch shows now, as a preset: routing, ARC and enable of both outputs (the values
// the cache knows), and with withEdid the fixed EDID of each input that presents one (a copied
// or uploaded EDID cannot be recalled and is left out).
SPreset PresetFromState(const std::string& name, const SSwitchState& state, bool withEdid);

// The commands that recall a preset, in the order they run: fixed EDIDs, output enable,
// routing, ARC.
std::vector<SSwitchCommand> PresetCommands(const SPreset& preset);

// Runs the preset's commands in order through the switch's command API (the same queue as every
// other client). onStep after each command with its index in PresetCommands(preset); onDone
// once at the end: after the last command, or after the first one that is not confirmed.
void RecallPreset(CSwitchService& service, const SPreset& preset,
                  CSwitchService::StepCallback onStep, CSwitchService::SequenceCallback onDone);

class CPresetStore {
public:
    enum class Result { Ok, NotFound, Invalid, Full, WriteFailed };

    explicit CPresetStore(std::string path);

    const std::string& Path() const { return m_path; }

    // Reads the file. A missing file is an empty store (true). A damaged file is renamed aside
    // and the store starts empty: false, with what happened and the new name in *error. Also
    // false when the file exists but cannot be read (the store is then empty and read-only
    // until a Load succeeds, so that nothing overwrites it).
    bool Load(std::string* error);
    // The name the damaged file got at the last Load, or "".
    const std::string& SetAside() const { return m_setAside; }

    // The presets of one switch, in the order they were first saved.
    std::vector<SPreset> List(const std::string& switchName) const;
    std::optional<SPreset> Find(const std::string& switchName, const std::string& name) const;
    // Adds a preset or replaces the one with the same name, then writes the file. On any failure
    // the store keeps what it held before.
    Result Save(const std::string& switchName, const SPreset& preset, std::string* error);
    Result Delete(const std::string& switchName, const std::string& name, std::string* error);

private:
    bool Write(const std::map<std::string, std::vector<SPreset>>& all, std::string* error) const;

    std::string m_path;
    std::string m_setAside;
    bool m_writable = true;
    std::map<std::string, std::vector<SPreset>> m_presets;
};

}  // namespace hmc::gw

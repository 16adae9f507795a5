/*
 * Keeps per-switch presets in memory, converts them to and from JSON, and stores them in a single
 * file. PresetFromJson checks a JSON object field by field through ReadMap and then Validate, and
 * PresetToJson writes the reverse through WriteMap. Load feeds the file through PresetFromJson,
 * and Write feeds the whole map through PresetToJson. Save and Delete edit a copy of m_presets,
 * write that copy, and adopt it only after the write succeeds. Load sets m_writable, which Write
 * checks before it replaces the file. RecallPreset turns a preset into an ordered command list and
 * hands it to CSwitchService as one sequence.
 */
#include "gateway/Presets.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStringDecoder>
#include <algorithm>

#include "protocol/FixedEdid.h"

namespace hmc::gw {

namespace {

// Load treats a file whose "format" or "version" differs from these as damaged, and Write stamps
// both into every file it writes.
constexpr const char* FORMAT_NAME = "hdmi-matrix-presets";
constexpr int FORMAT_VERSION = 1;
// Index k of a preset array corresponds to keys[k], so output A and input "1" are both index 0;
// the commands use index + 1.
constexpr const char* OUTPUT_KEYS[] = {"A", "B"};
constexpr const char* INPUT_KEYS[] = {"1", "2", "3", "4"};

// Both conversions assume UTF-8. fromUtf8 gets the explicit size, so it does not rely on a
// terminating NUL.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

// Reads {"A": v, "B": v} or {"1": v, ...}: every key must be one of keys.
template <typename T, std::size_t N, typename Read>
bool ReadMap(const QJsonObject& parent, const char* field, const char* const (&keys)[N],
             std::array<std::optional<T>, N>& out, Read read, std::string* error) {
    // An absent field is not an error: it leaves every entry of out as it was, which is nullopt
    // for a fresh SPreset.
    if (!parent.contains(QLatin1String(field))) return true;
    const QJsonValue v = parent.value(QLatin1String(field));
    if (!v.isObject()) {
        *error = std::string("\"") + field + "\" must be an object";
        return false;
    }
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        // index stays N when no key matches, so "route": {"C": 1} gives the unknown key error.
        std::size_t index = N;
        for (std::size_t k = 0; k < N; ++k)
            if (it.key() == QLatin1String(keys[k])) index = k;
        if (index == N) {
            *error = std::string("\"") + field + "\": unknown key \"" + S(it.key()) + "\"";
            return false;
        }
        // Null is accepted and leaves the entry as it was, the same as omitting the key.
        if (it.value().isNull()) continue;  // null: not part of the preset
        std::optional<T> value = read(it.value());
        if (!value) {
            *error = std::string("\"") + field + "\".\"" + keys[index] + "\": bad value";
            return false;
        }
        out[index] = value;
    }
    return true;
}

std::optional<int> ReadInt(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // Only whole numbers pass. 3.0 yields 3, while 2.5 casts to 2, differs from 2.5 and is
    // refused. Range checks come later, in SPreset::Validate.
    if (d != static_cast<double>(static_cast<int>(d))) return std::nullopt;
    return static_cast<int>(d);
}

std::optional<bool> ReadBool(const QJsonValue& v) {
    if (!v.isBool()) return std::nullopt;
    return v.toBool();
}

template <typename T, std::size_t N>
void WriteMap(QJsonObject& parent, const char* field, const char* const (&keys)[N],
              const std::array<std::optional<T>, N>& values) {
    QJsonObject o;
    for (std::size_t k = 0; k < N; ++k)
        if (values[k]) o.insert(QLatin1String(keys[k]), *values[k]);
    // A field whose entries are all empty is left out entirely. ReadMap reads that back as all
    // nullopt, so the round trip gives the same preset.
    if (!o.isEmpty()) parent.insert(QLatin1String(field), o);
}

// Makes a rename durable: fsync of the folder that holds the file.
void SyncFolder(const std::string& path) {
    const QString dir = QFileInfo(Q(path)).absolutePath();
    const int fd = ::open(dir.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure to open the folder is ignored: the rename has already happened, and only its
    // durability is not forced.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string ValidatePresetName(const std::string& name) {
    if (name.empty()) return "a preset needs a name";
    // A stateful decoder lets hasError report malformed UTF-8. The QString it yields is then used
    // for counting and trimming.
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString text = decode(QByteArrayView(name.data(), qsizetype(name.size())));
    if (decode.hasError()) return "the preset name is not valid UTF-8";
    const auto points = text.toUcs4();
    // The limit counts code points, not bytes. A 64-character Japanese name is 192 UTF-8 bytes and
    // passes, while 65 characters fail.
    if (points.size() > MAX_PRESET_NAME)
        return "the preset name is longer than " + std::to_string(MAX_PRESET_NAME) + " characters";
    // Refuses C0 controls, DEL, the C1 range, and the Unicode line and paragraph separators; a
    // space (0x20) is allowed.
    for (char32_t c : points)
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029)
            return "the preset name contains a control character";
    // This check runs last, so a name of only spaces passes the control check and is refused here
    // with the same message as an empty name.
    if (text.trimmed().isEmpty()) return "a preset needs a name";
    return {};
}

std::string SPreset::Validate() const {
    // The checks run in a fixed order and the first problem wins: name, then routes, then EDID
    // positions, then emptiness.
    if (std::string e = ValidatePresetName(name); !e.empty()) return e;
    for (std::size_t o = 0; o < route.size(); ++o)
        if (route[o] && (*route[o] < 1 || *route[o] > SSwitchState::INPUTS))
            return std::string("route of output ") + OUTPUT_KEYS[o] + ": input " +
                   std::to_string(*route[o]) + " out of range 1..4";
    for (std::size_t i = 0; i < edid.size(); ++i)
        if (edid[i] && !FixedEdidAt(*edid[i]))
            return std::string("EDID of input ") + INPUT_KEYS[i] + ": fixed EDID " +
                   std::to_string(*edid[i]) + " out of range 0..15";
    // A preset with a valid name but no field set would recall nothing, so it cannot be stored.
    if (Empty()) return "the preset sets nothing";
    return {};
}

bool SPreset::Empty() const {
    auto none = [](const auto& a) {
        return std::none_of(a.begin(), a.end(), [](const auto& v) { return v.has_value(); });
    };
    return none(route) && none(arc) && none(enable) && none(edid);
}

QJsonObject PresetToJson(const SPreset& p) {
    QJsonObject o;
    o.insert(QStringLiteral("name"), Q(p.name));
    WriteMap(o, "route", OUTPUT_KEYS, p.route);
    WriteMap(o, "arc", OUTPUT_KEYS, p.arc);
    WriteMap(o, "enable", OUTPUT_KEYS, p.enable);
    WriteMap(o, "edid", INPUT_KEYS, p.edid);
    return o;
}

std::optional<SPreset> PresetFromJson(const QJsonObject& json, std::string* error) {
    std::string local;
    if (!error) error = &local;
    // Any key outside this list fails the whole preset before anything is read, so a misspelled
    // "edids" is reported rather than ignored.
    static const QStringList KNOWN = {"name", "route", "arc", "enable", "edid"};
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (!KNOWN.contains(it.key())) {
            *error = "unknown field \"" + S(it.key()) + "\"";
            return std::nullopt;
        }
    }
    SPreset p;
    const QJsonValue name = json.value(QStringLiteral("name"));
    if (!name.isString()) {
        *error = "\"name\" must be a text";
        return std::nullopt;
    }
    p.name = S(name.toString());
    // The || chain stops at the first failing map, leaving that map's message in *error.
    if (!ReadMap(json, "route", OUTPUT_KEYS, p.route, ReadInt, error) ||
        !ReadMap(json, "arc", OUTPUT_KEYS, p.arc, ReadBool, error) ||
        !ReadMap(json, "enable", OUTPUT_KEYS, p.enable, ReadBool, error) ||
        !ReadMap(json, "edid", INPUT_KEYS, p.edid, ReadInt, error))
        return std::nullopt;
    // Validation runs here as well, so every SPreset returned from JSON already satisfies
    // Validate.
    if (std::string e = p.Validate(); !e.empty()) {
        *error = e;
        return std::nullopt;
    }
    return p;
}

SPreset PresetFromState(const std::string& name, const SSwitchState& state, bool withEdid) {
    SPreset p;
    p.name = name;
    p.route = state.route;
    p.arc = state.arcOn;
    p.enable = state.outputEnabled;
    // Only inputs with a report get an entry. The others stay nullopt, and a recall leaves their
    // EDID alone.
    if (withEdid) {
        for (std::size_t i = 0; i < p.edid.size(); ++i)
            if (state.edidReported[i])
                p.edid[i] = FixedEdidPositionFromReport(*state.edidReported[i]);
    }
    return p;
}

std::vector<SSwitchCommand> PresetCommands(const SPreset& p) {
    // EDIDs first: a source re-reads the EDID when its input changes, so the routing that
    // follows shows it the new one. Outputs are enabled before they are routed.
    std::vector<SSwitchCommand> out;
    // A preset with edid {"1": 4}, enable A on and route A to 3 yields FixedEdid(1, 4),
    // OutputEnable(1, true), Route(3, 1), in that order. Route takes the input first and the
    // output second, unlike the other commands.
    for (std::size_t i = 0; i < p.edid.size(); ++i)
        if (p.edid[i]) out.push_back(SSwitchCommand::FixedEdid(int(i) + 1, *p.edid[i]));
    for (std::size_t o = 0; o < p.enable.size(); ++o)
        if (p.enable[o]) out.push_back(SSwitchCommand::OutputEnable(int(o) + 1, *p.enable[o]));
    for (std::size_t o = 0; o < p.route.size(); ++o)
        if (p.route[o]) out.push_back(SSwitchCommand::Route(*p.route[o], int(o) + 1));
    for (std::size_t o = 0; o < p.arc.size(); ++o)
        if (p.arc[o]) out.push_back(SSwitchCommand::Arc(int(o) + 1, *p.arc[o]));
    return out;
}

void RecallPreset(CSwitchService& service, const SPreset& preset,
                  CSwitchService::StepCallback onStep, CSwitchService::SequenceCallback onDone) {
    // The whole list goes in one SubmitSequence call, so the step indices the callbacks receive
    // match positions in PresetCommands(preset).
    service.SubmitSequence(PresetCommands(preset), std::move(onStep), std::move(onDone));
}

// --- The store ---------------------------------------------------------------------------------

CPresetStore::CPresetStore(std::string path) : m_path(std::move(path)) {}

bool CPresetStore::Load(std::string* error) {
    std::string local;
    if (!error) error = &local;
    // Everything is reset first, so a failed Load never keeps presets or a set-aside name from an
    // earlier Load.
    m_presets.clear();
    m_setAside.clear();
    m_writable = true;

    QFile file(Q(m_path));
    if (!file.exists()) return true;
    if (!file.open(QIODevice::ReadOnly)) {
        // Here the file exists but cannot be opened, so it is not renamed aside. Marking the store
        // read-only keeps Write from replacing content that was never seen.
        m_writable = false;
        *error = "presets: cannot read " + m_path + ": " + S(file.errorString()) +
                 " (presets will not be saved until it can be read)";
        return false;
    }
    const QByteArray data = file.readAll();
    file.close();

    std::string why;
    std::map<std::string, std::vector<SPreset>> loaded;
    // Each check below fills why instead of returning, so every kind of damage reaches the same
    // set-aside path.
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        why = "not JSON (" + S(parseError.errorString()) + " at byte " +
              std::to_string(parseError.offset) + ")";
    } else if (!doc.isObject() ||
               doc.object().value(QStringLiteral("format")).toString() != FORMAT_NAME) {
        why = "not a presets file";
    } else if (doc.object().value(QStringLiteral("version")).toInt() != FORMAT_VERSION) {
        // A missing or non-numeric "version" reads as 0, which gives "presets file version 0 is
        // not known".
        why = "presets file version " +
              std::to_string(doc.object().value(QStringLiteral("version")).toInt()) +
              " is not known";
    } else {
        const QJsonValue switches = doc.object().value(QStringLiteral("switches"));
        if (!switches.isObject()) why = "\"switches\" is not an object";
        const QJsonObject all = switches.toObject();
        // The loop stops at the first error, whether it was set above for a non-object "switches"
        // or inside the loop. In that case loaded is discarded.
        for (auto it = all.begin(); why.empty() && it != all.end(); ++it) {
            if (!it.value().isArray()) {
                why = "presets of switch \"" + S(it.key()) + "\" are not a list";
                break;
            }
            // A switch key with an empty list still gets an entry here.
            auto& list = loaded[S(it.key())];
            for (const QJsonValue& v : it.value().toArray()) {
                std::string e;
                auto p = v.isObject() ? PresetFromJson(v.toObject(), &e) : std::nullopt;
                if (!p) {
                    why = "a preset of switch \"" + S(it.key()) +
                          "\": " + (e.empty() ? "not an object" : e);
                    break;
                }
                // A second preset with the same name replaces the first in its original position,
                // as Save does, so no loaded list holds two presets with one name.
                auto same = std::find_if(list.begin(), list.end(),
                                         [&](const SPreset& q) { return q.name == p->name; });
                if (same != list.end())
                    *same = *p;
                else
                    list.push_back(*p);
            }
        }
    }
    if (why.empty()) {
        m_presets = std::move(loaded);
        return true;
    }

    // Damaged: keep it aside under a new name, start empty, and say so.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = Q(m_path) + QStringLiteral(".damaged-") + stamp;
    // Adds -1, -2 and so on while a file with that name exists, so an earlier set-aside copy is
    // never replaced.
    for (int n = 1; QFile::exists(aside); ++n)
        aside = Q(m_path) + QStringLiteral(".damaged-") + stamp + QStringLiteral("-") +
                QString::number(n);
    // If the rename fails, the damaged file stays in place and the store turns read-only, so a
    // later Save cannot overwrite it.
    if (!QFile::rename(Q(m_path), aside)) {
        m_writable = false;
        *error = "presets: " + m_path + " is damaged (" + why +
                 ") and could not be set aside; presets will not be saved until it is repaired "
                 "or removed";
        return false;
    }
    // m_writable stays true here: the path is now free, and the next Save creates a fresh file.
    SyncFolder(m_path);
    m_setAside = S(aside);
    *error = "presets: " + m_path + " is damaged (" + why + "); kept as " + m_setAside +
             ", starting with no presets";
    return false;
}

std::vector<SPreset> CPresetStore::List(const std::string& switchName) const {
    auto it = m_presets.find(switchName);
    if (it == m_presets.end()) return {};
    return it->second;
}

std::optional<SPreset> CPresetStore::Find(const std::string& switchName,
                                          const std::string& name) const {
    auto it = m_presets.find(switchName);
    if (it == m_presets.end()) return std::nullopt;
    for (const auto& p : it->second)
        if (p.name == name) return p;
    return std::nullopt;
}

CPresetStore::Result CPresetStore::Save(const std::string& switchName, const SPreset& preset,
                                        std::string* error) {
    std::string local;
    if (!error) error = &local;
    if (std::string e = preset.Validate(); !e.empty()) {
        *error = e;
        return Result::Invalid;
    }
    // Working on a copy keeps m_presets unchanged when the limit is hit or the write fails.
    auto next = m_presets;
    auto& list = next[switchName];
    auto same = std::find_if(list.begin(), list.end(),
                             [&](const SPreset& q) { return q.name == preset.name; });
    if (same != list.end()) {
        *same = preset;
    } else {
        // The limit applies only when adding a new name; replacing a preset in a full list is
        // allowed.
        if (list.size() >= MAX_PRESETS_PER_SWITCH) {
            *error = "switch \"" + switchName + "\" already has " +
                     std::to_string(MAX_PRESETS_PER_SWITCH) + " presets";
            return Result::Full;
        }
        list.push_back(preset);
    }
    // The copy is adopted only after the file has been written, so memory never holds presets the
    // file lacks.
    if (!Write(next, error)) return Result::WriteFailed;
    m_presets = std::move(next);
    return Result::Ok;
}

CPresetStore::Result CPresetStore::Delete(const std::string& switchName, const std::string& name,
                                          std::string* error) {
    std::string local;
    if (!error) error = &local;
    auto next = m_presets;
    auto it = next.find(switchName);
    // erase_if returns how many presets were removed. Zero means NotFound, the same as an unknown
    // switch.
    if (it == next.end() ||
        std::erase_if(it->second, [&](const SPreset& p) { return p.name == name; }) == 0) {
        *error = "no preset \"" + name + "\" on switch \"" + switchName + "\"";
        return Result::NotFound;
    }
    // A switch left with no presets is dropped from the map, so Write leaves its key out of the
    // file.
    if (it->second.empty()) next.erase(it);
    if (!Write(next, error)) return Result::WriteFailed;
    m_presets = std::move(next);
    return Result::Ok;
}

bool CPresetStore::Write(const std::map<std::string, std::vector<SPreset>>& all,
                         std::string* error) const {
    // Load clears this when the file could not be read or set aside. A Save or Delete that reaches
    // the write then returns WriteFailed and keeps memory unchanged.
    if (!m_writable) {
        *error = "presets: " + m_path + " could not be read at start; not overwriting it";
        return false;
    }
    QJsonObject switches;
    for (const auto& [name, list] : all) {
        QJsonArray a;
        for (const auto& p : list) a.append(PresetToJson(p));
        switches.insert(Q(name), a);
    }
    QJsonObject root;
    root.insert(QStringLiteral("format"), QLatin1String(FORMAT_NAME));
    root.insert(QStringLiteral("version"), FORMAT_VERSION);
    root.insert(QStringLiteral("switches"), switches);

    QSaveFile file(Q(m_path));
    if (!file.open(QIODevice::WriteOnly)) {
        *error = "presets: cannot write " + m_path + ": " + S(file.errorString());
        return false;
    }
    // Requests owner read/write and group read for the file being written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    const QByteArray data = QJsonDocument(root).toJson(QJsonDocument::Indented);
    if (file.write(data) != data.size()) {
        *error = "presets: cannot write " + m_path + ": " + S(file.errorString());
        // Abandoning the temporary file leaves the existing presets file as it was.
        file.cancelWriting();
        return false;
    }
    // commit() flushes the temporary file to the disk before it renames it over the old one.
    if (!file.commit()) {
        *error = "presets: cannot write " + m_path + ": " + S(file.errorString());
        return false;
    }
    SyncFolder(m_path);
    return true;
}

}  // namespace hmc::gw

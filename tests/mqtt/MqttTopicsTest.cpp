// Topics, payloads and discovery messages of the MQTT front end, without a broker.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <set>

#include "gateway/MqttTopics.h"

namespace hmc::gw {
namespace {

// Checks the MQTT front end's mapping functions with no broker. ParseMqttCommand turns a topic
// below the switch plus a payload into a frame, a reset or a preset. StatePayloads turns a switch
// state into topic/payload pairs. DiscoveryMessages and SwitchIdOfDiscoveryTopic produce and
// recognise discovery configs. Command tests are table driven through parameterised suites, one
// row per accepted or refused message, with Hex rendering a built frame as text for comparison.
// The discovery tests tie the parts together: each topic a discovery message names must appear in
// AllStateTopics or be accepted by ParseMqttCommand.
std::string Hex(const SCmdFrame& f) {
    static const char* H = "0123456789ABCDEF";
    std::string s;
    // Only bytes 2 to 11 are rendered, ten upper-case hex pairs joined by single spaces, so the
    // rows compare exactly those bytes.
    for (std::size_t i = 2; i < 12; ++i) {
        if (!s.empty()) s += ' ';
        // High nibble first, then low: a byte 0xF0 becomes "F0".
        s += H[f.bytes[i] >> 4];
        s += H[f.bytes[i] & 15];
    }
    return s;
}

// --- Commands that reach the switch: the frame that goes out ---------------------------------

struct SGoodCommand {
    const char* topic;
    std::string payload;
    const char* frame;  // code bytes and P0..P7 of the frame sent
    // The state topics, relative to the switch, that the command is expected to change; a command
    // for all inputs lists each input's edid topic.
    std::vector<std::string> affects;
};

class GoodCommand : public ::testing::TestWithParam<SGoodCommand> {};

TEST_P(GoodCommand, BuildsTheFrameOfTheCatalogue) {
    const auto& c = GetParam();
    std::string why;
    const auto m = ParseMqttCommand(c.topic, c.payload, &why);
    ASSERT_TRUE(m) << c.topic << " " << c.payload << ": " << why;
    ASSERT_EQ(m->kind, SMqttCommand::Kind::Switch);
    EXPECT_EQ(Hex(m->command.Frame()), c.frame) << c.topic << " " << c.payload;
    EXPECT_EQ(m->affects, c.affects);
}

// The route rows show the accepted spellings: "IN3", a bare number such as "2", and " in4\n" in
// lower case with surrounding whitespace; the on/off rows accept either case.
INSTANTIATE_TEST_SUITE_P(
    Table, GoodCommand,
    ::testing::Values(
        SGoodCommand{
            "output/b/route/set", "IN3", "02 03 03 00 02 00 00 00 00 00", {"output/b/route"}},
        SGoodCommand{
            "output/a/route/set", "2", "02 03 02 00 01 00 00 00 00 00", {"output/a/route"}},
        SGoodCommand{
            "output/a/route/set", " in4\n", "02 03 04 00 01 00 00 00 00 00", {"output/a/route"}},
        SGoodCommand{"output/a/arc/set", "ON", "10 01 0F 00 01 00 00 00 0F 00", {"output/a/arc"}},
        SGoodCommand{"output/b/arc/set", "off", "10 01 F0 00 02 00 00 00 F0 00", {"output/b/arc"}},
        SGoodCommand{
            "output/b/enable/set", "OFF", "36 F0 00 00 00 01 00 00 00 00", {"output/b/enable"}},
        SGoodCommand{
            "output/a/enable/set", "ON", "36 0F 00 01 00 00 00 00 00 00", {"output/a/enable"}},
        SGoodCommand{"beep/set", "ON", "06 01 0F 00 DD 00 00 00 00 00", {"beep"}},
        SGoodCommand{"beep/set", "OFF", "06 01 F0 00 00 00 00 00 00 00", {"beep"}},
        SGoodCommand{"input/3/edid/set",
                     "3D,HD Audio 7.1",
                     "03 02 09 F0 03 00 00 00 00 00",
                     {"input/3/edid"}},
        SGoodCommand{"input/all/edid/set",
                     "EDID_AUTO",
                     "03 01 12 F0 00 00 00 00 00 00",
                     {"input/1/edid", "input/2/edid", "input/3/edid", "input/4/edid"}}));

TEST(MqttCommand, ResetAndPresetAreSequences) {
    std::string why;
    auto r = ParseMqttCommand("reset/set", "PRESS", &why);
    ASSERT_TRUE(r) << why;
    EXPECT_EQ(r->kind, SMqttCommand::Kind::Reset);
    // A reset builds no single frame and may change any state, so its affects list is the full
    // list of state topics.
    EXPECT_EQ(r->affects, AllStateTopics());
    auto p = ParseMqttCommand("preset/set", "夜 evening", &why);
    ASSERT_TRUE(p) << why;
    EXPECT_EQ(p->kind, SMqttCommand::Kind::Preset);
    // The preset name keeps its non-ASCII bytes and inner space exactly as given.
    EXPECT_EQ(p->preset, "夜 evening");
}

// --- Malformed messages: refused before anything is built ------------------------------------

struct SBadCommand {
    const char* topic;
    std::string payload;
    // A substring the refusal reason must contain.
    const char* reason;  // a part of the message
};

class BadCommand : public ::testing::TestWithParam<SBadCommand> {};

TEST_P(BadCommand, IsRefusedWithAReason) {
    const auto& c = GetParam();
    std::string why;
    const auto m = ParseMqttCommand(c.topic, c.payload, &why);
    // Printable is used for the payload so that rows with a NUL or escape byte print readably on
    // failure.
    EXPECT_FALSE(m) << c.topic << " " << Printable(c.payload);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    // The payload shows in the reason only escaped.
    for (char ch : why) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << why;
}

// std::string("IN\0" "1", 4) builds a four-byte payload with an embedded NUL; the split literal
// keeps the 1 from joining the escape as an octal digit, and the explicit length keeps the bytes
// after the NUL. Output letters and "press" are case-sensitive, unlike on/off payloads.
INSTANTIATE_TEST_SUITE_P(
    Table, BadCommand,
    ::testing::Values(SBadCommand{"output/a/route/set", "IN5", "not IN1..IN4"},
                      SBadCommand{"output/a/route/set", "0", "not IN1..IN4"},
                      SBadCommand{"output/a/route/set", "", "not IN1..IN4"},
                      SBadCommand{"output/a/route/set", "IN1 IN2", "not IN1..IN4"},
                      SBadCommand{"output/a/route/set", "{\"input\":3}", "not IN1..IN4"},
                      SBadCommand{"output/a/route/set",
                                  std::string("IN\0"
                                              "1",
                                              4),
                                  "not IN1..IN4"},
                      SBadCommand{"output/c/route/set", "IN1", "no output \"c\""},
                      SBadCommand{"output/A/route/set", "IN1", "no output \"A\""},
                      SBadCommand{"output/a/volume/set", "1", "no command \"volume\""},
                      SBadCommand{"output/a/arc/set", "maybe", "not ON or OFF"},
                      SBadCommand{"output/a/arc/set", "1", "not ON or OFF"},
                      SBadCommand{"output/b/enable/set", "\x1b[31mON", "not ON or OFF"},
                      SBadCommand{"beep/set", "ÖN", "not ON or OFF"},
                      SBadCommand{"beep/set", std::string(300, 'x'), "too long"},
                      SBadCommand{"input/5/edid/set", "EDID_AUTO", "no input \"5\""},
                      SBadCommand{"input/0/edid/set", "EDID_AUTO", "no input \"0\""},
                      SBadCommand{"input/1/edid/set", "1080p", "not one of the sixteen"},
                      SBadCommand{"input/1/edid/set", "COPY TX A", "not one of the sixteen"},
                      SBadCommand{"input/1/copy/set", "A", "not a command topic"},
                      SBadCommand{"reset/set", "press", "not PRESS"},
                      SBadCommand{"reset/set", "", "not PRESS"},
                      SBadCommand{"factory-reset/set", "PRESS", "not a command topic"},
                      SBadCommand{"preset/set", "  ", "no name"},
                      SBadCommand{"preset/set", "a\nb", "control characters"},
                      SBadCommand{"output/a/route", "IN1", "not a command topic"},
                      SBadCommand{"output/a/route/set/x", "IN1", "not a command topic"},
                      SBadCommand{"", "IN1", "not a command topic"}));

TEST(MqttCommand, PrintableEscapesAndCuts) {
    EXPECT_EQ(Printable("ON"), "\"ON\"");
    // Printable quotes the text and writes NUL, newline, the quote and 0xFF as upper-case \xNN
    // escapes.
    EXPECT_EQ(Printable(std::string("a\0\n\"\xff", 5)), "\"a\\x00\\x0A\\x22\\xFF\"");
    // With a limit of 4, only the first four bytes are shown, followed by the total length of 70.
    EXPECT_EQ(Printable(std::string(70, 'x'), 4), "\"xxxx\"... (70 bytes)");
}

// --- States ------------------------------------------------------------------------------------

TEST(MqttState, KnownValuesOnlyWithTheirTexts) {
    // A default state is offline and yields only availability; every other topic is left out until
    // its value is known.
    SSwitchState s;
    EXPECT_EQ(StatePayloads(s), (std::map<std::string, std::string>{{"availability", "offline"}}));
    s.online = true;
    s.route = {3, 1};
    s.arcOn = {true, false};
    s.outputEnabled[1] = false;
    // The nullopt for input 3 must keep input/3/source out of the result, just as the unset
    // output/a/enable, output/b/display and input/4/edid are absent from want.
    s.sourceConnected = {true, false, std::nullopt, true};
    s.displayConnected[0] = true;
    s.beepOn = false;
    s.edidReported = {std::uint8_t{0x03}, std::uint8_t{0x0F}, std::uint8_t{0x11}, std::nullopt};
    s.deviceType = 1;
    s.versionMajor = 1;
    s.versionMinor = 16;
    const std::map<std::string, std::string> want = {
        {"availability", "online"},    {"model", "HDMIマトリックス"},
        {"firmware", "1.16"},          {"beep", "OFF"},
        {"output/a/route", "IN3"},     {"output/b/route", "IN1"},
        {"output/a/arc", "ON"},        {"output/b/arc", "OFF"},
        {"output/b/enable", "OFF"},    {"output/a/display", "ON"},
        {"input/1/source", "ON"},      {"input/2/source", "OFF"},
        {"input/4/source", "ON"},      {"input/1/edid", "1080p,Stereo Audio 2.0"},
        {"input/2/edid", "COPY TX A"}, {"input/3/edid", "EDID_AUTO"},
    };
    EXPECT_EQ(StatePayloads(s), want);
    // Each produced topic must be listed in AllStateTopics, the same list a reset uses as its
    // affects.
    for (const auto& [topic, payload] : want)
        EXPECT_NE(std::find(AllStateTopics().begin(), AllStateTopics().end(), topic),
                  AllStateTopics().end())
            << topic;
}

// --- Discovery ---------------------------------------------------------------------------------

QJsonObject Json(const std::string& payload) {
    // A parse error is reported as a test failure, and the null document gives an empty object, so
    // later field checks fail instead of crashing.
    QJsonParseError e{};
    const auto d = QJsonDocument::fromJson(QByteArray::fromStdString(payload), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << payload;
    return d.object();
}

TEST(MqttDiscovery, EveryEntityCarriesWhatHomeAssistantRequires) {
    SMqttConfig c;
    SSwitchState s;
    s.deviceType = 1;
    s.versionMajor = 1;
    s.versionMinor = 16;
    // Device type and version are set so that the device block can carry a model and sw_version.
    const auto msgs = DiscoveryMessages(c, "hall", "hall", s);
    std::map<std::string, int> perComponent;
    std::set<std::string> ids;
    for (const auto& m : msgs) {
        SCOPED_TRACE(m.topic);
        // homeassistant/<component>/hdmi-matrix/hall_<object>/config
        ASSERT_EQ(m.topic.rfind("homeassistant/", 0), 0u);
        // The component is the level after the 14-character "homeassistant/" prefix, up to the
        // next slash: "select" for "homeassistant/select/...".
        const std::string component = m.topic.substr(14, m.topic.find('/', 14) - 14);
        ++perComponent[component];
        const QJsonObject o = Json(m.payload);
        const std::string uid = o["unique_id"].toString().toStdString();
        EXPECT_TRUE(ids.insert(uid).second) << "unique_id twice: " << uid;
        // The object level of the topic must equal the unique_id without its "hdmi-matrix_"
        // prefix, so topic and id cannot drift apart.
        EXPECT_EQ(m.topic, "homeassistant/" + component + "/hdmi-matrix/" +
                               uid.substr(std::string("hdmi-matrix_").size()) + "/config");
        EXPECT_FALSE(o["name"].toString().isEmpty());
        // The device: identifiers, name, model and firmware version.
        const QJsonObject d = o["device"].toObject();
        EXPECT_EQ(d["identifiers"].toArray().first().toString(), "hdmi-matrix_hall");
        EXPECT_EQ(d["name"].toString(), "hall");
        EXPECT_EQ(d["model"].toString(), "4x2 HDMIマトリックス");
        EXPECT_EQ(d["sw_version"].toString(), "1.16");
        // Available only while both the gateway and the switch are.
        const QJsonArray a = o["availability"].toArray();
        ASSERT_EQ(a.size(), 2);
        EXPECT_EQ(a[0].toObject()["topic"].toString(), "hdmi-matrix/gateway/status");
        EXPECT_EQ(a[1].toObject()["topic"].toString(), "hdmi-matrix/hall/availability");
        EXPECT_EQ(o["availability_mode"].toString(), "all");
        // Per component, the keys its schema requires and the topics we serve.
        const std::string state = o["state_topic"].toString().toStdString();
        const std::string command = o["command_topic"].toString().toStdString();
        if (component == "select") {
            ASSERT_FALSE(command.empty());
            // Selects and switches take commands on their state topic plus "/set".
            EXPECT_EQ(command, state + "/set");
            EXPECT_EQ(o["options"].toArray(), (QJsonArray{"IN1", "IN2", "IN3", "IN4"}));
        } else if (component == "switch") {
            EXPECT_EQ(command, state + "/set");
            EXPECT_EQ(o["payload_on"].toString(), "ON");
            EXPECT_EQ(o["payload_off"].toString(), "OFF");
        } else if (component == "binary_sensor" || component == "sensor") {
            EXPECT_FALSE(state.empty());
            EXPECT_TRUE(command.empty());
        } else if (component == "button") {
            EXPECT_EQ(command, "hdmi-matrix/hall/reset/set");
            EXPECT_EQ(o["payload_press"].toString(), "PRESS");
        } else {
            ADD_FAILURE() << "unexpected component " << component;
        }
        // Every topic named is one the gateway serves.
        if (!state.empty()) {
            const std::string sub = state.substr(std::string("hdmi-matrix/hall/").size());
            EXPECT_NE(std::find(AllStateTopics().begin(), AllStateTopics().end(), sub),
                      AllStateTopics().end());
        }
        if (!command.empty()) {
            std::string why;
            const std::string sub = command.substr(std::string("hdmi-matrix/hall/").size());
            // Each command topic goes back through the parser with a payload valid for its
            // component, so discovery never offers a control that the command parser refuses.
            EXPECT_TRUE(ParseMqttCommand(sub,
                                         component == "select"   ? "IN1"
                                         : component == "button" ? "PRESS"
                                                                 : "ON",
                                         &why))
                << why;
        }
        // Factory reset is never offered.
        EXPECT_EQ(m.payload.find("actory"), std::string::npos);
        // The topic maps back to the switch it belongs to.
        EXPECT_EQ(SwitchIdOfDiscoveryTopic(c, m.topic), std::optional<std::string>("hall"));
    }
    // Totals per component: 2 selects, 5 switches, 6 binary sensors, 4 sensors and 1 button, 18
    // entities in all.
    EXPECT_EQ(
        perComponent,
        (std::map<std::string, int>{
            {"select", 2}, {"switch", 5}, {"binary_sensor", 6}, {"sensor", 4}, {"button", 1}}));
}

TEST(MqttDiscovery, VersionLeftOutUntilKnownAndNamesSanitized) {
    SMqttConfig c;
    c.baseTopic = "site/av";
    c.discoveryPrefix = "ha";
    // MqttSwitchId makes the id from the display name: "hall #2/left" becomes "hall__2_left", with
    // the space, '#' and '/' each turned into '_', while the device name keeps the original.
    const auto msgs =
        DiscoveryMessages(c, "hall #2/left", MqttSwitchId("hall #2/left"), SSwitchState{});
    ASSERT_FALSE(msgs.empty());
    const QJsonObject o = Json(msgs.front().payload);
    // The default state carries no version, so sw_version must be absent rather than empty.
    EXPECT_FALSE(o["device"].toObject().contains("sw_version"));
    EXPECT_EQ(o["device"].toObject()["name"].toString(), "hall #2/left");
    // In the discovery topic the base topic "site/av" appears as "site_av", a single level, while
    // the state topic keeps its slashes.
    EXPECT_EQ(msgs.front().topic.rfind("ha/select/site_av/hall__2_left_", 0), 0u)
        << msgs.front().topic;
    EXPECT_EQ(o["state_topic"].toString().toStdString().rfind("site/av/hall__2_left/", 0), 0u);
    EXPECT_EQ(SwitchIdOfDiscoveryTopic(c, msgs.front().topic),
              std::optional<std::string>("hall__2_left"));
    // The subscription uses + for the component and the object level, matching every config under
    // this base topic's node level.
    EXPECT_EQ(DiscoverySubscription(c), "ha/+/site_av/+/config");
}

TEST(MqttDiscovery, TopicsOfOthersAreNotOurs) {
    SMqttConfig c;
    // Each topic differs from a generated one in a single level: the node, the object name, the
    // component for that object, the prefix, or a last level other than config.
    for (const char* t : {"homeassistant/switch/zigbee2mqtt/lamp_arc_a/config",
                          "homeassistant/switch/hdmi-matrix/arc_a/config",
                          "homeassistant/select/hdmi-matrix/hall_arc_a/config",
                          "other/switch/hdmi-matrix/hall_arc_a/config",
                          "homeassistant/switch/hdmi-matrix/hall_arc_a/state"})
        EXPECT_FALSE(SwitchIdOfDiscoveryTopic(c, t)) << t;
    // The id is what precedes the object suffix "_arc_a", so an id that itself contains "output_a"
    // still comes out whole as "my_output_a".
    EXPECT_EQ(
        SwitchIdOfDiscoveryTopic(c, "homeassistant/switch/hdmi-matrix/my_output_a_arc_a/config"),
        std::optional<std::string>("my_output_a"));
}

}  // namespace
}  // namespace hmc::gw

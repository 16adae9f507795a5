// The MQTT settings: options, the [mqtt] section, and the password file's rights.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include "gateway/GatewayConfig.h"
#include "gateway/MqttConfig.h"

namespace hmc::gw {
namespace {

// Checks the gateway's MQTT settings from three sources: command-line options through
// ParseCommandLine, the [mqtt] section of a config file, and single key/value pairs through
// SetMqttOption and FinishMqttConfig. The MqttFiles fixture writes files with chosen permission
// bits into a temporary directory. The section, reload, credentials-directory and password-file
// tests then read those files back. Refusal tests check the error text as well as the result,
// including that no refused secret is echoed.
std::optional<SGatewayConfig> Parse(std::vector<const char*> args, std::string* error) {
    // Puts a program name in argv[0], where command-line parsers conventionally expect one, so
    // each test lists only the options themselves.
    args.insert(args.begin(), "hdmi-matrix-gateway");
    return ParseCommandLine(static_cast<int>(args.size()), args.data(), error);
}

TEST(MqttConfig, OffUnlessABrokerIsNamed) {
    std::string error;
    // Only a serial port is given; with no --mqtt host, the MQTT front end must report itself
    // disabled.
    auto c = Parse({"--port", "COM3"}, &error);
    ASSERT_TRUE(c) << error;
    EXPECT_FALSE(c->mqtt.Enabled());
}

TEST(MqttConfig, CommandLineOptions) {
    std::string error;
    // Every MQTT option at once; the host carries its port after a colon, which must be split into
    // host "broker.lan" and port 1884.
    auto c = Parse({"--port", "COM3", "--mqtt", "broker.lan:1884", "--mqtt-user", "gw",
                    "--mqtt-password-file", "/etc/pw", "--mqtt-base-topic", "av/hall",
                    "--mqtt-discovery-prefix", "ha", "--mqtt-client-id", "gw1", "--mqtt-tls"},
                   &error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(c->mqtt.host, "broker.lan");
    // The port is read through EffectivePort, which the next test shows also supplies a default
    // when no port was given.
    EXPECT_EQ(c->mqtt.EffectivePort(), 1884);
    EXPECT_EQ(c->mqtt.user, "gw");
    EXPECT_EQ(c->mqtt.passwordFile, "/etc/pw");
    EXPECT_EQ(c->mqtt.baseTopic, "av/hall");
    EXPECT_EQ(c->mqtt.discoveryPrefix, "ha");
    EXPECT_EQ(c->mqtt.clientId, "gw1");
    EXPECT_TRUE(c->mqtt.tls);
}

TEST(MqttConfig, DefaultsFilledIn) {
    std::string error;
    auto c = Parse({"--port", "COM3", "--mqtt", "127.0.0.1"}, &error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(c->mqtt.EffectivePort(), 1883);
    // rfind(prefix, 0) == 0 is a starts-with test: the generated client id only has to begin with
    // the program name, so any suffix is allowed.
    EXPECT_EQ(c->mqtt.clientId.rfind("hdmi-matrix-gateway", 0), 0u);
    EXPECT_EQ(c->mqtt.baseTopic, "hdmi-matrix");
    EXPECT_EQ(c->mqtt.discoveryPrefix, "homeassistant");
    EXPECT_TRUE(c->mqtt.discovery);
    // A bracketed IPv6 literal loses its brackets, and naming a CA file alone turns TLS on, which
    // moves the default port from 1883 to 8883.
    c = Parse({"--port", "COM3", "--mqtt", "[::1]", "--mqtt-ca-file", "/ca.pem"}, &error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(c->mqtt.host, "::1");
    EXPECT_TRUE(c->mqtt.tls);
    EXPECT_EQ(c->mqtt.EffectivePort(), 8883);
}

TEST(MqttConfig, BadSettingsAreRefused) {
    // Each pair is a key with a value that must be refused: an empty host, port 0 or above 65535,
    // a non-numeric port, a non-boolean tls, base topics with MQTT wildcards or a leading, doubled
    // or empty level, a prefix ending in a slash, keepalive 1, and any inline password.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"host", ""},
        {"host", "broker:0"},
        {"host", "broker:99999"},
        {"port", "x"},
        {"tls", "maybe"},
        {"base-topic", "a/+/b"},
        {"base-topic", "a/#"},
        {"base-topic", "/a"},
        {"base-topic", "a//b"},
        {"base-topic", ""},
        {"discovery-prefix", "ha/"},
        {"keepalive", "1"},
        {"password", "secret"},  // only a file may hold it
    };
    for (const auto& [key, value] : bad) {
        // A fresh SMqttConfig per pair keeps each refusal independent of the ones before it.
        SMqttConfig c;
        std::string error;
        EXPECT_FALSE(SetMqttOption(key, value, c, &error)) << key << "=" << value;
        EXPECT_FALSE(error.empty());
        // No error may echo the refused value "secret", so a password given inline never reaches a
        // log through the message.
        EXPECT_EQ(error.find("secret"), std::string::npos);
    }
    SMqttConfig c;
    c.host = "broker";
    c.certFile = "/c.pem";
    std::string error;
    // Settings that are only wrong together are left to FinishMqttConfig: a certificate file with
    // no key file must fail, and the message must mention the key.
    EXPECT_FALSE(FinishMqttConfig(c, &error));
    EXPECT_NE(error.find("key"), std::string::npos);
}

class MqttFiles : public ::testing::Test {
protected:
    // Writes the text, then sets the permission bits with chmod after closing, so the mode is
    // exactly the one asked for and not what the process umask left; returns the full path.
    std::string Write(const char* name, const std::string& text, mode_t mode) {
        const QString p = dir.filePath(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.data(), static_cast<qint64>(text.size()));
        f.close();
        ::chmod(p.toLocal8Bit().constData(), mode);
        return p.toStdString();
    }
    // Removed with its files when the fixture is destroyed, so each test starts from an empty
    // directory.
    QTemporaryDir dir;
};

TEST_F(MqttFiles, ConfigFileSectionIsNoSwitch) {
    // One [hall] section makes one switch; the [mqtt] section must be taken as MQTT settings and
    // not as a second switch, which the size check of 1 proves.
    const std::string path = Write("gw.ini",
                                   "[hall]\nport = COM3\n"
                                   "[mqtt]\nhost = 127.0.0.1\nport = 1885\nuser = gw\n"
                                   "base-topic = av\ndiscovery = off\n",
                                   0644);
    std::string error;
    auto c = Parse({"--config", path.c_str()}, &error);
    ASSERT_TRUE(c) << error;
    ASSERT_EQ(c->switches.size(), 1u);
    EXPECT_EQ(c->switches[0].name, "hall");
    EXPECT_EQ(c->mqtt.host, "127.0.0.1");
    EXPECT_EQ(c->mqtt.EffectivePort(), 1885);
    EXPECT_EQ(c->mqtt.baseTopic, "av");
    EXPECT_FALSE(c->mqtt.discovery);
    // An option on the command line wins over the file.
    c = Parse({"--config", path.c_str(), "--mqtt-base-topic", "cli"}, &error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(c->mqtt.baseTopic, "cli");

    // A misspelled key in [mqtt] must fail the whole parse rather than be ignored, and the error
    // must name the key.
    const std::string bad = Write("bad.ini", "[hall]\nport = COM3\n[mqtt]\nhots = x\n", 0644);
    EXPECT_FALSE(Parse({"--config", bad.c_str()}, &error));
    EXPECT_NE(error.find("hots"), std::string::npos) << error;
}

TEST_F(MqttFiles, SectionReadAloneOnReload) {
    // The comma in the client-id value must survive intact, so the section reader must not split
    // values on commas.
    const std::string with = Write("with.ini",
                                   "[hall]\nport = COM3\n[mqtt]\nhost = broker:1884\n"
                                   "client-id = a,b\n",
                                   0644);
    SMqttConfig m;
    std::string error;
    // ReadMqttSection fills an existing SMqttConfig from the [mqtt] section alone, without parsing
    // the switch sections again.
    ASSERT_TRUE(ReadMqttSection(with, m, &error)) << error;
    EXPECT_EQ(m.host, "broker");
    EXPECT_EQ(m.EffectivePort(), 1884);
    EXPECT_EQ(m.clientId, "a,b");
    const std::string without = Write("without.ini", "[hall]\nport = COM3\n", 0644);
    // A file without [mqtt] succeeds and leaves MQTT disabled although m still held a host from
    // the read before, so a read replaces the settings instead of merging into them.
    ASSERT_TRUE(ReadMqttSection(without, m, &error)) << error;
    EXPECT_FALSE(m.Enabled());
    const std::string bad = Write("bad.ini", "[mqtt]\nhost = broker\nkeepalive = 0\n", 0644);
    // Set by hand so that the check after the failed read shows a refused file leaves the config
    // untouched.
    m.host = "kept";
    EXPECT_FALSE(ReadMqttSection(bad, m, &error));
    EXPECT_EQ(m.host, "kept");  // nothing changed
}

TEST_F(MqttFiles, RelativePasswordFileFromSystemdCredentials) {
    const std::string path = Write("mqtt-password", "s3cret\n", 0400);
    // An absolute path comes back unchanged whether CREDENTIALS_DIRECTORY is set or not.
    EXPECT_EQ(ResolvePasswordFile("/etc/pw"), "/etc/pw");
    ::setenv("CREDENTIALS_DIRECTORY", dir.path().toLocal8Bit().constData(), 1);
    // With the variable set, a relative name resolves inside that directory, here to the file just
    // written.
    EXPECT_EQ(ResolvePasswordFile("mqtt-password"), path);
    EXPECT_EQ(ResolvePasswordFile("/etc/pw"), "/etc/pw");
    ::unsetenv("CREDENTIALS_DIRECTORY");
    EXPECT_EQ(ResolvePasswordFile("mqtt-password"), "mqtt-password");
}

// One password-file case: content, permission bits, whether reading must succeed, and the expected
// password when it does.
struct SPasswordCase {
    const char* content;
    mode_t mode;
    bool accepted;
    const char* password;  // when accepted
};

TEST_F(MqttFiles, PasswordFileRights) {
    // Accepted are 0600 and 0400; the password ends at the first line break, a CR LF pair
    // included, and trailing spaces are kept. Any read or write bit for group or others, as in
    // 0640, 0604, 0644 and 0660, is refused.
    const std::vector<SPasswordCase> cases = {
        {"s3cret\n", 0600, true, "s3cret"},
        {"s3cret", 0400, true, "s3cret"},
        {"s3cret\r\nsecond line\n", 0600, true, "s3cret"},
        {"with spaces \n", 0600, true, "with spaces "},
        {"s3cret\n", 0640, false, ""},
        {"s3cret\n", 0604, false, ""},
        {"s3cret\n", 0644, false, ""},
        {"s3cret\n", 0660, false, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new file name per case, pw0, pw1 and so on, so no case reads an earlier case's file.
        const std::string name = "pw" + std::to_string(n++);
        const std::string path = Write(name.c_str(), c.content, c.mode);
        std::string pw, error;
        const bool ok = ReadPasswordFile(path, &pw, &error);
        // std::oct prints the mode as 640 instead of its decimal value 416 in a failure message.
        EXPECT_EQ(ok, c.accepted) << std::oct << c.mode << " " << error;
        if (ok) {
            EXPECT_EQ(pw, c.password);
        }
        // The password never shows in a message.
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
        if (!ok) {
            // Every refusal in the table is for permissions, so each message must say group or
            // others.
            EXPECT_NE(error.find("group or others"), std::string::npos) << error;
        }
    }
    std::string pw, error;
    // A missing path and a directory are both refused; only the directory case has its message
    // checked.
    EXPECT_FALSE(ReadPasswordFile(dir.filePath("missing").toStdString(), &pw, &error));
    EXPECT_FALSE(ReadPasswordFile(dir.path().toStdString(), &pw, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

}  // namespace
}  // namespace hmc::gw

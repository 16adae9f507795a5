// hdmi-matrix-gateway: owns HDMI matrix switches and serves each one's protocol to many clients.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "gateway/CGateway.h"
#include "gateway/CHttpServer.h"
#include "gateway/CMqttBridge.h"
#include "gateway/GatewayLog.h"
#include "gateway/HttpConfig.h"
#include "gateway/Presets.h"

namespace {

// Where the HTTP front end keeps its files when the configuration does not say: systemd's
// StateDirectory, else $XDG_STATE_HOME, else ~/.local/state; in a folder of the gateway's own.
std::string StateFile(const char* name) {
    std::string dir;
    if (const char* s = std::getenv("STATE_DIRECTORY"); s && *s) {
        dir = s;
        if (auto colon = dir.find(':'); colon != std::string::npos) dir.resize(colon);
    } else if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x) {
        dir = std::string(x) + "/hdmi-matrix-gateway";
    } else {
        dir = QDir::homePath().toStdString() + "/.local/state/hdmi-matrix-gateway";
    }
    QDir().mkpath(QString::fromStdString(dir));
    return dir + "/" + name;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace hmc::gw;
    std::string error;
    // The HTTP options first; the rest is the gateway's.
    std::vector<std::string> rest;
    auto http = ParseHttpOptions(std::vector<std::string>(argv, argv + argc), &rest, &error);
    if (!http) {
        std::cerr << "hdmi-matrix-gateway: " << error << "\n";
        return 2;
    }
    std::vector<const char*> restArgv;
    for (const auto& a : rest) restArgv.push_back(a.c_str());
    restArgv.push_back(nullptr);
    auto config = ParseCommandLine(int(rest.size()), restArgv.data(), &error);
    if (!config) {
        std::cerr << "hdmi-matrix-gateway: " << error << "\n";
        return 2;
    }
    if (config->help) {
        std::cout << Usage("hdmi-matrix-gateway") << "\n" << HttpUsage();
        return 0;
    }
    if (config->version) {
        std::cout << "hdmi-matrix-gateway 1.16\n";
        return 0;
    }
    DetectJournal();
    SetLogLevel(config->logLevel);

    QCoreApplication app(argc, argv);
    CGateway gateway;
    gateway.InstallSignalHandlers();
    // MQTT: off unless a broker is named. It follows the switch list on reload, and the file's
    // [mqtt] section too unless --mqtt options were given.
    CMqttBridge mqtt([&gateway] { return gateway.Switches(); });
    // The HTTP front end (below) follows the switch list too.
    std::unique_ptr<CPresetStore> presets;
    std::unique_ptr<CHttpServer> httpServer;
    bool mqttStarted = false;
    bool mqttOnCommandLine = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--mqtt", 0) == 0) mqttOnCommandLine = true;
    gateway.SetServicesListener([&] {
        if (httpServer) httpServer->SwitchesChanged();
        if (!mqttStarted) return;
        if (!mqttOnCommandLine && !gateway.Config().configFile.empty()) {
            SMqttConfig fromFile;
            std::string why;
            if (!ReadMqttSection(gateway.Config().configFile, fromFile, &why) ||
                !mqtt.Reconfigure(fromFile, &why))
                LogLine(LOG_ERR, "reload: " + why);
        }
        mqtt.SwitchesChanged();
    });
    if (!gateway.Start(*config, &error)) {
        LogLine(LOG_ERR, error);
        return 1;
    }
    if (!mqtt.Start(config->mqtt, &error)) {
        LogLine(LOG_ERR, error);
        gateway.Stop();
        return 1;
    }
    mqttStarted = true;
    std::string status = "serving";
    for (auto* s : gateway.Switches()) {
        status += " " + s->Name() + "=" + s->ListenAddress().toString().toStdString() + ":" +
                  std::to_string(s->ListenPort());
    }

    // The HTTP front end: JSON API, live events, the web page, presets.
    if (http->enabled) {
        http->allow = config->allow;
        if (http->presetsFile.empty()) http->presetsFile = StateFile("presets.json");
        if (http->tokenFile.empty() && http->ListensBeyondLoopback())
            http->tokenFile = StateFile("http-token");
        presets = std::make_unique<CPresetStore>(http->presetsFile);
        if (!presets->Load(&error)) LogLine(LOG_ERR, error);
        httpServer = std::make_unique<CHttpServer>(
            *http, [&gateway] { return gateway.Switches(); }, *presets, gateway.Timers());
        if (!httpServer->Start(&error)) {
            LogLine(LOG_ERR, error);
            gateway.Stop();
            return 1;
        }
        status += " http=" + http->listenAddress.toString().toStdString() + ":" +
                  std::to_string(httpServer->Port());
    }
    LogLine(LOG_NOTICE, "ready: " + status);
    NotifySystemd("READY=1\nSTATUS=" + status);
    const int rc = app.exec();
    if (httpServer) httpServer->Stop();
    mqtt.Stop();
    gateway.SetServicesListener(nullptr);
    httpServer.reset();
    gateway.Stop();
    LogLine(LOG_INFO, "stopped");
    return rc;
}

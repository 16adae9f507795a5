// hdmi-matrix-gateway: owns HDMI matrix switches and serves each one's protocol to many clients.

#include <QCoreApplication>
#include <iostream>

#include "gateway/CGateway.h"
#include "gateway/CMqttBridge.h"
#include "gateway/GatewayLog.h"

int main(int argc, char** argv) {
    using namespace hmc::gw;
    std::string error;
    auto config = ParseCommandLine(argc, argv, &error);
    if (!config) {
        std::cerr << "hdmi-matrix-gateway: " << error << "\n";
        return 2;
    }
    if (config->help) {
        std::cout << Usage("hdmi-matrix-gateway");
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
    bool mqttStarted = false;
    bool mqttOnCommandLine = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--mqtt", 0) == 0) mqttOnCommandLine = true;
    gateway.SetServicesListener([&] {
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
    LogLine(LOG_NOTICE, "ready: " + status);
    NotifySystemd("READY=1\nSTATUS=" + status);
    const int rc = app.exec();
    mqtt.Stop();
    gateway.Stop();
    LogLine(LOG_INFO, "stopped");
    return rc;
}

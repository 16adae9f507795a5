// hdmi-matrix-gateway: owns HDMI matrix switches and serves each one's protocol to many clients.

#include <QCoreApplication>
#include <iostream>

#include "gateway/CGateway.h"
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
    if (!gateway.Start(*config, &error)) {
        LogLine(LOG_ERR, error);
        return 1;
    }
    std::string status = "serving";
    for (auto* s : gateway.Switches()) {
        status += " " + s->Name() + "=" + s->ListenAddress().toString().toStdString() + ":" +
                  std::to_string(s->ListenPort());
    }
    LogLine(LOG_NOTICE, "ready: " + status);
    NotifySystemd("READY=1\nSTATUS=" + status);
    const int rc = app.exec();
    gateway.Stop();
    LogLine(LOG_INFO, "stopped");
    return rc;
}

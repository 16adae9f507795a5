// hdmi-matrix-controller: the desktop controller for the 4x2 HDMI matrix switch.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/qt/QtKit.h"
#include "links/CPortEnumerator.h"
#include "links/CSerialPort.h"
#include "mainwindow/CHDMIMatrixApp.h"

namespace {

// Qt aborts when it cannot reach a display; say so plainly before that can happen.
bool DisplayReachable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0 &&
        std::strncmp(platform, "wayland", 7) != 0)
        return true;  // offscreen, vnc, ...: no display server needed
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wl && *wl);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::puts("usage: hdmi-matrix-controller\n"
                      "Controls a 4x2 HDMI matrix switch over a serial port.\n"
                      "Virtual COM ports are read from $HMC_PORT_DIR (see README).");
            return 0;
        }
    }
    if (!DisplayReachable()) {
        std::fprintf(stderr,
                     "hdmi-matrix-controller: no display: set DISPLAY (or WAYLAND_DISPLAY), "
                     "or run it under Xvfb\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("hdmi-matrix-controller");
    kit::qt::QtKit kit;
    if (!kit.HasCjkFont()) {
        std::fprintf(stderr,
                     "hdmi-matrix-controller: no Japanese font found: install fonts-noto-cjk\n");
        return 3;
    }
    hmc::CSerialPort serial;
    hmc::CPortEnumerator ports;
    hmc::CHDMIMatrixApp controller(kit, serial, ports);
    const int rc = controller.Run();
    if (rc != 0) std::fprintf(stderr, "hdmi-matrix-controller: the main window could not be made\n");
    return rc;
}

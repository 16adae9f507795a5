// hdmi-matrix-controller: the desktop controller for the 4x2 HDMI matrix switch.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "kit/qt/Fonts.h"
#include "kit/qt/Icons.h"
#include "kit/qt/QtKit.h"
#include "links/CPortEnumerator.h"
#include "links/CSerialPort.h"
#include "links/CSocketLayer.h"
#include "links/CWatchedPortEnumerator.h"
#include "links/PortAliasDir.h"
#include "mainwindow/CHDMIMatrixApp.h"
#include "protocol/FirmwareScramble.h"

namespace {

// Without a display there is nothing to try; say so plainly before Qt does.
bool DisplayNamed(std::string& why) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool xcb = !platform || !*platform || std::strncmp(platform, "xcb", 3) == 0;
    if (!xcb) return true;  // wayland, offscreen, vnc, ...: the platform says what it lacks
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    if ((x && *x) || (wl && *wl)) return true;
    why = "no display: set DISPLAY (or WAYLAND_DISPLAY), or run it under Xvfb";
    return false;
}

// Qt ends the program with an abort when its window system cannot start (a display that is not
// there, or refuses us). While the application starts, that end is turned into a plain message
// and exit status 2. Checking the display first would cost a connection of its own, and time,
// on every start.
QtMessageHandler g_qtMessages = nullptr;
bool g_displayRefused = false;

void StartupMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && context.category &&
        std::strcmp(context.category, "qt.qpa.xcb") == 0 &&
        message.startsWith(QLatin1String("could not connect to display"))) {
        g_displayRefused = true;
        return;
    }
    // ... and the plugin loader's word that follows it ("could not load the plugin even though
    // it was found") would send the user looking in the wrong place.
    if (g_displayRefused && type != QtFatalMsg && context.category &&
        std::strcmp(context.category, "qt.qpa.plugin") == 0)
        return;
    if (type == QtFatalMsg) {
        const char* x = std::getenv("DISPLAY");
        if (g_displayRefused && x && *x)
            std::fprintf(stderr, "hdmi-matrix-controller: cannot open display %s\n", x);
        else
            std::fprintf(stderr, "hdmi-matrix-controller: the window system could not start: %s\n",
                         qPrintable(message));
        std::fflush(stderr);
        std::_Exit(2);
    }
    if (g_qtMessages)
        g_qtMessages(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

int main(int argc, char** argv) {
    bool wide = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::puts(
                "usage: hdmi-matrix-controller [--wide]\n"
                "Controls a 4x2 HDMI matrix switch over a serial port or TCP/IP.\n"
                "  --wide   open the window at its full width, with the control-mode buttons,\n"
                "           the TCP connection, the switcher search and the traffic views\n"
                "           (the window's system menu switches the same way)\n"
                "Virtual COM ports are read from $HMC_PORT_DIR (see README).\n"
                "Firmware files are de-scrambled with the constant 0xC3; a switch whose files\n"
                "use another one: set $HMC_FW_SCRAMBLE_KEY (0x00..0xFF or 0..255).");
            return 0;
        }
        if (std::strcmp(argv[i], "--wide") == 0) wide = true;  // the rest is Qt's
    }
    std::uint8_t scrambleKey = hmc::FW_SCRAMBLE_KEY;
    if (const char* key = std::getenv(hmc::FW_SCRAMBLE_KEY_ENV); key && *key) {
        const std::optional<std::uint8_t> parsed = hmc::ParseScrambleKey(key);
        if (!parsed) {
            std::fprintf(stderr,
                         "hdmi-matrix-controller: %s=%s is not a scramble constant "
                         "(0x00..0xFF or 0..255)\n",
                         hmc::FW_SCRAMBLE_KEY_ENV, key);
            return 2;
        }
        scrambleKey = *parsed;
    }
    // The port list's first look (a walk over every process's open descriptors) runs beside
    // Qt's start; the main window takes its result when it fills the list.
    hmc::CPortEnumerator enumerator;
    // The list is recomputed only when a port, an alias or a port's user changes.
    hmc::CWatchedPortEnumerator ports(enumerator);
    ports.Prefetch();
    std::string why;
    if (hmc::PortAliasDir(&why).empty() && !why.empty())
        std::fprintf(stderr, "hdmi-matrix-controller: %s\n", why.c_str());
    why.clear();
    if (!DisplayNamed(why)) {
        std::fprintf(stderr, "hdmi-matrix-controller: %s\n", why.c_str());
        return 2;
    }
    // The font configuration is read beside Qt's start (loading the platform plugin and
    // connecting to the display); the window's first text would otherwise wait for it.
    std::thread fontConfiguration(kit::qt::ReadFontConfiguration);
    g_qtMessages = qInstallMessageHandler(StartupMessages);
    QApplication app(argc, argv);
    qInstallMessageHandler(g_qtMessages);
    fontConfiguration.join();
    QApplication::setApplicationName("hdmi-matrix-controller");
    // Lets the desktop match the windows to the installed desktop entry and its icon.
    QApplication::setDesktopFileName(HMC_APP_ID);
    QApplication::setWindowIcon(kit::qt::AppIcon());
    kit::qt::QtKit kit;
    if (!kit.HasCjkFont()) {
        std::fprintf(stderr,
                     "hdmi-matrix-controller: no Japanese font found: install fonts-noto-cjk\n");
        return 3;
    }
    hmc::CSerialPort serial;
    hmc::CSocketLayer sockets;
    hmc::CHDMIMatrixApp controller(kit, serial, ports);
    controller.SetNetwork(&sockets);
    controller.SetStartWide(wide);
    controller.firmwarePage.SetScrambleKey(scrambleKey);
    const int rc = controller.Run();
    if (rc != 0)
        std::fprintf(stderr, "hdmi-matrix-controller: the main window could not be made\n");
    return rc;
}

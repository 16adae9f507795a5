// hmc-gateway-screenshot FILE: the real controller in TCP mode (wide window) searches, finds a
// switch served by hdmi-matrix-gateway, connects and reads the status; the window is saved as
// FILE. Run it under Xvfb in a network namespace whose broadcast reaches the gateway
// (scripts/run-gateway-demo.sh --screenshot does all of that).

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kit/qt/QtKit.h"
#include "kit/qt/QtWindow.h"
#include "links/CPortEnumerator.h"
#include "links/CSerialPort.h"
#include "links/CSocketLayer.h"
#include "mainwindow/CHDMIMatrixApp.h"
#include "mainwindow/ControlIds.h"

int main(int argc, char** argv) {
    using namespace hmc;
    if (argc != 2) {
        std::fprintf(stderr, "usage: hmc-gateway-screenshot FILE\n");
        return 2;
    }
    const std::string out = argv[1];
    QApplication qapp(argc, argv);
    kit::qt::QtKit kit;
    CSerialPort serial;
    CPortEnumerator ports;
    CSocketLayer sockets;
    CHDMIMatrixApp app(kit, serial, ports);
    app.SetNetwork(&sockets);
    CHDMIMatrixDlg dlg(app.Parts());
    if (!dlg.Create()) return 1;
    auto* main = static_cast<kit::qt::QtWindow*>(dlg.Window());

    // rc becomes the exit code. A step sets it to 1 when the search finds nothing or the file
    // cannot be saved.
    int rc = 0;
    auto click = [&](int id) {
        if (auto* b = qobject_cast<QAbstractButton*>(main->ControlWidget(id))) b->click();
    };
    std::vector<std::function<void()>> steps;
    std::size_t next = 0;
    // after runs the next step of steps ms later. Each step calls after before it clicks, because
    // a click may block in a nested loop (the status click returns only when its sequence ends),
    // so the timer must already be pending to keep the chain going.
    std::function<void(int)> after = [&](int ms) {
        QTimer::singleShot(ms, [&] {
            if (next < steps.size()) steps[next++]();
        });
    };
    steps = {
        [&] {
            dlg.SetWideLayout(true);
            click(IDC_TCP_MODE);
            after(300);
            click(IDC_SEARCH);
        },
        [&] {
            // With an empty list no further step is scheduled, so the close click ends DoModal
            // with rc 1.
            if (main->ListCount(IDC_SWITCHER_LIST) == 0) {
                std::fprintf(stderr,
                             "hmc-gateway-screenshot: the search found nothing (received: %s)\n",
                             main->Text(IDC_RX_VIEW).c_str());
                rc = 1;
                click(IDC_CLOSE);
                return;
            }
            after(1000);
            click(IDC_TCP_CONNECT);
        },
        [&] {
            after(2500);
            click(IDC_STATUS);  // returns when the status sequence has ended
        },
        [&] {
            QWidget* w = main->Widget();
            // Adds a 20-pixel margin on each side, so a 400x300 frame is grabbed as 440x340.
            const QRect r = w->frameGeometry().adjusted(-20, -20, 20, 20);
            QPixmap p = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(),
                                                                     r.height());
            if (!p.save(QString::fromStdString(out))) {
                std::fprintf(stderr, "hmc-gateway-screenshot: cannot write %s\n", out.c_str());
                rc = 1;
            } else {
                std::printf("%s\n", out.c_str());
            }
            // The close click comes 100 ms after the grab, as the final step.
            after(100);
        },
        [&] { click(IDC_CLOSE); },
    };
    // The first step fires 800 ms after DoModal starts the event loop. The last step's close click
    // ends that loop, and main returns rc.
    after(800);
    dlg.DoModal();
    return rc;
}

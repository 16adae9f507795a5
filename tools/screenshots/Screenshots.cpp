// hmc-screenshots OUTDIR: drives the controller against the simulated switch (in process, over
// a virtual serial line) and saves what the screen shows at each step as PNG files. Run it
// under Xvfb so the window system draws the windows as a user would see them.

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
#include "links/LinkMessages.h"
#include "mainwindow/CHDMIMatrixApp.h"
#include "mainwindow/ControlIds.h"
#include "sim/DeviceModel.h"
#include "sim/FaultPlan.h"

namespace {

using namespace hmc;

// A serial line whose far end is the simulated switch.
class SimLine : public ISerialPort {
public:
    explicit SimLine(kit::Kit& kit) : kit_(kit) {}
    sim::DeviceModel model;

    bool Open(kit::MessageTarget* owner, int com, int, char16_t, int, int, std::uint32_t) override {
        owner_ = owner;
        return com == 200;
    }
    void StartMonitorThread() override {}
    void RequestStop() override {}
    void QueueWrite(const std::uint8_t* b, std::size_t n) override {
        model.Feed(b, n, kit_.NowMs());
        Pump();
    }

private:
    void Pump() {
        auto due = model.NextDueMs();
        if (!due) return;
        const int wait = static_cast<int>(std::max<std::int64_t>(0, *due - kit_.NowMs()));
        QTimer::singleShot(wait, [this] {
            std::vector<sim::Emission> out;
            model.TakeDue(kit_.NowMs(), out);
            for (auto& e : out)
                for (std::uint8_t byte : e.bytes) owner_->PostMessage(WM_SERIAL_RXCHAR, byte, 200);
            Pump();
        });
    }
    kit::Kit& kit_;
    kit::MessageTarget* owner_ = nullptr;
};

struct OnePort : IPortEnumerator {
    bool Enumerate(std::vector<SSerInfo>& out, std::string&) override {
        out.push_back({"/dev/null", "COM200", "Simulated switch (COM200)", false, ""});
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hmc-screenshots OUTDIR\n");
        return 2;
    }
    const std::string out = argv[1];
    QApplication qapp(argc, argv);
    kit::qt::QtKit kit;
    SimLine line(kit);
    line.model.ConnectSource(1, true);
    line.model.ConnectSource(3, true);
    line.model.ConnectDisplay(1, true);
    line.model.SetArc(1, true);
    OnePort ports;
    CHDMIMatrixApp app(kit, line, ports);
    CHDMIMatrixDlg dlg(app.Parts());
    if (!dlg.Create()) return 1;
    auto* main = static_cast<kit::qt::QtWindow*>(dlg.Window());

    int failures = 0;
    auto shot = [&](const char* name) {
        QWidget* w = main->Widget();
        QRect r = w->frameGeometry().adjusted(-70, -40, 70, 40);
        QPixmap p =
            QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
        const std::string path = out + "/" + name;
        if (!p.save(QString::fromStdString(path))) {
            std::fprintf(stderr, "hmc-screenshots: cannot write %s\n", path.c_str());
            ++failures;
        } else {
            std::printf("%s\n", path.c_str());
        }
    };
    auto click = [&](kit::qt::QtWindow* w, int id) {
        if (auto* b = qobject_cast<QAbstractButton*>(w->ControlWidget(id))) b->click();
    };
    auto clickTab = [&](int id) {
        kit::Rect r = main->ControlRect(id);
        dlg.OnLButtonDown(r.x + r.w / 2, r.y + r.h / 2);
    };
    auto messagePopup = [&] { return static_cast<kit::qt::QtWindow*>(app.message.Window()); };

    // The steps, one after another; a step that opens a modal popup schedules what comes
    // next before it blocks.
    std::vector<std::function<void()>> steps;
    std::size_t next = 0;
    std::function<void(int)> after = [&](int ms) {
        QTimer::singleShot(ms, [&] {
            if (next < steps.size()) steps[next++]();
        });
    };
    steps = {
        [&] {
            click(main, IDC_COM_CONNECT);
            after(300);
            click(main, IDC_STATUS);
        },
        [&] {
            shot("main-general.png");
            // A switch that does not answer: the busy popup animates, then the time-out shows.
            sim::FaultPlan& f = line.model.Faults();
            f.Add(*sim::FaultPlan::Parse("all=silent", nullptr));
            after(700);
            click(main, IDC_STATUS);
        },
        [&] {
            shot("busy-popup.png");
            after(6000);
        },
        [&] {
            shot("message-timeout.png");
            line.model.Faults().Clear();
            after(100);
            if (auto* m = messagePopup()) click(m, 1058);
        },
        [&] {
            after(400);
            click(main, IDC_RESET);  // the done state shows for 900 ms after the last reply
        },
        [&] {
            shot("busy-done.png");
            after(1500);
        },
        [&] {
            after(500);
            click(main, IDC_FACTORY_RESET);  // the question; the button lies beyond the edge
        },
        [&] {
            shot("message-question.png");
            after(300);
            if (auto* m = messagePopup()) click(m, 1099);
        },
        [&] {
            clickTab(IDC_TAB_EDID);
            after(500);
        },
        [&] {
            shot("main-edid.png");
            // A routing worth showing: input 3 on A, input 1 on B with ARC on, A switched off.
            line.model.SetRoute(1, 3);
            line.model.SetRoute(2, 1);
            line.model.SetArc(2, true);
            line.model.SetOutputEnabled(1, false);
            clickTab(IDC_TAB_MATRIX);
            after(800);
        },
        [&] {
            shot("main-matrix.png");
            clickTab(IDC_TAB_FIRMWARE);
            after(800);
        },
        [&] {
            shot("main-firmware.png");
            clickTab(IDC_TAB_GENERAL);
            dlg.SetWideLayout(true);  // the system menu's network item
            after(600);
        },
        [&] {
            shot("main-wide.png");
            dlg.SetWideLayout(false);
            after(300);
        },
        [&] { click(main, IDC_CLOSE); },
    };
    after(800);
    dlg.DoModal();
    return failures ? 1 : 0;
}

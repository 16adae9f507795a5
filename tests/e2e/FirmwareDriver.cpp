#include "FirmwareDriver.h"

#include <spawn.h>
#include <sys/wait.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>

#include "kit/qt/QtWindow.h"
#include "mainwindow/ControlIds.h"
#include "pages/CFWDlg.h"

extern char** environ;

namespace hmc::e2e {

bool MakeFirmwareFile(const std::string& tool, const std::vector<std::uint8_t>& plain,
                      const std::string& dir, const std::string& path, std::string* error) {
    const std::string in = dir + "/image.plain";
    std::FILE* f = std::fopen(in.c_str(), "wb");
    if (!f || std::fwrite(plain.data(), 1, plain.size(), f) != plain.size()) {
        if (f) std::fclose(f);
        *error = "cannot write " + in;
        return false;
    }
    std::fclose(f);
    std::vector<std::string> args{tool, in, path};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        *error = "cannot start " + tool;
        return false;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = tool + " failed";
        return false;
    }
    return true;
}

kit::Window* FirmwareDriver::Page() const { return rig_.App().firmwarePage.Window(); }

std::string FirmwareDriver::Log() const {
    return Page() ? Page()->Text(IDC_FW_LOG) : std::string();
}

bool FirmwareDriver::ShowPage(int timeoutMs) {
    kit::qt::QtWindow* main = rig_.Main();
    if (!main) return false;
    // The tab labels are painted on the main window's surface: a press there switches pages.
    const kit::Rect r = main->ControlRect(IDC_TAB_FIRMWARE);
    rig_.Dlg().OnLButtonDown(r.x + r.w / 2, r.y + r.h / 2);
    return PollUntil([&] { return Page() && !Page()->Text(IDC_FW_DEVICE).empty(); }, timeoutMs);
}

bool FirmwareDriver::OpenFile(const std::string& path, int timeoutMs) {
    auto* page = dynamic_cast<kit::qt::QtWindow*>(Page());
    auto* open = page ? qobject_cast<QAbstractButton*>(page->ControlWidget(IDC_FW_OPEN)) : nullptr;
    if (!open) return false;
    // The operator picks the file once the dialog is up, again on the next tick if the dialog
    // did not take it yet (it reads its folder in the background); a dialog still open at the
    // deadline is cancelled so the click returns.
    int tries = 0;
    int waited = 0;
    QTimer operatorHand;
    operatorHand.setInterval(50);
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        waited += 50;
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        if (waited > timeoutMs) {
            dialog->reject();
            return;
        }
        ++tries;
        dialog->selectFile(QString::fromStdString(path));
        // selectFile leaves the name field alone while it has the focus: type it there.
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(QString::fromStdString(path));
        static_cast<QDialog*>(dialog)->accept();  // as the dialog's Open button does
    });
    operatorHand.start();
    open->click();  // returns when the dialog has closed
    operatorHand.stop();
    return tries > 0 && Page()->Text(IDC_FW_PATH) == path;
}

bool FirmwareDriver::Start() {
    auto* page = dynamic_cast<kit::qt::QtWindow*>(Page());
    auto* start =
        page ? qobject_cast<QAbstractButton*>(page->ControlWidget(IDC_FW_START)) : nullptr;
    if (!start || !start->isEnabled()) return false;
    start->click();
    return rig_.App().state.requestIdle == 0;
}

bool FirmwareDriver::WaitForEnd(int timeoutMs) {
    return PollUntil([&] { return rig_.App().state.requestIdle == 1; }, timeoutMs);
}

}  // namespace hmc::e2e

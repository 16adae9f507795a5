// The controller writes nothing into the user's home folder: each of its open-file dialogs,
// opened and cancelled as an operator would, leaves a fresh home folder as empty as it was.
// (Qt's own file dialog saves its history into ~/.config/QtProject.conf when it closes unless the
// program stops it.) The home folder is made before Qt reads any path from the environment, so
// this binary has its own main.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ControllerRig.h"
#include "SimProcess.h"
#include "kit/qt/QtWindow.h"
#include "links/CSerialPort.h"
#include "mainwindow/ControlIds.h"
#include "pages/CEDIDDlg.h"
#include "pages/CFWDlg.h"

namespace hmc::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int WAIT_MS = 5000;

std::string g_home;  // this process's fresh home folder

// Every file and folder below the home folder, as paths relative to it.
std::vector<std::string> Written() {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(g_home, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        found.push_back(fs::relative(it->path(), g_home).string());
    return found;
}

struct DialogCase {
    const char* name;
    int tab;     // the page's tab on the main window
    int button;  // the button on the page that opens the dialog
    kit::Window* (*page)(CHDMIMatrixApp&);
};

// Shown by name in GoogleTest's messages.
void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class FileDialogWritesNothing : public ::testing::TestWithParam<DialogCase> {
protected:
    void SetUp() override {
        ASSERT_FALSE(g_home.empty()) << "no fresh home folder";
        ASSERT_TRUE(Written().empty()) << "the home folder is not fresh";
        ASSERT_TRUE(sim.Ok()) << "mkdtemp failed";
        ::setenv("HMC_PORT_DIR", sim.PortDir().c_str(), 1);
        std::string error;
        ASSERT_TRUE(sim.Start(HMC_SIM_EXE, {"--com", "203", "--tcp-port", "0"}, WAIT_MS, &error))
            << error;
        rig = std::make_unique<ControllerRig>(serial);
        ASSERT_TRUE(rig->Create());
        ASSERT_TRUE(rig->SelectPort("COM203", WAIT_MS)) << "COM203 never listed";
        ASSERT_TRUE(rig->Click(IDC_COM_CONNECT, WAIT_MS)) << rig->LastError();
    }
    void TearDown() override {
        rig.reset();
        sim.Kill();
        ::unsetenv("HMC_PORT_DIR");
    }

    kit::qt::QtWindow* Page() {
        return dynamic_cast<kit::qt::QtWindow*>(GetParam().page(rig->App()));
    }

    SimProcess sim;
    CSerialPort serial;
    std::unique_ptr<ControllerRig> rig;
};

TEST_P(FileDialogWritesNothing, OpenedAndCancelled) {
    // The tab labels are painted on the main window's surface: a press there switches pages.
    const kit::Rect r = rig->Main()->ControlRect(GetParam().tab);
    rig->Dlg().OnLButtonDown(r.x + r.w / 2, r.y + r.h / 2);
    ASSERT_TRUE(PollUntil([&] { return Page() && rig->App().state.requestIdle == 1; }, WAIT_MS))
        << "the page did not settle";
    auto* open = qobject_cast<QAbstractButton*>(Page()->ControlWidget(GetParam().button));
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(open->isEnabled());

    // The operator looks at the dialog and cancels it.
    bool shown = false;
    QTimer hand;
    hand.setInterval(20);
    QObject::connect(&hand, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            shown = dialog->isVisible();
            dialog->reject();
        }
    });
    hand.start();
    open->click();  // returns when the dialog has closed
    hand.stop();
    ASSERT_TRUE(shown) << "no file dialog came up";
    EXPECT_EQ(rig->App().state.requestIdle, 1);

    // Closing the whole window writes nothing either.
    rig.reset();
    QCoreApplication::processEvents();
    const std::vector<std::string> written = Written();
    EXPECT_TRUE(written.empty()) << "written into the home folder: "
                                 << ::testing::PrintToString(written);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, FileDialogWritesNothing,
    ::testing::Values(DialogCase{"EdidFile", IDC_TAB_EDID, IDC_EDID_FILE_OPEN,
                                 [](CHDMIMatrixApp& a) { return a.edidPage.Window(); }},
                      DialogCase{"FirmwareFile", IDC_TAB_FIRMWARE, IDC_FW_OPEN,
                                 [](CHDMIMatrixApp& a) { return a.firmwarePage.Window(); }}),
    [](const ::testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hmc::e2e

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    // A fresh, empty home folder, with no XDG folder elsewhere: whatever Qt or the controller
    // would save for the user lands below it.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hmc-home-XXXXXX";
    if (::mkdtemp(pattern.data())) hmc::e2e::g_home = pattern;
    ::setenv("HOME", hmc::e2e::g_home.c_str(), 1);
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        ::unsetenv(var);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    int rc = 0;
    {
        int qtArgc = 1;
        char name[] = "tests";
        char* qtArgv[] = {name, nullptr};
        QApplication app(qtArgc, qtArgv);
        rc = RUN_ALL_TESTS();
    }
    if (!hmc::e2e::g_home.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(hmc::e2e::g_home, ec);
    }
    return rc;
}

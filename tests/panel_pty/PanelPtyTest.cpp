// The main window with the real serial link on a pseudo-terminal registered as a virtual COM
// port: connect, receive, lose the link when the far end hangs up.

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "links/CPortEnumerator.h"
#include "links/CSerialPort.h"
#include "tests/support/Session.h"

namespace hmc::test {
namespace {

// Serial monitor threads of this process.
int MonitorThreads() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            n += name == CSerialPort::MONITOR_THREAD_NAME;
        }
        closedir(d);
    }
    return n;
}

class PanelPty : public ::testing::Test {
protected:
    std::string aliasDir;
    int master = -1;
    kit::virt::VirtualKit kit;
    std::unique_ptr<CSerialPort> serial;
    std::unique_ptr<CPortEnumerator> ports;
    std::unique_ptr<CHDMIMatrixApp> app;
    std::unique_ptr<CHDMIMatrixDlg> dlg;
    kit::virt::VirtualWindow* main = nullptr;

    void SetUp() override {
        char tmpl[] = "/tmp/hmc-panel-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        aliasDir = tmpl;
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        std::filesystem::create_symlink(ptsname(master), aliasDir + "/COM150");
        setenv("HMC_PORT_DIR", aliasDir.c_str(), 1);
        serial = std::make_unique<CSerialPort>();
        // No real devices: an empty fake sysfs, the real /proc for the held-port check.
        std::filesystem::create_directories(aliasDir + "/sys/class/tty");
        ports = std::make_unique<CPortEnumerator>(aliasDir + "/sys", "/dev", "/proc", aliasDir);
        app = std::make_unique<CHDMIMatrixApp>(kit, *serial, *ports);
        dlg = std::make_unique<CHDMIMatrixDlg>(app->Parts());
        ASSERT_TRUE(dlg->Create());
        main = kit.Find(IDD_MAIN);
        // The serial monitor sends every byte from its own thread: let the loop wait for them.
        kit.SetExternalGrace(20);
    }
    void TearDown() override {
        dlg.reset();
        app.reset();
        serial.reset();
        if (master >= 0) close(master);
        std::filesystem::remove_all(aliasDir);
    }
};

TEST_F(PanelPty, ConnectReceiveAndLoseTheLinkWhenTheFarEndHangsUp) {
    ASSERT_EQ(main->Text(IDC_PORT_LIST), "COM150");
    ASSERT_TRUE(main->Click(IDC_COM_CONNECT));
    ASSERT_EQ(app->state.serialConnected, 1);
    EXPECT_EQ(main->Text(IDC_COM_CONNECT), "未接続");
    EXPECT_TRUE(kit.PumpUntil([] { return MonitorThreads() == 1; }, 5000));

    // A beep state reply from the switch ticks the box.
    // (The monitor purges the line when it starts, so the reply is repeated until it lands.)
    auto reply = Frame(0x01, 0x0B);
    bool ticked = false;
    for (int i = 0; i < 50 && !ticked; ++i) {
        ASSERT_EQ(write(master, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
        ticked = kit.PumpUntil([&] { return main->Checked(IDC_BEEP); }, 100);
    }
    ASSERT_TRUE(ticked);

    // What the controller sends reaches the far end.
    main->Click(IDC_BEEP);
    std::uint8_t buf[64];
    std::size_t got = 0;
    for (int i = 0; i < 500 && got < 13; ++i) {
        ssize_t n = read(master, buf + got, sizeof buf - got);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else
            usleep(2000);
    }
    ASSERT_EQ(got, 13u);
    EXPECT_EQ(Hex(buf, 13), "A5 5B 06 01 F0 00 00 00 00 00 00 00 09");

    // The far end goes away: the panel returns to "接続" without a word and refreshes again.
    close(master);
    master = -1;
    EXPECT_TRUE(kit.PumpUntil([&] { return main->Text(IDC_COM_CONNECT) == "接続"; }, 5000));
    EXPECT_EQ(app->state.serialConnected, 0);
    EXPECT_TRUE(main->Enabled(IDC_PORT_LIST));
    EXPECT_TRUE(main->TimerRunning(TIMER_PORT_REFRESH));
    EXPECT_EQ(app->state.messageOpen, 0);
    EXPECT_TRUE(kit.ModalHistory().empty());
    // The monitor thread has ended: nothing is left to spin.
    EXPECT_TRUE(kit.PumpUntil([] { return MonitorThreads() == 0; }, 5000));
    // Like an unplugged adapter, the device node is gone once the link let go of it, and the
    // port leaves the list at the next refresh.
    EXPECT_FALSE(std::filesystem::exists(aliasDir + "/COM150"));
    kit.RunFor(PORT_REFRESH_MS);
    EXPECT_EQ(main->ListCount(IDC_PORT_LIST), 0);
}

TEST_F(PanelPty, ClosingWhileBytesStreamInEndsTheMonitorBeforeTheWindowGoes) {
    ASSERT_TRUE(main->Click(IDC_COM_CONNECT));
    ASSERT_EQ(app->state.serialConnected, 1);
    ASSERT_TRUE(kit.PumpUntil([] { return MonitorThreads() == 1; }, 5000));

    // The switch keeps talking: beep state replies, back to back (never blocking, so that the
    // talker can stop once nobody reads any more).
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::atomic<bool> done{false};
    std::thread talker([&] {
        const auto reply = Frame(0x01, 0x0B);
        while (!done.load())
            if (write(master, reply.data(), reply.size()) < 0) usleep(100);
    });
    ASSERT_TRUE(kit.PumpUntil([&] { return main->Checked(IDC_BEEP); }, 5000));

    // The operator closes the program in the middle of the stream.
    dlg.reset();
    const int monitorsLeft = MonitorThreads();
    done.store(true);
    talker.join();
    EXPECT_EQ(monitorsLeft, 0) << "the serial monitor outlived the main window";
}

TEST_F(PanelPty, APortHeldByAnotherOpenIsLeftOutAndCannotBeOpened) {
    CSerialPort other;
    ASSERT_TRUE(other.Open(main, 150, 19200, u'N', 8, 2, 3));
    kit.SetExternalGrace(0);
    kit.RunFor(PORT_REFRESH_MS);
    EXPECT_EQ(main->ListCount(IDC_PORT_LIST), 0);
    other.RequestStop();
}

}  // namespace
}  // namespace hmc::test

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TempTree.h"
#include "links/CPortEnumerator.h"

namespace hmc {
namespace {

// A machine made of files: sysfs tty entries with their devices and drivers, device nodes
// (plain files here), a /proc with processes and locks, and an alias folder.
class FakeMachine : public ::testing::Test {
protected:
    // A tty in sysfs with a device bound to driver (empty: a device without a driver) and a
    // node in dev/. usbProduct non-empty puts the device below a USB device with that product.
    void AddTty(const std::string& name, const std::string& driver, const std::string& type = {},
                const std::string& usbProduct = {}) {
        std::string device = "sys/devices/platform/" + name + "-port";
        if (!usbProduct.empty()) {
            const std::string usb = "sys/devices/pci0/usb1/1-" + name;
            tree_.File(usb + "/idVendor", "0403\n");
            tree_.File(usb + "/product", usbProduct + "\n");
            tree_.File(usb + "/manufacturer", "Maker of " + usbProduct + "\n");
            device = usb + "/1-" + name + ":1.0/" + name + "-port";
        }
        tree_.Dir(device);
        if (!driver.empty()) {
            tree_.Dir("sys/bus/drivers/" + driver);
            tree_.Link(device + "/driver", tree_.Path("sys/bus/drivers/" + driver));
        }
        tree_.Dir("sys/class/tty/" + name);
        tree_.Link("sys/class/tty/" + name + "/device", tree_.Path(device));
        if (!type.empty()) tree_.File("sys/class/tty/" + name + "/type", type + "\n");
        tree_.File("dev/" + name);
    }
    // A tty without a device, as the virtual consoles are.
    void AddVirtualTty(const std::string& name) {
        tree_.Dir("sys/class/tty/" + name);
        tree_.File("dev/" + name);
    }
    void AddAlias(int com, const std::string& target) {
        tree_.Link("ports/COM" + std::to_string(com), target);
    }
    // Process pid has descriptor fd open on path.
    void HoldOpen(int pid, int fd, const std::string& path) {
        tree_.Link("proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), path);
    }
    void LockFile(int pid, const std::string& path) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        char line[128];
        std::snprintf(line, sizeof line, "1: FLOCK  ADVISORY  WRITE %d %02x:%02x:%llu 0 EOF\n", pid,
                      major(st.st_dev), minor(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        tree_.File("proc/locks", line);
    }

    std::vector<SSerInfo> Enumerate() {
        CPortEnumerator enumerator(tree_.Path("sys"), tree_.Path("dev"), tree_.Path("proc"),
                                   tree_.Path("ports"));
        std::vector<SSerInfo> ports;
        std::string error;
        EXPECT_TRUE(enumerator.Enumerate(ports, error)) << error;
        return ports;
    }
    static std::vector<std::string> Names(const std::vector<SSerInfo>& ports) {
        std::vector<std::string> names;
        for (const SSerInfo& p : ports) names.push_back(p.friendlyName);
        return names;
    }

    test::TempTree tree_;
};

TEST_F(FakeMachine, ListsRealAndVirtualPortsInComOrder) {
    AddTty("ttyS0", "serial8250", "4");
    AddTty("ttyS1", "serial8250", "0");  // no UART behind this line
    AddTty("ttyS2", "");                 // device without a driver
    AddTty("ttyUSB1", "ftdi_sio", "", "FT232R USB UART");
    AddTty("ttyUSB0", "cp210x", "", "CP2102 Bridge");  // hidden by alias COM33
    AddTty("ttyACM0", "cdc_acm");
    AddTty("ttyUSB2", "ftdi_sio");
    ASSERT_EQ(::unlink(tree_.Path("dev/ttyUSB2").c_str()), 0);  // no node in /dev
    AddTty("ttyGS0", "g_serial");                               // a family without numbers
    AddVirtualTty("tty0");
    AddVirtualTty("console");
    tree_.File("sim/pty-a");
    AddAlias(200, tree_.Path("sim/pty-a"));
    AddAlias(33, tree_.Path("sim/pty-a"));
    AddAlias(201, tree_.Path("sim/gone"));  // dangling
    tree_.File("ports/COM0");
    tree_.File("ports/COM256");
    tree_.File("ports/notes.txt");
    tree_.Link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB1");

    const std::vector<SSerInfo> ports = Enumerate();

    EXPECT_EQ(Names(ports), (std::vector<std::string>{
                                "Communications Port (COM1)",
                                "Virtual Serial Port (COM33)",
                                "FT232R USB UART (COM34)",
                                "USB Serial Device (COM65)",
                                "Virtual Serial Port (COM200)",
                            }));
    ASSERT_EQ(ports.size(), 5u);
    EXPECT_EQ(ports[0].devicePath, tree_.Path("dev/ttyS0"));
    EXPECT_FALSE(ports[0].isUsb);
    EXPECT_EQ(ports[1].devicePath, tree_.Path("ports/COM33"));
    EXPECT_EQ(ports[2].portName, "COM34");
    EXPECT_EQ(ports[2].devicePath, tree_.Path("dev/ttyUSB1"));
    EXPECT_TRUE(ports[2].isUsb);
    EXPECT_TRUE(ports[3].isUsb);
    // What a person recognises an adapter by.
    EXPECT_EQ(ports[2].manufacturer, "Maker of FT232R USB UART");
    EXPECT_EQ(ports[2].stableName,
              tree_.Path("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
    EXPECT_EQ(ports[3].stableName, "");
    EXPECT_EQ(ports[0].manufacturer, "");
    EXPECT_EQ(PortTooltip(ports[2]),
              "FT232R USB UART (Maker of FT232R USB UART)\n" + tree_.Path("dev/ttyUSB1") + "\n" +
                  tree_.Path("dev/serial/by-id/"
                             "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
    EXPECT_EQ(PortTooltip(ports[1]), "Virtual Serial Port\n" + tree_.Path("ports/COM33") +
                                         " \u2192 " + tree_.Path("sim/pty-a"));
}

TEST_F(FakeMachine, PortsHeldByAProcessAreLeftOutUntilReleased) {
    AddTty("ttyUSB0", "ftdi_sio");
    AddTty("ttyUSB1", "ftdi_sio");
    AddTty("ttyACM0", "cdc_acm");
    tree_.File("sim/pty-a");
    AddAlias(200, tree_.Path("sim/pty-a"));
    tree_.File("home/notes.txt");
    HoldOpen(4242, 0, tree_.Path("home/notes.txt"));
    HoldOpen(4242, 7, tree_.Path("dev/ttyUSB1"));  // a terminal program on COM34
    HoldOpen(4300, 3, "socket:[12345]");
    tree_.Dir("proc/self/fd");
    LockFile(4400, tree_.Path("sim/pty-a"));  // another controller on COM200

    EXPECT_EQ(Names(Enumerate()),
              (std::vector<std::string>{"USB Serial Port (COM33)", "USB Serial Device (COM65)"}));

    ASSERT_EQ(::unlink(tree_.Path("proc/4242/fd/7").c_str()), 0);
    tree_.File("proc/locks", "");
    EXPECT_EQ(
        Names(Enumerate()),
        (std::vector<std::string>{"USB Serial Port (COM33)", "USB Serial Port (COM34)",
                                  "USB Serial Device (COM65)", "Virtual Serial Port (COM200)"}));
}

TEST_F(FakeMachine, EveryNumberAtMostOnceAndNothingAboveCom255) {
    AddTty("ttyS0", "serial8250", "4");
    AddTty("ttyUSB5", "ftdi_sio");
    tree_.File("sim/pty");
    for (int com = 1; com <= 300; ++com) AddAlias(com, tree_.Path("sim/pty"));

    const std::vector<SSerInfo> ports = Enumerate();

    ASSERT_EQ(ports.size(), 255u);
    EXPECT_LE(ports.size(), CPortEnumerator::MAX_PORTS);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(ports[i].portName, "COM" + std::to_string(i + 1));
        EXPECT_EQ(ports[i].devicePath, tree_.Path("ports/" + ports[i].portName));
    }
}

TEST_F(FakeMachine, WithoutSysfsOrProcTheAliasesAreStillListed) {
    tree_.File("sim/pty");
    AddAlias(130, tree_.Path("sim/pty"));
    EXPECT_EQ(Names(Enumerate()), (std::vector<std::string>{"Virtual Serial Port (COM130)"}));
}

TEST_F(FakeMachine, PortsThisUserMayNotOpenAreLeftOut) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "runs only as a user other than root (root may open every port, so "
                        "none would be left out)";
    AddTty("ttyUSB0", "ftdi_sio");
    AddTty("ttyUSB1", "ftdi_sio");
    ASSERT_EQ(::chmod(tree_.Path("dev/ttyUSB0").c_str(), 0), 0);
    EXPECT_EQ(Names(Enumerate()), (std::vector<std::string>{"USB Serial Port (COM34)"}));
}

// On the live machine the ports come from udev; walking the same sysfs by hand finds the same.
TEST(LiveMachine, UdevAndTheSysfsWalkAgree) {
    const std::string aliases = ::testing::TempDir() + "/no-aliases";
    auto list = [&](const std::string& sysRoot) {
        CPortEnumerator enumerator(sysRoot, "/dev", "/proc", aliases);
        std::vector<SSerInfo> ports;
        std::string error;
        EXPECT_TRUE(enumerator.Enumerate(ports, error)) << sysRoot << ": " << error;
        std::vector<std::string> seen;
        for (const SSerInfo& p : ports)
            seen.push_back(p.friendlyName + " " + p.devicePath + " " + p.manufacturer);
        return seen;
    };
    EXPECT_EQ(list("/sys"), list("/sys/."));
}

}  // namespace
}  // namespace hmc

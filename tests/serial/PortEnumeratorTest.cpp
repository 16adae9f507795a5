#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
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
    // A pseudo-terminal, as a simulator makes one: the path of its slave side.
    std::string Pty() {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master, 0);
        EXPECT_EQ(::grantpt(master), 0);
        EXPECT_EQ(::unlockpt(master), 0);
        masters_.push_back(master);
        char name[128] = {};
        EXPECT_EQ(::ptsname_r(master, name, sizeof name), 0);
        return name;
    }
    void TearDown() override {
        for (int fd : masters_) ::close(fd);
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
    std::vector<int> masters_;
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
    const std::string pty = Pty();
    AddAlias(200, pty);
    AddAlias(33, pty);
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
    EXPECT_EQ(PortTooltip(ports[1]),
              "Virtual Serial Port\n" + tree_.Path("ports/COM33") + " \u2192 " + pty);
}

TEST_F(FakeMachine, PortsHeldByAProcessAreLeftOutUntilReleased) {
    AddTty("ttyUSB0", "ftdi_sio");
    AddTty("ttyUSB1", "ftdi_sio");
    AddTty("ttyACM0", "cdc_acm");
    const std::string pty = Pty();
    AddAlias(200, pty);
    tree_.File("home/notes.txt");
    HoldOpen(4242, 0, tree_.Path("home/notes.txt"));
    HoldOpen(4242, 7, tree_.Path("dev/ttyUSB1"));  // a terminal program on COM34
    HoldOpen(4300, 3, "socket:[12345]");
    tree_.Dir("proc/self/fd");
    LockFile(4400, pty);  // another controller on COM200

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
    const std::string pty = Pty();
    for (int com = 1; com <= 300; ++com) AddAlias(com, pty);

    const std::vector<SSerInfo> ports = Enumerate();

    ASSERT_EQ(ports.size(), 255u);
    EXPECT_LE(ports.size(), CPortEnumerator::MAX_PORTS);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(ports[i].portName, "COM" + std::to_string(i + 1));
        EXPECT_EQ(ports[i].devicePath, tree_.Path("ports/" + ports[i].portName));
    }
}

TEST_F(FakeMachine, WithoutSysfsOrProcTheAliasesAreStillListed) {
    AddAlias(130, Pty());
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

namespace hmc {
namespace {

// What an alias may lead to: only a serial device is listed, and nothing is opened to find out.
class AliasTargets : public FakeMachine {};

TEST_F(AliasTargets, OnlyAnAliasLeadingToASerialDeviceIsListed) {
    tree_.File("files/plain.txt", "hello");
    ASSERT_EQ(::mkfifo(tree_.Path("files/fifo").c_str(), 0600), 0);
    tree_.Dir("files/folder");
    const std::string pty = Pty();
    struct Row {
        int com;
        std::string target;
        bool listed;
    } rows[] = {
        {131, tree_.Path("files/plain.txt"), false},  // a regular file
        {132, tree_.Path("files/fifo"), false},       // a FIFO
        {133, "/dev/null", false},
        {134, "/dev/zero", false},
        {135, tree_.Path("files/folder"), false},
        {136, tree_.Path("files/gone"), false},  // a dangling link
        {137, pty, true},
    };
    for (const Row& r : rows) AddAlias(r.com, r.target);

    const std::vector<SSerInfo> ports = Enumerate();

    for (const Row& r : rows) {
        const bool listed = std::any_of(ports.begin(), ports.end(), [&](const SSerInfo& p) {
            return p.portName == "COM" + std::to_string(r.com);
        });
        EXPECT_EQ(listed, r.listed) << r.target;
    }
}

TEST_F(AliasTargets, ADeviceThatSysfsFilesUnderTtyIsListed) {
    // sysfs decides which character devices are serial ones: here it says /dev/null's numbers
    // belong to a tty, so the alias is listed; without that entry it is not.
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    AddAlias(140, "/dev/null");
    EXPECT_TRUE(Enumerate().empty());
    const std::string numbers =
        std::to_string(major(null.st_rdev)) + ":" + std::to_string(minor(null.st_rdev));
    tree_.Dir("sys/class/tty");
    tree_.Link("sys/dev/char/" + numbers + "/subsystem", tree_.Path("sys/class/tty"));
    EXPECT_EQ(Names(Enumerate()), (std::vector<std::string>{"Virtual Serial Port (COM140)"}));
}

// Who holds a port is found by one walk over the processes' descriptors, then followed by the
// opens and closes of the node itself.
TEST_F(FakeMachine, TheDescriptorsAreWalkedOnlyWhenTheCountsCannotTell) {
    AddTty("ttyUSB0", "ftdi_sio");
    AddTty("ttyUSB1", "ftdi_sio");
    HoldOpen(4242, 7, tree_.Path("dev/ttyUSB1"));
    CPortEnumerator enumerator(tree_.Path("sys"), tree_.Path("dev"), tree_.Path("proc"),
                               tree_.Path("ports"));
    auto names = [&] {
        std::vector<SSerInfo> ports;
        std::string error;
        EXPECT_TRUE(enumerator.Enumerate(ports, error)) << error;
        return Names(ports);
    };
    auto openAndClose = [&](const std::string& node) {
        const int fd = ::open(tree_.Path(node).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ::close(fd);
    };
    const std::vector<std::string> both = {"USB Serial Port (COM33)", "USB Serial Port (COM34)"};
    const std::vector<std::string> first = {"USB Serial Port (COM33)"};

    EXPECT_EQ(names(), first);
    EXPECT_EQ(enumerator.DescriptorWalks(), 1u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(names(), first);
    EXPECT_EQ(enumerator.DescriptorWalks(), 1u) << "nothing changed: nothing walked";

    // Another program opens the free port and closes it again: counted, not walked.
    const int fd = ::open(tree_.Path("dev/ttyUSB0").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(names(), std::vector<std::string>{});
    ::close(fd);
    EXPECT_EQ(names(), first);
    for (int i = 0; i < 20; ++i) openAndClose("dev/ttyUSB0");
    EXPECT_EQ(names(), first);
    EXPECT_EQ(enumerator.DescriptorWalks(), 1u);

    // Someone opens and closes the held port: the holder found by the walk still has it.
    openAndClose("dev/ttyUSB1");
    EXPECT_EQ(names(), first);
    EXPECT_EQ(enumerator.DescriptorWalks(), 1u);

    // The holder lets go while others have opened it since: only a walk can tell.
    ASSERT_EQ(::unlink(tree_.Path("proc/4242/fd/7").c_str()), 0);
    openAndClose("dev/ttyUSB1");
    EXPECT_EQ(names(), both);
    EXPECT_EQ(enumerator.DescriptorWalks(), 2u);
}

}  // namespace
}  // namespace hmc

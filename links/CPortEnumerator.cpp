#include "links/CPortEnumerator.h"

#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "links/ComPortNames.h"
#include "links/PortAliasDir.h"
#include "links/SerialDeviceCheck.h"

namespace hmc {

namespace {

using SCandidate = CPortEnumerator::SCandidate;

// The first line of a small attribute file, without trailing white space; "" when unreadable.
std::string ReadAttribute(const std::string& path) {
    char buffer[256];
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return {};
    std::string line(buffer, static_cast<std::size_t>(n));
    if (const auto end = line.find('\n'); end != std::string::npos) line.resize(end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    return line;
}

std::string LinkBaseName(const std::string& link) {
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    std::string text(target, static_cast<std::size_t>(n));
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

struct SUsbDevice {
    bool found = false;
    std::string product;
    std::string manufacturer;
};

// The USB device above a tty's device directory (the one with idVendor), if any, by walking
// sysfs (the fake trees of the tests).
SUsbDevice FindUsbDevice(const std::string& deviceLink) {
    char resolved[PATH_MAX];
    if (!::realpath(deviceLink.c_str(), resolved)) return {};
    std::string dir = resolved;
    for (int level = 0; level < 4 && dir.size() > 1; ++level) {
        if (Exists(dir + "/idVendor"))
            return {true, ReadAttribute(dir + "/product"), ReadAttribute(dir + "/manufacturer")};
        const auto slash = dir.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        dir.resize(slash);
    }
    return {};
}

std::string Text(const char* s) { return s ? s : ""; }

bool OnUsbBus(const std::string& deviceLink, const std::string& ttyName) {
    if (ttyName.starts_with("ttyUSB") || ttyName.starts_with("ttyACM")) return true;
    char resolved[PATH_MAX];
    return ::realpath(deviceLink.c_str(), resolved) && std::strstr(resolved, "/usb") != nullptr;
}

// The same from udev's view of the live machine.
SUsbDevice FindUsbDeviceFromUdev(udev* u, const std::string& ttyName) {
    SUsbDevice usb;
    if (!u) return usb;
    udev_device* d = ::udev_device_new_from_subsystem_sysname(u, "tty", ttyName.c_str());
    if (!d) return usb;
    if (udev_device* parent =
            ::udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_device")) {
        usb.found = true;
        usb.product = Text(::udev_device_get_sysattr_value(parent, "product"));
        usb.manufacturer = Text(::udev_device_get_sysattr_value(parent, "manufacturer"));
    }
    ::udev_device_unref(d);
    return usb;
}

// The stable name udev gives a USB serial device: the link in devRoot/serial/by-id that leads
// to node, or "".
std::string FindStableName(const std::string& devRoot, const std::string& node) {
    char target[PATH_MAX];
    if (!::realpath(node.c_str(), target)) return {};
    const std::string dir = devRoot + "/serial/by-id";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return {};
    std::string found;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char resolved[PATH_MAX];
        const std::string link = dir + "/" + e->d_name;
        if (::realpath(link.c_str(), resolved) && std::strcmp(resolved, target) == 0) {
            found = link;
            break;
        }
    }
    ::closedir(d);
    return found;
}

std::string DefaultDescription(const std::string& ttyName) {
    if (ttyName.starts_with("ttyUSB")) return "USB Serial Port";
    if (ttyName.starts_with("ttyACM")) return "USB Serial Device";
    if (ttyName.starts_with("ttyAMA")) return "Serial Port";
    return "Communications Port";
}

void Name(SCandidate& c, const std::string& description) {
    c.info.portName = ComPortName(c.com);
    c.info.description = description;
    c.info.friendlyName = description + " (" + c.info.portName + ")";
}

bool Accessible(const std::string& path) { return ::access(path.c_str(), R_OK | W_OK) == 0; }

// An 8250-family line (the driver is serial8250, or the serial core's "port" on newer kernels)
// without a UART behind it reads type 0; the attribute is read so that the port itself is never
// touched.
bool IsPhantomUart(const std::string& ttyDir, const std::string& name, const std::string& driver) {
    if (!name.starts_with("ttyS")) return false;
    if (driver != "serial8250" && driver != "port") return false;
    return ReadAttribute(ttyDir + "/type") == "0";
}

}  // namespace

CPortEnumerator::CPortEnumerator(std::string sysRoot, std::string devRoot, std::string procRoot,
                                 std::string aliasDir)
    : sysRoot_(std::move(sysRoot)),
      devRoot_(std::move(devRoot)),
      procRoot_(std::move(procRoot)),
      aliasDir_(std::move(aliasDir)),
      m_holders(procRoot_) {}

CPortEnumerator::~CPortEnumerator() {
    if (m_udev) ::udev_unref(m_udev);
}

bool CPortEnumerator::Enumerate(std::vector<SSerInfo>& out, std::string& error) {
    out.clear();
    std::vector<SCandidate> devices;
    // The ttys: the name and the driver's link decide, nothing else is read for the others.
    const std::string classDir = sysRoot_ + "/class/tty";
    if (DIR* dir = ::opendir(classDir.c_str())) {
        const bool live = sysRoot_ == "/sys";
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            const int com = ComNumberForTtyName(name);
            if (com == 0) continue;  // console, tty<n>, ptmx and other families: not ours
            const std::string base = classDir + "/" + name;
            const std::string driver = LinkBaseName(base + "/device/driver");
            if (driver.empty()) continue;  // no device bound to a driver
            if (IsPhantomUart(base, name, driver)) continue;

            SCandidate c;
            c.com = com;
            c.info.devicePath = devRoot_ + "/" + name;
            c.node.path = c.info.devicePath;
            if (::stat(c.node.path.c_str(), &c.node.st) != 0 || S_ISDIR(c.node.st.st_mode))
                continue;
            // Only a device below a USB bus has a product and maker to ask about.
            SUsbDevice usb;
            if (!OnUsbBus(base + "/device", name)) {
            } else if (live) {
                if (!m_udev) m_udev = ::udev_new();
                usb = FindUsbDeviceFromUdev(m_udev, name);
            } else {
                usb = FindUsbDevice(base + "/device");
            }
            c.info.isUsb = usb.found || name.starts_with("ttyUSB") || name.starts_with("ttyACM");
            if (c.info.isUsb) {
                c.info.manufacturer = usb.manufacturer;
                c.info.stableName = FindStableName(devRoot_, c.info.devicePath);
            }
            Name(c, usb.product.empty() ? DefaultDescription(name) : usb.product);
            devices.push_back(std::move(c));
        }
        ::closedir(dir);
    } else if (errno != ENOENT && errno != ENOTDIR) {
        error = classDir + ": " + std::strerror(errno);
        return false;
    }  // no sysfs: no hardware ports

    // The aliases: only those that lead to a serial device.
    std::vector<SCandidate> candidates;
    const std::string aliasDir = aliasDir_.empty() ? PortAliasDir() : aliasDir_;
    if (DIR* dir = aliasDir.empty() ? nullptr : ::opendir(aliasDir.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            SCandidate c;
            c.com = ComNumberForAliasName(entry->d_name);
            if (c.com == 0) continue;
            c.info.devicePath = aliasDir + "/" + entry->d_name;
            c.node.path = c.info.devicePath;
            const ESerialNode kind = ClassifySerialPath(c.node.path, sysRoot_, &c.node.st);
            if (!IsSerialNode(kind)) continue;
            c.node.pty = kind == ESerialNode::Pty;
            char target[PATH_MAX];
            if (::realpath(c.info.devicePath.c_str(), target)) c.info.aliasTarget = target;
            Name(c, "Virtual Serial Port");
            candidates.push_back(std::move(c));
        }
        ::closedir(dir);
    }
    // An alias takes its number away from a device, as it does when the port is opened.
    for (SCandidate& d : devices) {
        const bool shadowed = std::any_of(candidates.begin(), candidates.end(),
                                          [&](const SCandidate& a) { return a.com == d.com; });
        if (!shadowed) candidates.push_back(std::move(d));
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const SCandidate& a, const SCandidate& b) { return a.com < b.com; });
    m_candidates = std::move(candidates);
    m_scanned = true;
    Publish(out);
    return true;
}

bool CPortEnumerator::Recheck(std::vector<SSerInfo>& out, std::string& error) {
    if (!m_scanned) return Enumerate(out, error);
    out.clear();
    Publish(out);
    return true;
}

void CPortEnumerator::Publish(std::vector<SSerInfo>& out) {
    std::vector<CPortHolders::SNode> nodes;
    for (SCandidate& c : m_candidates) {
        c.accessible = Accessible(c.info.devicePath);
        if (c.accessible) nodes.push_back(c.node);
    }
    std::vector<bool> held;
    m_holders.Judge(nodes, held);
    std::size_t k = 0;
    for (const SCandidate& c : m_candidates) {
        if (!c.accessible) continue;
        if (held[k++]) continue;
        if (out.size() == MAX_PORTS) break;
        out.push_back(c.info);
    }
}

}  // namespace hmc

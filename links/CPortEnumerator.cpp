#include "links/CPortEnumerator.h"

#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include "links/ComPortNames.h"
#include "links/PortAliasDir.h"

namespace hmc {

namespace {

struct SCandidate {
    int com = 0;
    SSerInfo info;
    struct stat st {};
    bool held = false;
};

// Pseudo-terminal slaves (/dev/pts/N) use majors 136 to 143.
bool IsPtySlave(const struct stat& st) {
    return S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

// The same device: by device number for device nodes (a node may exist in several places),
// else by inode.
bool SameDevice(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The first line of a small attribute file, without trailing white space; "" when unreadable.
std::string ReadAttribute(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' ||
                             line.back() == '\t'))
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

// The USB device above a tty's device directory (the one with idVendor), if any.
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

// What decides whether a tty is one of our ports, however it was found.
struct STtyFacts {
    std::string name;    // ttyUSB0
    std::string driver;  // of the device behind the tty; "" when none is bound
    std::string type;    // the tty's UART type attribute, when it has one
    SUsbDevice usb;
};

void AddIfPort(const STtyFacts& f, const std::string& devRoot, std::vector<SCandidate>& out) {
    SCandidate c;
    c.com = ComNumberForTtyName(f.name);
    if (c.com == 0) return;        // console, tty<n>, ptmx and other families: not ours
    if (f.driver.empty()) return;  // no device bound to a driver
    // An 8250 line without a UART behind it reads type 0; the attribute is read so that the
    // port itself is never touched.
    if (f.driver == "serial8250" && f.type == "0") return;

    c.info.devicePath = devRoot + "/" + f.name;
    if (::stat(c.info.devicePath.c_str(), &c.st) != 0 || S_ISDIR(c.st.st_mode)) return;
    if (::access(c.info.devicePath.c_str(), R_OK | W_OK) != 0) return;

    c.info.isUsb = f.usb.found || f.name.starts_with("ttyUSB") || f.name.starts_with("ttyACM");
    if (c.info.isUsb) {
        c.info.manufacturer = f.usb.manufacturer;
        c.info.stableName = FindStableName(devRoot, c.info.devicePath);
    }
    Name(c, f.usb.product.empty() ? DefaultDescription(f.name) : f.usb.product);
    out.push_back(std::move(c));
}

// The ttys under a sysfs root (a fake tree in the tests): false when the class folder exists
// but cannot be read.
bool CollectDevices(const std::string& sysRoot, const std::string& devRoot,
                    std::vector<SCandidate>& out, std::string& error) {
    const std::string classDir = sysRoot + "/class/tty";
    DIR* dir = ::opendir(classDir.c_str());
    if (!dir) {
        if (errno == ENOENT || errno == ENOTDIR) return true;  // no sysfs: no hardware ports
        error = classDir + ": " + std::strerror(errno);
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        STtyFacts f;
        f.name = entry->d_name;
        if (ComNumberForTtyName(f.name) == 0) continue;
        const std::string base = classDir + "/" + f.name;
        f.driver = LinkBaseName(base + "/device/driver");
        if (f.driver == "serial8250") f.type = ReadAttribute(base + "/type");
        if (!f.driver.empty()) f.usb = FindUsbDevice(base + "/device");
        AddIfPort(f, devRoot, out);
    }
    ::closedir(dir);
    return true;
}

std::string Text(const char* s) { return s ? s : ""; }

// The machine's ttys as udev knows them (it reads the live sysfs): false when udev fails.
bool CollectDevicesFromUdev(const std::string& devRoot, std::vector<SCandidate>& out,
                            std::string& error) {
    udev* u = ::udev_new();
    if (!u) {
        error = "udev cannot be used";
        return false;
    }
    udev_enumerate* e = ::udev_enumerate_new(u);
    bool ok = e && ::udev_enumerate_add_match_subsystem(e, "tty") >= 0 &&
              ::udev_enumerate_scan_devices(e) >= 0;
    if (!ok) error = "udev could not list the tty devices";
    udev_list_entry* entry = ok ? ::udev_enumerate_get_list_entry(e) : nullptr;
    for (; entry; entry = ::udev_list_entry_get_next(entry)) {
        udev_device* d = ::udev_device_new_from_syspath(u, ::udev_list_entry_get_name(entry));
        if (!d) continue;
        STtyFacts f;
        f.name = Text(::udev_device_get_sysname(d));
        if (ComNumberForTtyName(f.name) != 0) {
            // The device behind the tty and the USB device above it belong to d.
            if (udev_device* parent = ::udev_device_get_parent(d))
                f.driver = Text(::udev_device_get_driver(parent));
            if (f.driver == "serial8250") f.type = Text(::udev_device_get_sysattr_value(d, "type"));
            if (udev_device* usb =
                    ::udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_device")) {
                f.usb.found = true;
                f.usb.product = Text(::udev_device_get_sysattr_value(usb, "product"));
                f.usb.manufacturer = Text(::udev_device_get_sysattr_value(usb, "manufacturer"));
            }
            AddIfPort(f, devRoot, out);
        }
        ::udev_device_unref(d);
    }
    if (e) ::udev_enumerate_unref(e);
    ::udev_unref(u);
    return ok;
}

void CollectAliases(const std::string& aliasDir, std::vector<SCandidate>& out) {
    DIR* dir = ::opendir(aliasDir.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        SCandidate c;
        c.com = ComNumberForAliasName(entry->d_name);
        if (c.com == 0) continue;
        c.info.devicePath = aliasDir + "/" + entry->d_name;
        // stat follows the link: a dangling alias fails here.
        if (::stat(c.info.devicePath.c_str(), &c.st) != 0 || S_ISDIR(c.st.st_mode)) continue;
        if (::access(c.info.devicePath.c_str(), R_OK | W_OK) != 0) continue;
        char target[PATH_MAX];
        if (::realpath(c.info.devicePath.c_str(), target)) c.info.aliasTarget = target;
        Name(c, "Virtual Serial Port");
        out.push_back(std::move(c));
    }
    ::closedir(dir);
}

// Marks candidates with a lock listed in /proc/locks. A line reads
//   "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5 0 EOF"  (device major:minor in hex, inode decimal);
// waiters carry an extra "->" after the number.
void MarkLocked(const std::string& procRoot, std::vector<SCandidate>& candidates) {
    std::ifstream in(procRoot + "/locks");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            unsigned maj = 0, min = 0;
            unsigned long long ino = 0;
            char tail = 0;
            if (std::sscanf(word.c_str(), "%x:%x:%llu%c", &maj, &min, &ino, &tail) != 3) continue;
            const dev_t dev = makedev(maj, min);
            for (SCandidate& c : candidates) {
                if (c.st.st_dev == dev && static_cast<unsigned long long>(c.st.st_ino) == ino)
                    c.held = true;
            }
            break;
        }
    }
}

// One pass over the open descriptors of every process we may look at.
void MarkOpen(const std::string& procRoot, std::vector<SCandidate>& candidates) {
    auto needsWalk = [](const SCandidate& c) { return !c.held && !IsPtySlave(c.st); };
    std::size_t left =
        static_cast<std::size_t>(std::count_if(candidates.begin(), candidates.end(), needsWalk));
    if (left == 0) return;

    DIR* proc = ::opendir(procRoot.c_str());
    if (!proc) return;
    while (left > 0) {
        const dirent* entry = ::readdir(proc);
        if (!entry) break;
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::string fdPath = procRoot + "/" + entry->d_name + "/fd";
        const int fdDirFd = ::open(fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdDirFd < 0) continue;  // gone, or another user's process
        DIR* fds = ::fdopendir(fdDirFd);
        if (!fds) {
            ::close(fdDirFd);
            continue;
        }
        while (left > 0) {
            const dirent* fd = ::readdir(fds);
            if (!fd) break;
            if (fd->d_name[0] == '.') continue;
            struct stat st {};
            if (::fstatat(fdDirFd, fd->d_name, &st, 0) != 0) continue;
            for (SCandidate& c : candidates) {
                if (needsWalk(c) && SameDevice(c.st, st)) {
                    c.held = true;
                    --left;
                }
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
}

}  // namespace

CPortEnumerator::CPortEnumerator(std::string sysRoot, std::string devRoot, std::string procRoot,
                                 std::string aliasDir)
    : sysRoot_(std::move(sysRoot)),
      devRoot_(std::move(devRoot)),
      procRoot_(std::move(procRoot)),
      aliasDir_(std::move(aliasDir)) {}

bool CPortEnumerator::Enumerate(std::vector<SSerInfo>& out, std::string& error) {
    out.clear();
    std::vector<SCandidate> devices;
    // The live machine through udev; any other root (a fake tree) by walking it.
    const bool live = sysRoot_ == "/sys";
    if (live ? !CollectDevicesFromUdev(devRoot_, devices, error)
             : !CollectDevices(sysRoot_, devRoot_, devices, error))
        return false;
    std::vector<SCandidate> aliases;
    CollectAliases(aliasDir_.empty() ? PortAliasDir() : aliasDir_, aliases);

    // An alias takes its number away from a device, as it does when the port is opened.
    std::vector<SCandidate> candidates = std::move(aliases);
    for (SCandidate& d : devices) {
        const bool shadowed = std::any_of(candidates.begin(), candidates.end(),
                                          [&](const SCandidate& a) { return a.com == d.com; });
        if (!shadowed) candidates.push_back(std::move(d));
    }

    MarkLocked(procRoot_, candidates);
    MarkOpen(procRoot_, candidates);

    std::sort(candidates.begin(), candidates.end(),
              [](const SCandidate& a, const SCandidate& b) { return a.com < b.com; });
    for (SCandidate& c : candidates) {
        if (c.held) continue;
        if (out.size() == MAX_PORTS) break;
        out.push_back(std::move(c.info));
    }
    return true;
}

}  // namespace hmc

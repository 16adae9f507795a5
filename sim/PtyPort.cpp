/*
 * Sets up and tears down the simulator's pseudo-terminal. Open creates the alias folder, CreatePty
 * opens master, slave and an inotify watch on the slave path, and PlaceAlias points the COM
 * symlink at the slave; a failure at any step leaves nothing open. Reopen builds a second
 * pseudo-terminal before closing the first, so on failure the old one keeps working. ReadWatch
 * keeps a count of opens minus closes seen on the slave path.
 */
#include "sim/PtyPort.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace hmc::sim {

namespace {

// Reads errno, so it must run before any other call that could change it.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// mkdir -p; folders we create get mode 0700.
bool MakeDirs(const std::string& dir, std::string* error) {
    std::string path;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Each pass extends the prefix to the next slash; searching from pos+1 skips a leading
        // slash, so "/a/b" tries "/a", then npos yields the whole "/a/b".
        pos = dir.find('/', pos + 1);
        path = dir.substr(0, pos);
        if (path.empty()) continue;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error) *error = Errno("cannot create " + path);
            return false;
        }
    }
    // EEXIST also covers a file of that name, so this stat confirms the path is a folder.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error) *error = dir + " is not a folder";
        return false;
    }
    return true;
}

// Raw 8-bit mode with two stop bits at 19200; VMIN 1 and VTIME 0 let a read return as soon as one
// byte arrives. If the settings cannot be read, the line is left as it is.
void MakeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return;
    ::cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8 | CSTOPB | CREAD | CLOCAL;
    ::cfsetispeed(&t, B19200);
    ::cfsetospeed(&t, B19200);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

PtyPort::~PtyPort() { Close(); }

bool PtyPort::CreatePty(std::string* error) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        if (error) *error = Errno("posix_openpt");
        return false;
    }
    std::array<char, 128> name{};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name.data(), name.size()) != 0) {
        if (error) *error = Errno("pseudo-terminal setup");
        ::close(master);
        return false;
    }
    int slave = ::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave < 0) {
        if (error) *error = Errno(std::string("open ") + name.data());
        ::close(master);
        return false;
    }
    MakeRaw(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    // The watch is added after the simulator's own open of the slave, so that open is not counted
    // in m_openers.
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0 && ::inotify_add_watch(watch, name.data(), IN_OPEN | IN_CLOSE) < 0) {
        ::close(watch);
        watch = -1;  // open/close detection is a nicety; the port works without it
    }
    // Members are set only once every step has succeeded, which lets Reopen restore the old line
    // after a failure.
    m_master = master;
    m_slave = slave;
    m_watch = watch;
    m_openers = 0;
    m_slavePath = name.data();
    return true;
}

bool PtyPort::PlaceAlias(bool force, std::string* error) {
    struct stat st {};
    // lstat examines the link itself, so a regular file or folder under the alias name is never
    // replaced.
    if (::lstat(m_alias.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            if (error) *error = m_alias + " exists and is not a symlink; not touching it";
            return false;
        }
        std::array<char, PATH_MAX> target{};
        ssize_t len = ::readlink(m_alias.c_str(), target.data(), target.size() - 1);
        std::string old = len > 0 ? std::string(target.data(), static_cast<std::size_t>(len)) : "";
        struct stat live {};
        bool dangling = ::stat(m_alias.c_str(), &live) != 0;
        // A live link to another device is kept unless force is set; one already pointing at our
        // slave is simply renewed.
        if (!dangling && !force && old != m_slavePath) {
            if (error)
                *error = m_alias + " points at " + old +
                         ", a device that exists; another program may use it "
                         "(choose another --com or pass --force-alias)";
            return false;
        }
    }
    // Atomic replacement: a fresh link under a temporary name, renamed over the alias.
    std::string tmp = m_alias + ".tmp." + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    if (::symlink(m_slavePath.c_str(), tmp.c_str()) != 0) {
        if (error) *error = Errno("symlink " + tmp);
        return false;
    }
    if (::rename(tmp.c_str(), m_alias.c_str()) != 0) {
        if (error) *error = Errno("rename to " + m_alias);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool PtyPort::Open(const std::string& dir, int comNumber, bool force, std::string* error) {
    Close();
    if (!MakeDirs(dir, error)) return false;
    m_alias = dir + "/COM" + std::to_string(comNumber);
    if (!CreatePty(error)) return false;
    if (!PlaceAlias(force, error)) {
        ClosePty();
        m_alias.clear();
        return false;
    }
    return true;
}

bool PtyPort::Reopen(std::string* error) {
    // The old descriptors are saved and the members cleared so CreatePty fills in fresh ones; on
    // failure they are put back.
    std::string oldSlave = m_slavePath;
    int oldMaster = m_master, oldSlaveFd = m_slave, oldWatch = m_watch;
    m_master = m_slave = m_watch = -1;
    if (!CreatePty(error)) {
        m_master = oldMaster;
        m_slave = oldSlaveFd;
        m_watch = oldWatch;
        m_slavePath = oldSlave;
        return false;
    }
    // The alias still points at the old device, which is ours; swap it, then hang up the old one.
    bool placed = PlaceAlias(true, error);
    if (oldWatch >= 0) ::close(oldWatch);
    if (oldSlaveFd >= 0) ::close(oldSlaveFd);
    // Closing the old master after the alias has moved gives the controller's descriptor on the
    // old slave its hang-up; a failed alias swap is still reported, with the new pseudo-terminal
    // in use.
    if (oldMaster >= 0) ::close(oldMaster);
    return placed;
}

void PtyPort::ClosePty() {
    if (m_watch >= 0) ::close(m_watch);
    if (m_slave >= 0) ::close(m_slave);
    if (m_master >= 0) ::close(m_master);
    m_watch = m_slave = m_master = -1;
    m_openers = 0;
}

void PtyPort::Close() {
    // The alias is removed only while it still points at our slave, so a link another program has
    // since taken over stays.
    if (!m_alias.empty() && !m_slavePath.empty()) {
        std::array<char, PATH_MAX> target{};
        ssize_t len = ::readlink(m_alias.c_str(), target.data(), target.size() - 1);
        if (len > 0 && std::string(target.data(), static_cast<std::size_t>(len)) == m_slavePath)
            ::unlink(m_alias.c_str());
    }
    m_alias.clear();
    ClosePty();
    m_slavePath.clear();
}

PtyPort::Change PtyPort::ReadWatch() {
    if (m_watch < 0) return Change::None;
    int before = m_openers;
    alignas(inotify_event) std::array<char, 4096> buf;
    // Drains every pending event; the non-blocking watch fails once empty, which ends the loop.
    for (;;) {
        ssize_t n = ::read(m_watch, buf.data(), buf.size());
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
            auto* ev = reinterpret_cast<inotify_event*>(buf.data() + off);
            if (ev->mask & IN_OPEN) ++m_openers;
            // A close is counted only while openers are known, so the count never drops below
            // zero.
            if ((ev->mask & IN_CLOSE) && m_openers > 0) --m_openers;
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
    if (before == 0 && m_openers > 0) return Change::Opened;
    if (before > 0 && m_openers == 0) {
        ::tcflush(m_slave, TCIOFLUSH);  // replies nobody read must not greet the next opener
        ::ioctl(m_slave, TIOCNXCL);     // an opener that died holding TIOCEXCL must not lock us
        // Raw mode is set again so settings changed by the last opener do not reach the next one.
        MakeRaw(m_slave);
        return Change::Closed;
    }
    return Change::None;
}

long PtyPort::Read(std::uint8_t* p, std::size_t n) { return ::read(m_master, p, n); }

long PtyPort::Write(const std::uint8_t* p, std::size_t n) { return ::write(m_master, p, n); }

}  // namespace hmc::sim

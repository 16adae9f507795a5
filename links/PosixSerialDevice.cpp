#include "links/PosixSerialDevice.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "links/SerialDeviceCheck.h"

namespace hmc {

PosixSerialDevice::~PosixSerialDevice() { Close(); }

bool PosixSerialDevice::Open(const std::string& path) {
    Close();
    // Decided before anything is opened: a FIFO would block the open or feed garbage, /dev/zero
    // never ends, and other devices (a watchdog) act on being opened at all.
    struct stat before {};
    const ESerialNode kind = ClassifySerialPath(path, sysRoot_, &before);
    if (!IsSerialNode(kind)) {
        errno = kind == ESerialNode::Missing ? ENOENT : ENOTTY;
        return false;
    }
    const int flags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int fd;
    do {
        fd = open_ ? open_(path.c_str(), flags) : ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;

    // The node may have been swapped since it was looked at; and only a terminal gets a lock and
    // the terminal ioctls.
    struct stat after {};
    if (::fstat(fd, &after) != 0 || !S_ISCHR(after.st_mode) || after.st_rdev != before.st_rdev ||
        ::isatty(fd) != 1) {
        ::close(fd);
        errno = ENOTTY;
        return false;
    }

    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    // Exclusive mode is a second fence against programs that do not lock; drivers without it
    // answer EINVAL or ENOTTY, which is fine.
    (void)::ioctl(fd, TIOCEXCL);

    fd_ = fd;
    haveSaved_ = ::tcgetattr(fd_, &saved_) == 0;
    return true;
}

bool PosixSerialDevice::Configure(const SLineSettings& settings) {
    if (fd_ < 0) return false;
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return false;
    MakeRawTermios(t);
    const bool lineOk = ApplyLineSettings(t, settings);
    const bool setOk = ::tcsetattr(fd_, TCSANOW, &t) == 0;
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd_, TIOCMBIS, &lines);
    return lineOk && setOk;
}

void PosixSerialDevice::Purge() {
    if (fd_ >= 0) (void)::tcflush(fd_, TCIOFLUSH);
}

void PosixSerialDevice::Close() {
    if (fd_ < 0) return;
    // A device that is gone refuses all of these; closing still releases it. Output still
    // queued is dropped first: restored settings with hardware flow control and CTS low would
    // otherwise hold close() for the driver's closing wait (30 s by default).
    (void)::tcflush(fd_, TCOFLUSH);
    if (haveSaved_) (void)::tcsetattr(fd_, TCSANOW, &saved_);
    (void)::ioctl(fd_, TIOCNXCL);
    (void)::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
    haveSaved_ = false;
}

ssize_t PosixSerialDevice::Read(std::uint8_t* buffer, std::size_t capacity) {
    return ::read(fd_, buffer, capacity);
}

ssize_t PosixSerialDevice::Write(const std::uint8_t* data, std::size_t n) {
    return ::write(fd_, data, n);
}

}  // namespace hmc

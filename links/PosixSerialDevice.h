#pragma once
// The platform layer of the serial link: one open serial device on a POSIX system.
//
// Open takes the device for this program alone: an advisory whole-file lock (flock) that every
// program of ours takes, so two of them never share a port even when run as root, and the
// driver's exclusive mode (TIOCEXCL) against programs that do not lock. Close undoes both and
// puts back the line settings the port had before.
//
// Only a serial device is opened: the path must lead to a character device of the tty subsystem
// or to a pseudo-terminal (SerialDeviceCheck.h), decided before the open; after the open the
// descriptor must be the same device and a terminal (isatty) before it is locked or any ioctl
// touches it.

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "links/SerialTermios.h"

namespace hmc {

class PosixSerialDevice {
public:
    // The open(2) the device uses: the tests record the calls made.
    using OpenFunction = std::function<int(const char* path, int flags)>;

    PosixSerialDevice() = default;
    // sysRoot is where sysfs is mounted (a fake tree in the tests); open replaces open(2).
    explicit PosixSerialDevice(std::string sysRoot, OpenFunction open = {})
        : sysRoot_(std::move(sysRoot)), open_(std::move(open)) {}
    ~PosixSerialDevice();
    PosixSerialDevice(const PosixSerialDevice&) = delete;
    PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;

    // Opens path non-blocking for reading and writing, without making it the controlling
    // terminal, and locks it. False (and nothing held) when the path leads to no serial device
    // (errno ENOENT, or ENOTTY for anything else), or the open or the lock fails; errno tells
    // why.
    bool Open(const std::string& path);
    // Raw mode with the given line settings, DTR and RTS asserted. Every step is best effort: a
    // driver that refuses a setting (a pseudo-terminal has no modem lines) keeps the port open
    // with what it accepted. Returns false when the line settings were not applied.
    bool Configure(const SLineSettings& settings);
    // Discards what the driver holds in both directions.
    void Purge();
    // Drops unsent output, restores the saved termios, leaves exclusive mode, unlocks and
    // closes. Harmless when closed.
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    // Plain read(2) and write(2) on the descriptor.
    ssize_t Read(std::uint8_t* buffer, std::size_t capacity);
    ssize_t Write(const std::uint8_t* data, std::size_t n);

private:
    std::string sysRoot_ = "/sys";
    OpenFunction open_;
    int fd_ = -1;
    termios saved_{};
    bool haveSaved_ = false;
};

}  // namespace hmc

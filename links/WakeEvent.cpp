/*
 * Wraps either one eventfd or, failing that, a non-blocking pipe. Each method tells the two apart
 * by whether writeFd_ equals readFd_. Signal writes one token, and Reset reads until nothing is
 * left.
 */
#include "links/WakeEvent.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace hmc {

WakeEvent::WakeEvent() {
    readFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (readFd_ >= 0) {
        // An eventfd serves as both ends, which is why the destructor and Signal compare the two
        // descriptors.
        writeFd_ = readFd_;
        return;
    }
    int fds[2];
    // If the pipe also fails, both stay -1: Valid is false, and Signal and Reset do nothing.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        readFd_ = fds[0];
        writeFd_ = fds[1];
    }
}

WakeEvent::~WakeEvent() {
    // Skipped for an eventfd so that one descriptor is not closed twice.
    if (writeFd_ >= 0 && writeFd_ != readFd_) ::close(writeFd_);
    if (readFd_ >= 0) ::close(readFd_);
}

void WakeEvent::Signal() {
    if (writeFd_ < 0) return;
    if (writeFd_ == readFd_) {
        const std::uint64_t one = 1;
        // EAGAIN means the counter is saturated: signalled already.
        while (::write(writeFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    } else {
        const char one = 1;
        // EAGAIN means the pipe is full: signalled already.
        while (::write(writeFd_, &one, 1) < 0 && errno == EINTR) {
        }
    }
}

void WakeEvent::Reset() {
    if (readFd_ < 0) return;
    char buffer[64];
    for (;;) {
        // One read of an eventfd returns its 8-byte counter and sets it to zero. A pipe is read
        // until it reports EAGAIN.
        const ssize_t n = ::read(readFd_, buffer, sizeof buffer);
        if (n > 0 && writeFd_ != readFd_) continue;  // a pipe may hold more
        if (n < 0 && errno == EINTR) continue;
        break;
    }
}

}  // namespace hmc

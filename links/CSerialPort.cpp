#include "links/CSerialPort.h"

#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "links/ComPortNames.h"
#include "links/LinkMessages.h"
#include "links/PortAliasDir.h"

namespace hmc {

namespace {

// A write that makes no progress for this long is given up; the rest of the buffer is dropped
// and the request's guard timer takes over, as with a write time-out of the driver.
constexpr int WRITE_STALL_MS = 1000;

// Bytes taken from the driver per read; each is delivered as its own message.
constexpr std::size_t RX_CHUNK = 256;

}  // namespace

CSerialPort::~CSerialPort() {
    StopAndJoin();
    device_.Close();
}

void CSerialPort::StopAndJoin() {
    if (!monitor_.joinable()) return;
    // The flag also releases a delivery the monitor is blocked in (SendMessage's abandon).
    stop_.store(true);
    stopEvent_.Signal();
    monitor_.join();
}

bool CSerialPort::Open(kit::MessageTarget* owner, int comNumber, int baud, char16_t parity,
                       int dataBits, int stopBits, std::uint32_t eventMask) {
    StopAndJoin();
    device_.Close();
    stop_.store(false);
    stopEvent_.Reset();
    txEvent_.Reset();
    {
        std::lock_guard lock(txMutex_);
        txLength_ = 0;
    }
    owner_ = owner;
    comNumber_ = comNumber;
    eventMask_ = eventMask;

    const std::string path = ResolveComDevicePath(comNumber, PortAliasDir(), "/dev");
    if (path.empty() || !device_.Open(path)) return false;

    (void)device_.Configure(SLineSettings{baud, parity, dataBits, stopBits});
    device_.Purge();
    return true;
}

void CSerialPort::StartMonitorThread() {
    if (!device_.IsOpen() || monitor_.joinable()) return;
    if (!stopEvent_.Valid() || !txEvent_.Valid()) return;
    monitor_ = std::thread([this] { MonitorLoop(); });
}

void CSerialPort::RequestStop() {
    stop_.store(true);
    stopEvent_.Signal();
    if (!monitor_.joinable()) device_.Close();
}

void CSerialPort::StopAndWait() {
    StopAndJoin();
    device_.Close();
}

void CSerialPort::QueueWrite(const std::uint8_t* data, std::size_t n) {
    n = std::min(n, TX_CAPACITY);
    {
        std::lock_guard lock(txMutex_);
        if (n > 0) std::memcpy(txBuffer_.data(), data, n);
        txLength_ = n;
    }
    txEvent_.Signal();
}

void CSerialPort::MonitorLoop() {
    // Named, so that tools (top -H, a debugger, the tests) can tell the monitor apart.
    pthread_setname_np(pthread_self(), MONITOR_THREAD_NAME);
    device_.Purge();
    bool failed = false;
    for (;;) {
        pollfd fds[3] = {
            {stopEvent_.Fd(), POLLIN, 0},
            {txEvent_.Fd(), POLLIN, 0},
            {device_.Fd(), POLLIN, 0},
        };
        // After a failure only the stop request is awaited: the dead port would report itself
        // ready again at once and turn the loop into a spin.
        const int r = ::poll(fds, failed ? 1 : 3, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (failed) break;  // cannot even wait for the stop: end here rather than spin
            failed = true;
            if (owner_) owner_->PostMessage(WM_SERIAL_CLOSED, 1, 0);
            continue;
        }
        if (stop_.load() || fds[0].revents != 0) break;
        if (failed) continue;

        // Stop, then input, then transmit: bytes that have arrived are delivered before a
        // write's purge could throw them away (the tail of a late reply meeting a resend).
        bool ok = true;
        if (fds[2].revents & POLLIN) {
            ok = DrainInput();
        } else if (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            ok = false;
        } else if (fds[1].revents != 0) {
            ok = WritePending();
        }
        if (!ok && !stop_.load()) {
            failed = true;
            if (owner_) owner_->PostMessage(WM_SERIAL_CLOSED, 1, 0);
        }
    }
    device_.Close();
}

bool CSerialPort::WritePending() {
    txEvent_.Reset();
    std::array<std::uint8_t, TX_CAPACITY> out;
    std::size_t n = 0;
    {
        std::lock_guard lock(txMutex_);
        n = txLength_;
        std::memcpy(out.data(), txBuffer_.data(), n);
        txLength_ = 0;
    }
    if (n == 0) return true;

    // What is readable now arrived before this request: deliver it, then purge what is left.
    if (!DrainInput()) return false;
    device_.Purge();
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = device_.Write(out.data() + done, n - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd fds[2] = {{device_.Fd(), POLLOUT, 0}, {stopEvent_.Fd(), POLLIN, 0}};
            const int r = ::poll(fds, 2, WRITE_STALL_MS);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return r == 0;  // stalled: the rest is dropped, the port still counts
            if (fds[1].revents != 0) return true;  // stopping
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
            continue;
        }
        return false;
    }
    return true;
}

bool CSerialPort::DrainInput() {
    std::array<std::uint8_t, RX_CHUNK> chunk;
    // Until the driver's queue is empty (the descriptor is non-blocking).
    while (!stop_.load()) {
        const ssize_t n = device_.Read(chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (n == 0) return false;  // end of file: the other side hung up
        for (ssize_t i = 0; i < n; ++i) {
            if (stop_.load()) break;  // stopping: the rest is dropped
            if (owner_)
                owner_->SendMessage(WM_SERIAL_RXCHAR, chunk[static_cast<std::size_t>(i)],
                                    comNumber_, &stop_);
        }
    }
    return true;
}

}  // namespace hmc

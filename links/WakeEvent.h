#pragma once
// A manual-reset event that poll() can wait on: an eventfd, or a non-blocking pipe where
// eventfd is not available. Signal() makes the read side readable until Reset().

namespace hmc {

class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // False when neither an eventfd nor a pipe could be made (out of descriptors).
    bool Valid() const { return readFd_ >= 0; }
    // The descriptor to poll for POLLIN.
    int Fd() const { return readFd_; }
    // Safe from any thread; signalling a signalled event changes nothing.
    void Signal();
    // Back to not signalled.
    void Reset();

private:
    int readFd_ = -1;
    int writeFd_ = -1;  // the same as readFd_ for an eventfd
};

}  // namespace hmc

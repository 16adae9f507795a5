#pragma once
// A message sent to a window from another thread: the caller waits on it while the window
// thread handles it.

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "kit/Window.h"

namespace kit::qt {

class SendRequest {
public:
    SendRequest(unsigned msg, WParam w, LParam l) : msg_(msg), w_(w), l_(l) {}

    unsigned Msg() const { return msg_; }
    WParam W() const { return w_; }
    LParam L() const { return l_; }

    // Window thread: true when the request is to be handled, false when the caller gave up.
    bool Take();
    // Window thread: the request is done (handled or dropped); wakes the caller. Idempotent.
    void Finish(LResult result);

    // Caller: blocks until Finish, or until *abandon becomes true (checked every few
    // milliseconds); an abandoned request returns 0 and is never handled.
    LResult Wait(const std::atomic<bool>* abandon);

private:
    const unsigned msg_;
    const WParam w_;
    const LParam l_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    bool abandoned_ = false;
    LResult result_ = 0;
};

}  // namespace kit::qt

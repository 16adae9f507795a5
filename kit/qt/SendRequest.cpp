/*
 * Hands one cross-thread message result back to its sender. The window thread calls Take then
 * Finish while the sender blocks in Wait. One mutex guards the done, abandoned and result fields,
 * and the condition variable wakes the sender.
 */
#include "kit/qt/SendRequest.h"

#include <chrono>

namespace kit::qt {

bool SendRequest::Take() {
    std::lock_guard lock(mutex_);
    return !abandoned_ && !done_;
}

void SendRequest::Finish(LResult result) {
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        done_ = true;
        result_ = result;
    }
    done_cv_.notify_all();
}

LResult SendRequest::Wait(const std::atomic<bool>* abandon) {
    using namespace std::chrono_literals;
    std::unique_lock lock(mutex_);
    if (!abandon) {
        done_cv_.wait(lock, [this] { return done_; });
        return result_;
    }
    for (;;) {
        if (done_cv_.wait_for(lock, 5ms, [this] { return done_; })) return result_;
        if (abandon->load()) {
            abandoned_ = true;
            return 0;
        }
    }
}

}  // namespace kit::qt

#pragma once
// Single-shot timers and a monotonic clock behind an interface, so the arbitration runs on the
// event loop in the gateway and on a virtual clock in the tests.

#include <cstdint>
#include <functional>

namespace hmc::gw {

class ITimers {
public:
    using TimerId = std::uint64_t;  // 0 is never a timer

    virtual ~ITimers() = default;
    // Milliseconds on a monotonic clock.
    virtual std::int64_t NowMs() const = 0;
    // Calls fn once, ms from now, on the event loop. Never calls it from inside Start.
    virtual TimerId Start(int ms, std::function<void()> fn) = 0;
    // Harmless for a timer that has fired or was cancelled, and for 0.
    virtual void Cancel(TimerId id) = 0;
};

}  // namespace hmc::gw

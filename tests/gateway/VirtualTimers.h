#pragma once
// ITimers on a virtual clock: RunFor(ms) fires what falls due, in time order (ties in start
// order). Nothing waits in real time.

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "gateway/Timers.h"

namespace hmc::gw::test {

class VirtualTimers : public ITimers {
public:
    std::int64_t NowMs() const override { return m_now; }
    TimerId Start(int ms, std::function<void()> fn) override {
        const TimerId id = m_next++;
        m_due.emplace(std::make_pair(m_now + (ms < 0 ? 0 : ms), id), std::move(fn));
        return id;
    }
    void Cancel(TimerId id) override {
        for (auto it = m_due.begin(); it != m_due.end(); ++it)
            if (it->first.second == id) {
                m_due.erase(it);
                return;
            }
    }
    // Runs everything due up to now + ms, then sets the clock there.
    void RunFor(std::int64_t ms) {
        const std::int64_t until = m_now + ms;
        while (!m_due.empty() && m_due.begin()->first.first <= until) {
            auto it = m_due.begin();
            m_now = it->first.first;
            auto fn = std::move(it->second);
            m_due.erase(it);
            fn();
        }
        m_now = until;
    }
    // Runs until nothing is due (bounded, so a runaway loop ends the test instead of hanging).
    bool RunUntilIdle(std::int64_t limitMs = 600000) {
        const std::int64_t until = m_now + limitMs;
        while (!m_due.empty()) {
            if (m_due.begin()->first.first > until) return false;
            auto it = m_due.begin();
            m_now = it->first.first;
            auto fn = std::move(it->second);
            m_due.erase(it);
            fn();
        }
        return true;
    }
    std::size_t Pending() const { return m_due.size(); }

private:
    std::int64_t m_now = 0;
    TimerId m_next = 1;
    std::multimap<std::pair<std::int64_t, TimerId>, std::function<void()>> m_due;
};

}  // namespace hmc::gw::test

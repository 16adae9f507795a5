#pragma once
// ITimers on the Qt event loop: single-shot QTimers and the monotonic QElapsedTimer.

#include <QElapsedTimer>
#include <QObject>
#include <map>

#include "gateway/Timers.h"

class QTimer;

namespace hmc::gw {

class CQtTimers : public ITimers {
public:
    CQtTimers();
    ~CQtTimers() override;
    std::int64_t NowMs() const override;
    TimerId Start(int ms, std::function<void()> fn) override;
    void Cancel(TimerId id) override;
    std::size_t Pending() const { return m_timers.size(); }

private:
    QObject m_context;
    QElapsedTimer m_clock;
    std::map<TimerId, QTimer*> m_timers;
    TimerId m_next = 1;
};

}  // namespace hmc::gw

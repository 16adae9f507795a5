/*
 * Runs ITimers callbacks as single-shot precise QTimers owned by an internal QObject and tracked
 * in a map by id, counting up from 1. A timer leaves the map before its callback runs or when it
 * is cancelled, so a second Cancel or a late timeout finds nothing; NowMs reads a clock started at
 * construction.
 */
#include "gateway/QtTimers.h"

#include <QTimer>

namespace hmc::gw {

CQtTimers::CQtTimers() { m_clock.start(); }

CQtTimers::~CQtTimers() {
    for (auto& [id, t] : m_timers) delete t;
}

std::int64_t CQtTimers::NowMs() const { return m_clock.elapsed(); }

ITimers::TimerId CQtTimers::Start(int ms, std::function<void()> fn) {
    const TimerId id = m_next++;
    auto* t = new QTimer(&m_context);
    t->setSingleShot(true);
    t->setTimerType(Qt::PreciseTimer);
    QObject::connect(t, &QTimer::timeout, &m_context, [this, id, fn = std::move(fn)] {
        auto it = m_timers.find(id);
        // Cancelled or already fired: the callback is dropped.
        if (it == m_timers.end()) return;
        it->second->deleteLater();
        m_timers.erase(it);
        fn();
    });
    m_timers[id] = t;
    // A negative delay is clamped to 0, which fires on the next pass of the event loop.
    t->start(ms < 0 ? 0 : ms);
    return id;
}

void CQtTimers::Cancel(TimerId id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    it->second->stop();
    it->second->deleteLater();
    m_timers.erase(it);
}

}  // namespace hmc::gw

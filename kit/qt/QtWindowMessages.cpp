// QtWindow: window messages (posted, and sent from any thread) and numbered timers.

#include <QCoreApplication>
#include <QThread>
#include <algorithm>

#include "kit/qt/DialogWidget.h"
#include "kit/qt/MessageEvent.h"
#include "kit/qt/QtWindow.h"
#include "kit/qt/SendRequest.h"

namespace kit::qt {

namespace {

// The framework never runs a timer faster than this.
constexpr int MIN_TIMER_MS = 10;

}  // namespace

void QtWindow::PostMessage(unsigned msg, WParam w, LParam l) {
    // The lock keeps the mailbox from being cleared during the post. Once the mailbox is null,
    // messages are dropped.
    std::lock_guard lock(state_->mailboxMutex);
    if (state_->mailbox) QCoreApplication::postEvent(state_->mailbox, new MessageEvent(msg, w, l));
}

// On the window thread the handler runs directly, or the call returns 0 if the widget is gone.
// Other threads queue a request and block in Wait. They get 0 when the mailbox is gone or the wait
// is abandoned.
LResult QtWindow::SendMessage(unsigned msg, WParam w, LParam l, const std::atomic<bool>* abandon) {
    if (QThread::currentThread() == windowThread_) {
        return widget_ ? handler_.OnMessage(msg, w, l) : 0;
    }
    auto request = std::make_shared<SendRequest>(msg, w, l);
    {
        std::lock_guard lock(state_->mailboxMutex);
        if (!state_->mailbox) return 0;
        // Sent messages go ahead of posted ones, as in the framework.
        QCoreApplication::postEvent(state_->mailbox, new MessageEvent(request),
                                    Qt::HighEventPriority);
    }
    return request->Wait(abandon);
}

void QtWindow::SetTimer(int id, int ms) {
    if (!widget_) return;
    // One QTimer per id, made on first use as a child of the widget. Later calls restart it with
    // the new interval.
    QPointer<QTimer>& timer = timers_[id];
    if (!timer) {
        timer = new QTimer(widget_.data());
        timer->setTimerType(Qt::PreciseTimer);
        auto st = state_;
        QObject::connect(timer.data(), &QTimer::timeout, widget_.data(),
                         [st, id] { Dispatch(st, [&](QtWindow& w) { w.handler_.OnTimer(id); }); });
    }
    // Intervals below the floor are raised: 3 ms runs as 10.
    timer->start(std::max(ms, MIN_TIMER_MS));
}

void QtWindow::KillTimer(int id) {
    const auto it = timers_.find(id);
    // Stops without deleting, so SetTimer can reuse the timer.
    if (it != timers_.end() && it->second) it->second->stop();
}

bool QtWindow::TimerRunning(int id) const {
    const auto it = timers_.find(id);
    return it != timers_.end() && it->second && it->second->isActive();
}

}  // namespace kit::qt

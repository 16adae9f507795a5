/*
 * Both waits run short nested event loops, so timers and posted events are handled while the
 * caller waits, and nothing spins.
 */
#include "tests/support/QtWait.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace hmc::test {

namespace {

void RunSlice(int ms) {
    QEventLoop slice;
    QTimer::singleShot(ms, &slice, &QEventLoop::quit);
    slice.exec();
}

}  // namespace

bool PollUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // done is tested before the clock, so a condition that already holds returns true at once
        // without running the loop.
        if (clock.elapsed() > timeoutMs) return false;
        RunSlice(5);
    }
    return true;
}

void ProcessEventsFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) RunSlice(5);
}

}  // namespace hmc::test

#pragma once
// State of one window that outlives the window object: Qt callbacks (timers, signals, events)
// hold it so that they can tell whether their window still exists, and other threads post
// their messages through it.

#include <QObject>
#include <memory>
#include <mutex>

namespace kit::qt {

class QtWindow;

struct WindowState {
    QtWindow* window = nullptr;  // null once the window is being destroyed

    std::mutex mailboxMutex;
    QObject* mailbox = nullptr;  // receiver of posted messages; null once it is gone
};

// Handler calls that come from Qt (signals, events, timers) in progress on the window thread.
// A window destroyed inside one of them defers deleting its widgets to the event loop, so that
// the widget that is emitting or receiving stays valid until Qt is done with it.
int& DispatchDepth();

// Runs f(window) if the window still exists, counted in DispatchDepth.
template <class F>
void Dispatch(std::shared_ptr<WindowState> state, F&& f) {
    if (!state || !state->window) return;
    ++DispatchDepth();
    f(*state->window);
    --DispatchDepth();
}

}  // namespace kit::qt

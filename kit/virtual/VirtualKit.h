#pragma once
// The in-memory window kit for the tests: control state in plain maps, one message queue and a
// virtual clock. A modal run is a nested loop over that queue that advances the clock to the next
// timer or scheduled action whenever the queue is empty, so a six-second time-out costs no real
// time. Tests schedule operator actions (a click, closing a popup) at virtual times.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/Window.h"

namespace kit::virt {

class VirtualWindow;

class VirtualKit : public kit::Kit {
public:
    VirtualKit();
    ~VirtualKit() override;

    std::unique_ptr<Window> CreateDialog(int templateId, WindowHandler& handler, Window* parent,
                                         bool child) override;
    std::int64_t NowMs() const override { return now_; }

    // Runs action at virtual time ms (or at once if ms is past), from the loop.
    void At(std::int64_t ms, std::function<void()> action);
    void After(std::int64_t delayMs, std::function<void()> action) {
        At(now_ + delayMs, std::move(action));
    }

    // Handles messages, timers and actions until the clock reaches now + ms; the clock then
    // stands at now + ms. Returns false if a modal run got stuck on the way.
    void RunFor(std::int64_t ms);
    // Handles everything that is due now (messages and timers/actions at the current time).
    void RunPending();

    // For tests whose messages come from real threads (a serial monitor on a pty): before the
    // loop moves the clock on while idle, it waits up to this many real milliseconds for a
    // message from another thread. 0 (the default) never waits.
    void SetExternalGrace(int realMs) { externalGraceMs_ = realMs; }
    // Waits (real time, bounded) until pred() holds, handling messages as they come.
    bool PumpUntil(const std::function<bool()>& pred, int realTimeoutMs);

    // The live window made most recently from templateId, or nullptr.
    VirtualWindow* Find(int templateId) const;
    // Every modal run started, in order: (virtual time, template id).
    struct ModalRecord {
        std::int64_t atMs;
        int templateId;
    };
    const std::vector<ModalRecord>& ModalHistory() const { return modalHistory_; }
    // Set when a modal run found nothing left to do (no message, timer or action could end it).
    bool Stuck() const { return stuck_; }
    // Running timers, as (template id, timer id) of their windows.
    std::vector<std::pair<int, int>> RunningTimers() const;
    // Called with (template id, timer id, fired) when a window starts a timer (fired false) and
    // right before a timer's expiry is handled (fired true); empty: nothing is called.
    std::function<void(int, int, bool)> timerWatch;
    // Windows alive now (main window, pages, popups).
    std::size_t LiveWindows() const { return windows_.size(); }

    // Paths the next file-open dialogs return (nullopt: the operator cancels).
    void QueueFileChoice(std::optional<std::string> path) {
        fileChoices_.push_back(std::move(path));
    }

    // Used by VirtualWindow.
    struct SendRequest;
    void Post(VirtualWindow* w, unsigned msg, WParam wp, LParam lp,
              std::shared_ptr<SendRequest> req = nullptr);
    LResult SendFromOtherThread(VirtualWindow* w, unsigned msg, WParam wp, LParam lp,
                                const std::atomic<bool>* abandon);
    bool OnWindowThread() const { return std::this_thread::get_id() == windowThread_; }
    void SetTimer(VirtualWindow* w, int id, int ms);
    void KillTimer(VirtualWindow* w, int id);
    bool TimerRunning(const VirtualWindow* w, int id) const;
    void Register(VirtualWindow* w);
    void Unregister(VirtualWindow* w);
    int RunModalLoop(VirtualWindow* w);
    bool AcceptsInput(const VirtualWindow* w) const;
    std::optional<std::string> NextFileChoice();

private:
    struct QueuedMessage {
        std::uint64_t serial;
        unsigned msg;
        WParam w;
        LParam l;
        std::shared_ptr<SendRequest> req;
    };
    struct Timer {
        std::int64_t due;
        int period;
        std::uint64_t seq;
    };
    struct Action {
        std::int64_t due;
        std::uint64_t seq;
        std::function<void()> fn;
    };
    // One step of the loop; false when nothing was due before `limit`.
    bool Step(std::int64_t limit);
    bool DeliverOne();
    VirtualWindow* Live(std::uint64_t serial) const;

    std::thread::id windowThread_;
    std::int64_t now_ = 0;
    std::uint64_t seq_ = 0;
    std::uint64_t nextSerial_ = 1;
    std::map<std::uint64_t, VirtualWindow*> windows_;  // by serial, in creation order
    std::map<std::pair<std::uint64_t, int>, Timer> timers_;
    std::vector<Action> actions_;
    mutable std::mutex qMutex_;
    std::condition_variable qCond_;
    std::deque<QueuedMessage> queue_;
    std::vector<VirtualWindow*> modalStack_;
    std::vector<ModalRecord> modalHistory_;
    std::deque<std::optional<std::string>> fileChoices_;
    int externalGraceMs_ = 0;
    bool stuck_ = false;
};

}  // namespace kit::virt

/*
 * Drives the test windows from one message queue and a virtual clock. Messages enter queue_ under
 * qMutex_, from any thread. Timers, keyed by window serial and timer id, and scheduled actions
 * live in containers touched only by the loop. Step delivers one queued message, or else runs the
 * earliest timer or action, ties broken by sequence number, and moves the clock to it. RunFor,
 * RunPending and RunModalLoop repeat Step with different time limits. Windows are reached by
 * serial through Live, so work aimed at a destroyed window finds nothing.
 */
#include "kit/virtual/VirtualKit.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "kit/virtual/VirtualWindow.h"
#include "resources/DialogTemplate.h"

namespace kit::virt {

// All fields are guarded by m. taken is set once delivery starts, after which the sender can no
// longer abandon.
struct VirtualKit::SendRequest {
    std::mutex m;
    std::condition_variable cv;
    bool taken = false;
    bool done = false;
    bool abandoned = false;
    LResult result = 0;
};

VirtualKit::VirtualKit() : windowThread_(std::this_thread::get_id()) {}

// Marks each queued request done so its sender wakes. The result stays 0.
VirtualKit::~VirtualKit() {
    // Release senders that still wait on messages nobody will handle.
    std::lock_guard lk(qMutex_);
    for (auto& q : queue_) {
        if (!q.req) continue;
        std::lock_guard rl(q.req->m);
        q.req->done = true;
        q.req->cv.notify_all();
    }
}

// nullptr for an unknown template. Serials only grow, so a destroyed window's serial never matches
// a later one. OnInitDialog runs before the window is returned.
std::unique_ptr<Window> VirtualKit::CreateDialog(int templateId, WindowHandler& handler,
                                                 Window* parent, bool child) {
    const res::DialogTemplate* tpl = res::FindTemplate(templateId);
    if (!tpl) return nullptr;
    auto w = std::make_unique<VirtualWindow>(
        *this, *tpl, handler, static_cast<VirtualWindow*>(parent), child, nextSerial_++);
    handler.OnInitDialog(*w);
    return w;
}

void VirtualKit::Register(VirtualWindow* w) { windows_[w->Serial()] = w; }

// Drops the window's timers and modal entries. Its queued messages stay, but Live no longer finds
// it.
void VirtualKit::Unregister(VirtualWindow* w) {
    windows_.erase(w->Serial());
    for (auto it = timers_.begin(); it != timers_.end();)
        it = it->first.first == w->Serial() ? timers_.erase(it) : std::next(it);
    modalStack_.erase(std::remove(modalStack_.begin(), modalStack_.end(), w), modalStack_.end());
}

VirtualWindow* VirtualKit::Live(std::uint64_t serial) const {
    auto it = windows_.find(serial);
    return it == windows_.end() ? nullptr : it->second;
}

VirtualWindow* VirtualKit::Find(int templateId) const {
    // Walks from the highest serial, so the newest window made from the template wins.
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
        if (it->second->TemplateId() == templateId) return it->second;
    return nullptr;
}

void VirtualKit::At(std::int64_t ms, std::function<void()> action) {
    // A past time runs at the current time. The sequence number keeps actions due at the same
    // moment in the order they were scheduled.
    actions_.push_back({std::max(ms, now_), ++seq_, std::move(action)});
}

void VirtualKit::Post(VirtualWindow* w, unsigned msg, WParam wp, LParam lp,
                      std::shared_ptr<SendRequest> req) {
    {
        std::lock_guard lk(qMutex_);
        queue_.push_back({w->Serial(), msg, wp, lp, std::move(req)});
    }
    qCond_.notify_all();
}

LResult VirtualKit::SendFromOtherThread(VirtualWindow* w, unsigned msg, WParam wp, LParam lp,
                                        const std::atomic<bool>* abandon) {
    auto req = std::make_shared<SendRequest>();
    Post(w, msg, wp, lp, req);
    std::unique_lock lk(req->m);
    // Checks every 5 ms. Abandoning only works before the window thread takes the request; after
    // that the sender waits until it is done.
    while (!req->done) {
        if (abandon && abandon->load() && !req->taken) {
            req->abandoned = true;
            return 0;
        }
        req->cv.wait_for(lk, std::chrono::milliseconds(5));
    }
    return req->result;
}

bool VirtualKit::DeliverOne() {
    QueuedMessage q;
    {
        // Pops under the lock but delivers outside it, so handlers may post or send again.
        std::lock_guard lk(qMutex_);
        if (queue_.empty()) return false;
        q = std::move(queue_.front());
        queue_.pop_front();
    }
    VirtualWindow* w = Live(q.serial);
    // A plain message to a destroyed window is dropped.
    if (!q.req) {
        if (w) w->Deliver(q.msg, q.w, q.l);
        return true;
    }
    {
        std::lock_guard rl(q.req->m);
        // An abandoned request is skipped and never handled.
        if (q.req->abandoned) return true;
        q.req->taken = true;
    }
    // A request to a destroyed window still completes, with 0, so its sender wakes.
    LResult r = w ? w->Deliver(q.msg, q.w, q.l) : 0;
    std::lock_guard rl(q.req->m);
    q.req->result = r;
    q.req->done = true;
    q.req->cv.notify_all();
    return true;
}

bool VirtualKit::Step(std::int64_t limit) {
    if (DeliverOne()) return true;

    // The earliest timer or action.
    std::int64_t due = std::numeric_limits<std::int64_t>::max();
    std::uint64_t seq = 0;
    const std::pair<std::uint64_t, int>* timerKey = nullptr;
    std::size_t actionIndex = actions_.size();
    for (auto& [key, t] : timers_) {
        // Earlier due time wins, then lower sequence number. A timer due at 100 with seq 4 loses
        // to an action due at 100 with seq 2.
        if (t.due < due || (t.due == due && t.seq < seq)) {
            due = t.due, seq = t.seq, timerKey = &key, actionIndex = actions_.size();
        }
    }
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        if (actions_[i].due < due || (actions_[i].due == due && actions_[i].seq < seq)) {
            due = actions_[i].due, seq = actions_[i].seq, timerKey = nullptr, actionIndex = i;
        }
    }
    const bool nothing = timerKey == nullptr && actionIndex == actions_.size();
    // Before moving the clock on while idle, waits a little real time for a message from another
    // thread.
    if (externalGraceMs_ > 0 && (nothing || due > now_)) {
        std::unique_lock lk(qMutex_);
        qCond_.wait_for(lk, std::chrono::milliseconds(externalGraceMs_),
                        [this] { return !queue_.empty(); });
        bool got = !queue_.empty();
        lk.unlock();
        if (got) return DeliverOne();
    }
    // Nothing is due up to limit: the clock stays where it is.
    if (nothing || due > limit) return false;

    now_ = std::max(now_, due);
    if (timerKey) {
        auto key = *timerKey;
        Timer& t = timers_[key];
        // The next expiry is one period on, at least 1 ms; a 250 ms timer fired at 1000 next fires
        // at 1250. The new sequence number puts it after entries already due then.
        t.due = now_ + std::max(t.period, 1);
        t.seq = ++seq_;
        if (VirtualWindow* w = Live(key.first)) {
            if (timerWatch) timerWatch(w->TemplateId(), key.second, true);
            w->FireTimer(key.second);
        }
    } else {
        // Moved out and erased before the call, so the action may schedule more actions without
        // disturbing this one.
        auto fn = std::move(actions_[actionIndex].fn);
        actions_.erase(actions_.begin() + static_cast<std::ptrdiff_t>(actionIndex));
        fn();
    }
    return true;
}

void VirtualKit::RunFor(std::int64_t ms) {
    // The clock ends at now + ms even if nothing ran: 1000 plus 500 leaves it at 1500.
    const std::int64_t end = now_ + ms;
    while (Step(end)) {
    }
    now_ = std::max(now_, end);
}

void VirtualKit::RunPending() {
    // With limit now_, only work due at the current time runs.
    while (Step(now_)) {
    }
}

// Uses real time only and never moves the virtual clock. At the deadline it returns pred's last
// value.
bool VirtualKit::PumpUntil(const std::function<bool()>& pred, int realTimeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    while (!pred()) {
        if (DeliverOne()) continue;
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        // Wake for a message, or look at pred again soon: it may turn on something that
        // posts nothing (a thread ending).
        std::unique_lock lk(qMutex_);
        qCond_.wait_for(lk, std::chrono::milliseconds(5), [this] { return !queue_.empty(); });
    }
    return true;
}

void VirtualKit::SetTimer(VirtualWindow* w, int id, int ms) {
    // Setting an existing id replaces it and restarts its count. The first expiry is at least 1 ms
    // away.
    timers_[{w->Serial(), id}] = Timer{now_ + std::max(ms, 1), ms, ++seq_};
    if (timerWatch) timerWatch(w->TemplateId(), id, false);
}

void VirtualKit::KillTimer(VirtualWindow* w, int id) { timers_.erase({w->Serial(), id}); }

bool VirtualKit::TimerRunning(const VirtualWindow* w, int id) const {
    return timers_.count({w->Serial(), id}) != 0;
}

int VirtualKit::RunModalLoop(VirtualWindow* w) {
    modalStack_.push_back(w);
    modalHistory_.push_back({now_, w->TemplateId()});
    ++w->modalDepth_;
    w->shown_ = true;
    const std::uint64_t serial = w->Serial();
    // A run that nothing ends within an hour of virtual time (only periodic timers left) is as
    // stuck as one with nothing left at all.
    const std::int64_t giveUp = now_ + 3600 * 1000;
    // No time limit per step. The run ends when the window asks, after an hour of virtual time, or
    // when Step finds nothing to do. The last two mark the kit stuck and give ID_CANCEL.
    while (!w->endRequested_) {
        if (now_ > giveUp || !Step(std::numeric_limits<std::int64_t>::max())) {
            // Nothing is left that could end this run: the test forgot an operator action.
            stuck_ = true;
            w->modalResult_ = ID_CANCEL;
            break;
        }
        // The window is gone, so it is not touched again.
        if (!Live(serial)) return ID_CANCEL;  // destroyed from inside its own run
    }
    --w->modalDepth_;
    w->endRequested_ = false;
    w->shown_ = false;
    modalStack_.erase(std::find(modalStack_.begin(), modalStack_.end(), w));
    return w->modalResult_;
}

std::vector<std::pair<int, int>> VirtualKit::RunningTimers() const {
    std::vector<std::pair<int, int>> v;
    for (const auto& [key, t] : timers_)
        if (const VirtualWindow* w = Live(key.first)) v.emplace_back(w->TemplateId(), key.second);
    return v;
}

bool VirtualKit::AcceptsInput(const VirtualWindow* w) const {
    // With no modal run, every window accepts input. Otherwise only the top modal window and
    // windows whose parent chain reaches it do.
    if (modalStack_.empty()) return true;
    const VirtualWindow* top = modalStack_.back();
    for (const VirtualWindow* p = w; p; p = p->Parent())
        if (p == top) return true;
    return false;
}

std::optional<std::string> VirtualKit::NextFileChoice() {
    // nullopt both when nothing is queued and when a cancel was queued.
    if (fileChoices_.empty()) return std::nullopt;
    auto f = std::move(fileChoices_.front());
    fileChoices_.pop_front();
    return f;
}

}  // namespace kit::virt

// Window messages: posted and sent from other threads, abandoned sends, and sends to a window
// that goes away.

#include <atomic>
#include <chrono>
#include <thread>

#include "QtTestSupport.h"

namespace kit::qt::test {
namespace {

constexpr unsigned WM_TEST = 1031;

class MessageTest : public QtKitTest {
protected:
    void SetUp() override {
        window = Make(Template(1, {}));
        // The handler returns w * 2 + l, so each result shows which arguments reached it: (20, 2)
        // gives 42 and (5, 1) gives 11. It also counts calls and records the thread it ran on.
        handler.onMessage = [this](unsigned, WParam w, LParam l) -> LResult {
            handlerThread = std::this_thread::get_id();
            ++handled;
            return static_cast<LResult>(w) * 2 + l;
        };
    }

    // Waits (without running the event loop) until flag is set; bounded.
    static bool SpinUntil(const std::atomic<bool>& flag) {
        // Sleeps 1 ms per try, up to 5000 tries (about 5 s). It never runs the event loop, so a
        // blocked send cannot be handled while it waits.
        for (int i = 0; i < 5000 && !flag; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return flag;
    }

    std::unique_ptr<QtWindow> window;
    std::atomic<int> handled{0};
    std::thread::id handlerThread;
};

TEST_F(MessageTest, SendFromAnotherThreadBlocksUntilHandledOnTheWindowThread) {
    std::atomic<LResult> result{-1};
    std::atomic<int> handledWhenReturned{-1};
    std::atomic<bool> finished{false};
    std::thread sender([&] {
        result = window->SendMessage(WM_TEST, 20, 2);
        handledWhenReturned = handled.load();
        finished = true;
    });
    // The sender stays blocked until the main thread, polling here, handles the message. That is
    // why handledWhenReturned must already be 1 and handlerThread must be this thread.
    ASSERT_TRUE(PollUntil([&] { return finished.load(); }));
    sender.join();

    EXPECT_EQ(result, 42);
    EXPECT_EQ(handledWhenReturned, 1) << "SendMessage returned before the handler ran";
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
}

TEST_F(MessageTest, SendOnTheWindowThreadRunsTheHandlerAtOnce) {
    // On the window's own thread the handler runs inside the call: 5 * 2 + 1 = 11.
    EXPECT_EQ(window->SendMessage(WM_TEST, 5, 1), 11);
    EXPECT_EQ(handled, 1);
}

TEST_F(MessageTest, AbandonedSendReturnsWhileTheWindowThreadJoinsAndIsNeverHandled) {
    std::atomic<bool> abandon{false};
    std::atomic<bool> sending{false};
    std::atomic<LResult> result{-1};
    std::thread sender([&] {
        sending = true;
        result = window->SendMessage(WM_TEST, 20, 2, &abandon);
    });
    // The window thread wants the sender gone: it raises the flag and joins without running
    // its event loop, as a link that stops its monitor thread does.
    ASSERT_TRUE(SpinUntil(sending));
    // Gives the send time to block before the flag is raised.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    abandon = true;
    sender.join();

    // An abandoned send returns 0. The events processed afterwards must still not run the handler.
    EXPECT_EQ(result, 0);
    ProcessEventsFor(50);
    EXPECT_EQ(handled, 0) << "an abandoned message was handled";
}

TEST_F(MessageTest, SendToAWindowDestroyedMeanwhileReturnsZero) {
    std::atomic<bool> sending{false};
    std::atomic<LResult> result{-1};
    std::thread sender([&] {
        sending = true;
        result = window->SendMessage(WM_TEST, 20, 2);
    });
    ASSERT_TRUE(SpinUntil(sending));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The window is destroyed while the send is still pending, so the send returns 0 without the
    // handler running.
    window.reset();
    sender.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(handled, 0);
}

TEST_F(MessageTest, PostsFromAnotherThreadArriveInOrder) {
    std::vector<WParam> order;
    handler.onMessage = [&](unsigned, WParam w, LParam) -> LResult {
        order.push_back(w);
        return 0;
    };
    std::thread poster([&] {
        for (WParam i = 0; i < 200; ++i) window->PostMessage(WM_TEST, i, 0);
    });
    poster.join();
    ASSERT_TRUE(PollUntil([&] { return order.size() == 200; }));
    // Each of the 200 posts arrives once, in the order it was posted.
    for (WParam i = 0; i < 200; ++i) ASSERT_EQ(order[i], i);
}

TEST_F(MessageTest, PostsToADestroyedWindowAreDropped) {
    window->PostMessage(WM_TEST, 1, 0);
    // The pending post is dropped with the window. The handler's destroy notice still comes
    // exactly once.
    window.reset();
    ProcessEventsFor(20);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(handler.destroyed, 1);
}

}  // namespace
}  // namespace kit::qt::test

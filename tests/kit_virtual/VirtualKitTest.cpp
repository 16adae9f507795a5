// The virtual kit's clock, timers, messages and nested modal runs.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kit/virtual/VirtualKit.h"
#include "kit/virtual/VirtualWindow.h"

namespace {

using kit::virt::VirtualKit;
using kit::virt::VirtualWindow;

// Records what reaches a window, with the virtual time of each event.
struct Recorder : kit::WindowHandler {
    VirtualKit* kit = nullptr;
    std::vector<std::string> log;
    std::function<void(int)> onTimer;
    std::function<kit::LResult(unsigned)> onMessage;
    void OnTimer(int id) override {
        log.push_back("timer " + std::to_string(id) + " @" + std::to_string(kit->NowMs()));
        if (onTimer) onTimer(id);
    }
    kit::LResult OnMessage(unsigned msg, kit::WParam w, kit::LParam) override {
        log.push_back("msg " + std::to_string(msg) + "," + std::to_string(w) + " @" +
                      std::to_string(kit->NowMs()));
        return onMessage ? onMessage(msg) : 0;
    }
};

struct KitTest : ::testing::Test {
    VirtualKit kit;
    Recorder rec;
    std::unique_ptr<kit::Window> win;
    void SetUp() override {
        rec.kit = &kit;
        win = kit.CreateDialog(142, rec, nullptr, false);
        ASSERT_TRUE(win);
    }
};

TEST_F(KitTest, TimersRepeatRestartAndStopHarmlessly) {
    win->SetTimer(7, 300);
    kit.RunFor(299);
    EXPECT_TRUE(rec.log.empty());
    kit.RunFor(1);
    EXPECT_EQ(rec.log, std::vector<std::string>{"timer 7 @300"});
    // Starting a running timer again restarts its period.
    kit.RunFor(200);
    win->SetTimer(7, 300);
    kit.RunFor(299);
    EXPECT_EQ(rec.log.size(), 1u);
    kit.RunFor(1);
    EXPECT_EQ(rec.log.back(), "timer 7 @800");
    win->KillTimer(7);
    win->KillTimer(7);
    win->KillTimer(12345);
    kit.RunFor(5000);
    EXPECT_EQ(rec.log.size(), 2u);
    EXPECT_FALSE(win->TimerRunning(7));
}

TEST_F(KitTest, ModalRunKeepsTimersAndMessagesFlowing) {
    Recorder popupRec;
    popupRec.kit = &kit;
    auto popup = kit.CreateDialog(135, popupRec, win.get(), false);
    // A timer of the owner fires inside the popup's run; a posted message is handled there and
    // ends the run.
    win->SetTimer(1, 1000);
    rec.onTimer = [&](int) { win->PostMessage(4000, 1, 0); };
    rec.onMessage = [&](unsigned) {
        popup->EndModal(kit::ID_OK);
        return 1;
    };
    EXPECT_EQ(popup->RunModal(), kit::ID_OK);
    EXPECT_EQ(kit.NowMs(), 1000);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"timer 1 @1000", "msg 4000,1 @1000"}));
    EXPECT_FALSE(kit.Stuck());
}

TEST_F(KitTest, ModalRunInsideModalRun) {
    Recorder outerRec, innerRec;
    outerRec.kit = innerRec.kit = &kit;
    auto outer = kit.CreateDialog(135, outerRec, win.get(), false);
    std::unique_ptr<kit::Window> inner;
    std::vector<std::string> order;
    kit.At(100, [&] {
        inner = kit.CreateDialog(135, innerRec, outer.get(), false);
        auto* vo = static_cast<VirtualWindow*>(outer.get());
        order.push_back("inner starts");
        int r = inner->RunModal();
        order.push_back("inner ended " + std::to_string(r));
        // The owner was ended while the inner run lasted; its run ends once control returns.
        EXPECT_FALSE(vo->IsWindowShown());
    });
    kit.At(200, [&] {
        // Input goes to the innermost popup only.
        EXPECT_FALSE(static_cast<VirtualWindow*>(outer.get())->Click(1058));
        outer->EndModal(kit::ID_OK);
        inner->EndModal(kit::ID_CANCEL);
    });
    EXPECT_EQ(outer->RunModal(), kit::ID_OK);
    EXPECT_EQ(order, (std::vector<std::string>{"inner starts", "inner ended 2"}));
    EXPECT_EQ(kit.NowMs(), 200);
    ASSERT_EQ(kit.ModalHistory().size(), 2u);
}

TEST_F(KitTest, EndBeforeRunReturnsAtOnceAndStuckRunIsReported) {
    win->EndModal(kit::ID_OK);
    EXPECT_EQ(win->RunModal(), kit::ID_OK);
    EXPECT_FALSE(kit.Stuck());
    // Nothing can end this run: the kit reports it instead of hanging.
    EXPECT_EQ(win->RunModal(), kit::ID_CANCEL);
    EXPECT_TRUE(kit.Stuck());
}

TEST_F(KitTest, SendFromAnotherThreadWaitsForTheWindowThread) {
    rec.onMessage = [](unsigned msg) { return static_cast<kit::LResult>(msg * 2); };
    std::atomic<kit::LResult> result{0};
    std::thread sender([&] { result = win->SendMessage(21, 7, 0); });
    ASSERT_TRUE(kit.PumpUntil([&] { return !rec.log.empty(); }, 5000));
    sender.join();
    EXPECT_EQ(result.load(), 42);

    // A sender whose abandon flag is raised gives up, and the message is never handled.
    std::atomic<bool> abandon{false};
    std::thread quitter([&] { result = win->SendMessage(99, 0, 0, &abandon); });
    abandon = true;
    quitter.join();
    EXPECT_EQ(result.load(), 0);
    kit.RunPending();
    EXPECT_EQ(rec.log.size(), 1u);
}

TEST_F(KitTest, KeyFilterSwallowsReturnEscapeSpace) {
    auto* vw = static_cast<VirtualWindow*>(win.get());
    EXPECT_FALSE(vw->PressKey(VirtualWindow::KEY_SPACE));
    win->SetKeyFilter(true);
    for (int key : {VirtualWindow::KEY_RETURN, VirtualWindow::KEY_ESCAPE, VirtualWindow::KEY_SPACE})
        EXPECT_TRUE(vw->PressKey(key)) << key;
    EXPECT_FALSE(vw->PressKey('A'));
    EXPECT_EQ(vw->ModalResult(), 0);  // nothing ended the dialog
}

}  // namespace

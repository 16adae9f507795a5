// Numbered timers per window: repeating, restarted by setting them again, stopped harmlessly,
// gone with their window.

#include <algorithm>

#include "QtTestSupport.h"

namespace kit::qt::test {
namespace {

class TimerTest : public QtKitTest {
protected:
    void SetUp() override { window = Make(Template(1, {})); }

    // RecordingHandler appends each firing's id to handler.timers, so counting an id gives how
    // often that timer fired.
    int Fired(int id) const {
        return static_cast<int>(std::count(handler.timers.begin(), handler.timers.end(), id));
    }

    std::unique_ptr<QtWindow> window;
};

TEST_F(TimerTest, RepeatsUntilKilled) {
    window->SetTimer(1, 20);
    EXPECT_TRUE(window->TimerRunning(1));
    // PollUntil bounds the wait. Three firings show the timer repeats rather than firing once.
    ASSERT_TRUE(PollUntil([&] { return Fired(1) >= 3; }));

    window->KillTimer(1);
    EXPECT_FALSE(window->TimerRunning(1));
    const int fired = Fired(1);
    // 60 ms is three 20 ms periods, long enough for a timer that kept running to add firings.
    ProcessEventsFor(60);
    EXPECT_EQ(Fired(1), fired);
}

TEST_F(TimerTest, StoppingATimerThatDoesNotRunIsHarmless) {
    window->KillTimer(7);
    window->SetTimer(8, 1000);
    window->KillTimer(8);
    window->KillTimer(8);
    EXPECT_FALSE(window->TimerRunning(7));
    EXPECT_FALSE(window->TimerRunning(8));
}

TEST_F(TimerTest, SettingARunningTimerAgainRestartsItsPeriod) {
    window->SetTimer(1, 1000);
    const auto started = kit.NowMs();
    // 150 ms into the 1000 ms period the timer is set again. The first period would fire about 850
    // ms later, so a firing at least 980 ms after the restart shows the countdown started over.
    ASSERT_TRUE(PollUntil([&] { return kit.NowMs() >= started + 150; }));
    ASSERT_EQ(Fired(1), 0);

    window->SetTimer(1, 1000);
    const auto restarted = kit.NowMs();
    std::int64_t firedAt = 0;
    handler.onTimer = [&](int) {
        // Only the first firing's time is kept.
        if (!firedAt) firedAt = kit.NowMs();
    };
    ASSERT_TRUE(PollUntil([&] { return firedAt != 0; }));
    EXPECT_GE(firedAt - restarted, 980) << "the timer kept its first period";
}

TEST_F(TimerTest, SettingAgainChangesThePeriod) {
    window->SetTimer(1, 60000);
    // The 60 s period is replaced by 20 ms, so a firing within the poll shows the new period took
    // effect.
    window->SetTimer(1, 20);
    EXPECT_TRUE(PollUntil([&] { return Fired(1) >= 1; }));
}

TEST_F(TimerTest, TimersDieWithTheirWindow) {
    window->SetTimer(1, 10);
    window->SetTimer(2, 10);
    // Both 10 ms timers are still running when the window goes. Processing 50 ms of events
    // afterwards would expose any firing that outlived it.
    window.reset();
    ProcessEventsFor(50);
    EXPECT_TRUE(handler.timers.empty());
    EXPECT_EQ(handler.destroyed, 1);
}

}  // namespace
}  // namespace kit::qt::test

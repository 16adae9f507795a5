// Modal runs: nested runs in which timers and messages keep flowing, EndModal before the run,
// hiding, modality and a window destroyed during its own run.

#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <string>

#include "QtTestSupport.h"

namespace kit::qt::test {
namespace {

constexpr unsigned WM_REPLY = 1031;

TEST_F(QtKitTest, NestedRunsKeepTimersAndMessagesFlowing) {
    // The main window shows popup A; A's timer shows popup B from inside A's run; B posts a
    // message to the main window, whose handler ends B; then A ends with B's result + 1.
    auto mainWindow = Make(Template(1, {}));
    mainWindow->ShowWindow(true);
    std::vector<std::string> events;
    RecordingHandler handlerA, handlerB;
    std::unique_ptr<QtWindow> popupA, popupB;

    handlerA.onInit = [&](Window& w) { w.SetTimer(1, 20); };
    handlerA.onTimer = [&](int) {
        popupA->KillTimer(1);
        events.push_back("A timer");
        popupB = kit.CreateDialogFrom(Template(3, {}), handlerB, popupA.get(), false);
        EXPECT_EQ(popupB->Widget()->windowModality(), Qt::NonModal);
        const int resultB = popupB->RunModal();
        events.push_back("B returned " + std::to_string(resultB));
        EXPECT_FALSE(popupB->IsWindowShown());
        popupB.reset();
        popupA->EndModal(resultB + 1);
    };
    handlerB.onInit = [&](Window&) { mainWindow->PostMessage(WM_REPLY, 0, 0); };
    handler.onMessage = [&](unsigned, WParam, LParam) -> LResult {
        events.push_back("main message");
        EXPECT_TRUE(popupA->InModalRun());
        EXPECT_TRUE(popupB->InModalRun());
        EXPECT_EQ(popupB->Widget()->windowModality(), Qt::ApplicationModal);
        popupB->EndModal(7);
        return 0;
    };

    popupA = kit.CreateDialogFrom(Template(2, {}), handlerA, mainWindow.get(), false);
    const int resultA = popupA->RunModal();

    EXPECT_EQ(resultA, 8);
    EXPECT_EQ(events, (std::vector<std::string>{"A timer", "main message", "B returned 7"}));
    EXPECT_FALSE(popupA->InModalRun());
    EXPECT_FALSE(popupA->IsWindowShown());
}

TEST_F(QtKitTest, EndModalBeforeTheRunMakesItReturnAtOnce) {
    handler.onInit = [](Window& w) { w.EndModal(5); };
    auto w = Make(Template(1, {}));
    EXPECT_EQ(w->RunModal(), 5);
    EXPECT_FALSE(w->IsWindowShown());
    EXPECT_FALSE(w->InModalRun());
}

TEST_F(QtKitTest, ModalRunShowsTheWindowCentredOnItsOwnerAndEndModalHidesIt) {
    auto owner = Make(Template(1, {}, 300, 200));
    owner->Widget()->move(100, 100);
    owner->ShowWindow(true);
    RecordingHandler popupHandler;
    auto popup = kit.CreateDialogFrom(Template(2, {}, 100, 50), popupHandler, owner.get(), false);
    bool shownDuringRun = false;
    QPoint centre;
    QTimer::singleShot(10, popup->Widget(), [&] {
        shownDuringRun = popup->IsWindowShown();
        centre = popup->Widget()->frameGeometry().center();
        popup->EndModal(ID_OK);
    });
    EXPECT_EQ(popup->RunModal(), ID_OK);
    EXPECT_TRUE(shownDuringRun);
    EXPECT_LE((centre - owner->Widget()->frameGeometry().center()).manhattanLength(), 2);
    EXPECT_FALSE(popup->IsWindowShown());
}

// A window wider and taller than the screen (the wide layout on a small one) is not centred off
// it: its caption and left edge stay on the screen, where they can be grabbed.
TEST_F(QtKitTest, AWindowLargerThanTheScreenKeepsItsCaptionOnIt) {
    auto w = Make(Template(1, {}, 2000, 1500));
    const QRect screen = w->Widget()->screen()->availableGeometry();
    ASSERT_GT(w->Widget()->width(), screen.width());
    QPoint topLeft(-1, -1);
    QTimer::singleShot(10, w->Widget(), [&] {
        topLeft = w->Widget()->frameGeometry().topLeft();
        w->EndModal(ID_OK);
    });
    EXPECT_EQ(w->RunModal(), ID_OK);
    EXPECT_EQ(topLeft, screen.topLeft());
}

TEST_F(QtKitTest, WindowDestroyedDuringItsOwnRunEndsTheRun) {
    std::unique_ptr<QtWindow> w;
    handler.onTimer = [&](int) { w.reset(); };
    w = Make(Template(1, {}));
    w->SetTimer(1, 10);
    QtWindow* raw = w.get();
    EXPECT_EQ(raw->RunModal(), ID_CANCEL);
    EXPECT_EQ(handler.destroyed, 1);
    ProcessEventsFor(10);  // lets the deferred deletion of the widgets run
}

}  // namespace
}  // namespace kit::qt::test

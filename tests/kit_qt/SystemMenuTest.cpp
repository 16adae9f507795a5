// The system menu: its items, and what choosing them (or closing from the window system) does.

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <algorithm>

#include "QtTestSupport.h"

namespace kit::qt::test {
namespace {

// An extra system-menu item id, passed to SetSystemMenu and expected back among the handler's
// system commands.
constexpr int ID_ABOUT = 16;

bool HasItem(const std::vector<MenuItem>& items, int id) {
    return std::any_of(items.begin(), items.end(), [id](const MenuItem& i) { return i.id == id; });
}

class SystemMenuTest : public QtKitTest {
protected:
    void SetUp() override {
        // The edit control with id 1 is the widget the Alt+Space test sends its key press to. The
        // extra menu entries are a separator (id 0, empty text) followed by the about item.
        window = Make(Template(102, {Control(res::ControlKind::Edit, 1, 5, 5, 50, 12)}));
        window->SetSystemMenu({{0, ""}, {ID_ABOUT, "关于 HDMI Matrix(&A)..."}});
    }

    // Runs the window modally, does act inside the run, and ends the run with 42 if act did not.
    int RunWith(const std::function<void()>& act) {
        // The single shot is parented to the window's widget, so act runs only while that widget
        // exists. It fires inside the loop that RunModal starts on the next line.
        QTimer::singleShot(10, window->Widget(), act);
        QTimer fallback;  // dies with this run, so it cannot end the next one
        fallback.setSingleShot(true);
        // If act leaves the run open, the 300 ms fallback ends it with 42. A wrong close behaviour
        // then shows up as a wrong result instead of a hang.
        QObject::connect(&fallback, &QTimer::timeout, [this] { window->EndModal(42); });
        fallback.start(300);
        return window->RunModal();
    }

    // What the window manager's close button delivers.
    void SendCloseEvent() {
        // sendEvent delivers the event synchronously. A QEvent starts out accepted, so
        // isAccepted() being false afterwards shows the widget ignored the close and left it to
        // the kit.
        QCloseEvent close;
        QCoreApplication::sendEvent(window->Widget(), &close);
        EXPECT_FALSE(close.isAccepted()) << "the widget closed itself";
    }

    std::unique_ptr<QtWindow> window;
};

TEST_F(SystemMenuTest, StandardItemsWithoutMoveThenOneSeparatorAndTheExtraItems) {
    const auto items = window->SystemMenu();
    EXPECT_FALSE(HasItem(items, SC_MOVE));
    for (int id : {SC_RESTORE, SC_MINIMIZE, SC_CLOSE}) EXPECT_TRUE(HasItem(items, id)) << id;
    // Maximize and Size may appear in the menu but must report disabled.
    EXPECT_FALSE(window->SystemMenuItemEnabled(SC_MAXIMIZE));
    EXPECT_FALSE(window->SystemMenuItemEnabled(SC_SIZE));

    // The tail must be a non-separator item, exactly one separator, then the about item. The
    // separator passed first to SetSystemMenu must therefore not add a second one.
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items.back().id, ID_ABOUT);
    EXPECT_EQ(items[items.size() - 2].id, 0);
    EXPECT_NE(items[items.size() - 3].id, 0) << "two separators before the extra item";
}

TEST_F(SystemMenuTest, ExtraItemGoesToTheHandler) {
    window->SystemCommand(ID_ABOUT);
    // The disabled maximize command is not reported to the handler; only the extra item is.
    window->SystemCommand(SC_MAXIMIZE);
    EXPECT_EQ(handler.sysCommands, std::vector<int>{ID_ABOUT});
}

TEST_F(SystemMenuTest, CloseEndsTheRunWithCancelUnlessTheHandlerTakesIt) {
    struct Case {
        const char* how;
        bool handled;
        int result;
    };
    // The same fixture window runs four times. When OnClose returns true the handler takes the
    // close, the run stays open and the fallback's 42 comes back. Otherwise the run ends with
    // ID_CANCEL.
    const Case cases[] = {{"menu", false, ID_CANCEL},
                          {"menu", true, 42},
                          {"window system", false, ID_CANCEL},
                          {"window system", true, 42}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.how) + (c.handled ? ", handled" : ", not handled"));
        // RecordingHandler::OnClose returns closeHandled, so it must be set before the run.
        handler.closeHandled = c.handled;
        const bool viaMenu = std::string(c.how) == "menu";
        EXPECT_EQ(RunWith([&] {
                      if (viaMenu)
                          window->SystemCommand(SC_CLOSE);
                      else
                          SendCloseEvent();
                  }),
                  c.result);
    }
}

TEST_F(SystemMenuTest, AltSpaceOpensTheMenuAndItsItemsCanBeChosen) {
    QStringList shown;
    const int result = RunWith([&] {
        // The menu runs its own loop; pick "about" from inside it, then close the window.
        QTimer::singleShot(20, [&] {
            // The menu opened by Alt+Space is the active popup. If none is open the callback gives
            // up, and the check on sysCommands below fails.
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* a : menu->actions()) {
                if (!a->isSeparator()) shown << a->text();
                if (a->data().toInt() == ID_ABOUT) menu->setActiveAction(a);
            }
            // Return activates the highlighted about item and closes the menu. That lets the
            // keyClick below return so EndModal(7) can run.
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QTest::keyClick(window->ControlWidget(1), Qt::Key_Space, Qt::AltModifier);
        window->EndModal(7);
    });
    EXPECT_EQ(result, 7);
    EXPECT_EQ(handler.sysCommands, std::vector<int>{ID_ABOUT});
    EXPECT_EQ(shown.size(), static_cast<qsizetype>(window->SystemMenu().size() - 2));
    // The key press went to the edit control, so an empty text shows Alt+Space was taken as the
    // menu shortcut and not passed on as input.
    EXPECT_EQ(window->Text(1), "") << "Alt+Space typed a blank";
}

}  // namespace
}  // namespace kit::qt::test

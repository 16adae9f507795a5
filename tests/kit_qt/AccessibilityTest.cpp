// What assistive tools see and do through Qt's accessibility interfaces: a toggle or press of a
// check box, radio button or push-like check box is a click (the handler hears it and may set the
// box back), the program's own SetCheck is not; page tabs are tabs with a press action and the
// page keys; a window can announce the text it paints; every program window names its controls.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>

#include "QtTestSupport.h"

namespace kit::qt::test {
namespace {

using res::ControlKind;

enum { TARGET = 20, OTHER = 21, EDIT = 22, TAB_A = 30, TAB_B = 31, TAB_C = 32 };

QAccessibleInterface* Iface(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }

void Act(QWidget* w, const QString& action) {
    QAccessibleInterface* iface = Iface(w);
    ASSERT_NE(iface, nullptr);
    ASSERT_NE(iface->actionInterface(), nullptr);
    iface->actionInterface()->doAction(action);
    ProcessEventsFor(20);
}

enum class Path { Mouse, Toggle, Press };

struct ToggleCase {
    ControlKind kind;
    bool setBack;  // the handler sets the box back until the switch confirms
    const char* name;
};

class ToggleTest : public QtKitTest, public ::testing::WithParamInterface<ToggleCase> {
protected:
    struct Outcome {
        std::vector<std::pair<int, Notify>> commands;
        bool target = false, other = false;
        bool operator==(const Outcome&) const = default;
    };

    Outcome Run(Path path) {
        const ToggleCase& c = GetParam();
        handler.commands.clear();
        // A radio group of two with the other one set; lone boxes start cleared.
        auto w = Make(Template(1, {[&] {
                                       auto d = Control(c.kind, OTHER, 5, 5, 60, 12, "other");
                                       d.group = true;
                                       d.checked = c.kind == ControlKind::RadioButton;
                                       return d;
                                   }(),
                                   Control(c.kind, TARGET, 5, 25, 60, 12, "target")}));
        handler.onCommand = [&](int id, Notify) {
            if (GetParam().setBack) w->SetCheck(id, !w->Checked(id));
        };
        w->ShowWindow(true);
        QWidget* target = w->ControlWidget(TARGET);
        if (path == Path::Mouse) {
            QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(6, target->height() / 2));
        } else {
            Act(target, path == Path::Toggle ? QAccessibleActionInterface::toggleAction()
                                             : QAccessibleActionInterface::pressAction());
        }
        Outcome out{handler.commands, w->Checked(TARGET), w->Checked(OTHER)};
        handler.onCommand = nullptr;
        return out;
    }
};

TEST_P(ToggleTest, AssistiveToggleAndPressTakeTheMousePath) {
    const Outcome mouse = Run(Path::Mouse);
    ASSERT_EQ(mouse.commands, (std::vector<std::pair<int, Notify>>{{TARGET, Notify::Clicked}}));
    EXPECT_EQ(mouse.target, !GetParam().setBack);
    EXPECT_EQ(Run(Path::Toggle), mouse);
    EXPECT_EQ(Run(Path::Press), mouse);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ToggleTest,
    ::testing::Values(ToggleCase{ControlKind::CheckBox, false, "CheckBox"},
                      ToggleCase{ControlKind::CheckBox, true, "CheckBoxSetBack"},
                      ToggleCase{ControlKind::RadioButton, false, "Radio"},
                      ToggleCase{ControlKind::RadioButton, true, "RadioSetBack"},
                      ToggleCase{ControlKind::PushCheckBox, false, "PushCheck"},
                      ToggleCase{ControlKind::PushCheckBox, true, "PushCheckSetBack"}),
    [](const auto& info) { return std::string(info.param.name); });

using AccessibilityTest = QtKitTest;

TEST_F(AccessibilityTest, ProgramChangesAndUnreachableControlsReportNothing) {
    auto w = Make(Template(1, {Control(ControlKind::CheckBox, TARGET, 5, 5, 60, 12, "box"),
                               Control(ControlKind::PushButton, OTHER, 5, 25, 60, 12, "go")}));
    w->ShowWindow(true);
    QAccessibleInterface* box = Iface(w->ControlWidget(TARGET));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->role(), QAccessible::CheckBox);
    EXPECT_EQ(box->text(QAccessible::Name), QStringLiteral("box"));

    w->SetCheck(TARGET, true);
    ProcessEventsFor(20);
    EXPECT_TRUE(box->state().checked);
    EXPECT_TRUE(handler.commands.empty());

    // A disabled or hidden control offers no press and ignores one, as it ignores the mouse.
    w->Enable(TARGET, false);
    EXPECT_FALSE(
        box->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    Act(w->ControlWidget(TARGET), QAccessibleActionInterface::toggleAction());
    w->Show(OTHER, false);
    Act(w->ControlWidget(OTHER), QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(handler.commands.empty());
    EXPECT_TRUE(w->Checked(TARGET));

    // An action whose window is gone before the event loop runs it is dropped.
    w->Enable(TARGET, true);
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    w.reset();
    ProcessEventsFor(20);
    EXPECT_TRUE(handler.commands.empty());
}

// An assistive tool writes an edit's text directly (QLineEdit counts that as no edit): the
// handler hears it like typing, and a read-only field, which only the program writes, keeps
// the program's text.
TEST_F(AccessibilityTest, ToolWrittenTextIsAnEditAndReadOnlyFieldsRefuseIt) {
    auto readOnly = Control(ControlKind::Edit, OTHER, 5, 25, 60, 12);
    readOnly.readOnly = true;
    auto w = Make(Template(1, {Control(ControlKind::Edit, EDIT, 5, 5, 60, 12), readOnly}));
    w->ShowWindow(true);
    w->SetText(EDIT, "1");
    w->SetText(OTHER, "/tmp/accepted.bin");
    EXPECT_TRUE(handler.commands.empty());

    Iface(w->ControlWidget(EDIT))->setText(QAccessible::Value, QStringLiteral("19a"));
    EXPECT_EQ(handler.commands, (std::vector<std::pair<int, Notify>>{{EDIT, Notify::EditChanged}}));
    EXPECT_EQ(w->Text(EDIT), "19a");

    handler.commands.clear();
    Iface(w->ControlWidget(OTHER))->setText(QAccessible::Value, QStringLiteral("/etc/shadow"));
    EXPECT_EQ(w->Text(OTHER), "/tmp/accepted.bin");
    EXPECT_TRUE(handler.commands.empty());
}

class PageTabTest : public QtKitTest {
protected:
    void SetUp() override {
        w = Make(Template(1, {Control(ControlKind::StaticCenter, TAB_A, 0, 0, 40, 10, "一般"),
                              Control(ControlKind::StaticCenter, TAB_C, 82, 0, 40, 10, "三"),
                              Control(ControlKind::StaticCenter, TAB_B, 41, 0, 40, 10, "EDID"),
                              Control(ControlKind::Edit, EDIT, 5, 30, 60, 12)}));
        // The handler selects the tab it is pressed on, unless it refuses.
        handler.onCommand = nullptr;
        w->ShowWindow(true);
        Select(TAB_A);
    }
    void Select(int tab) {
        for (int id : {TAB_A, TAB_B, TAB_C}) w->SetPageTab(id, id == tab);
    }
    // The tab under the last press, 0 for none.
    int Pressed() const {
        if (handler.presses.empty()) return 0;
        const auto [x, y] = handler.presses.back();
        for (int id : {TAB_A, TAB_B, TAB_C}) {
            if (w->ControlRect(id).Contains(x, y)) return id;
        }
        return -1;
    }
    void Key(int key, Qt::KeyboardModifiers mods) {
        QTest::keyClick(w->ControlWidget(EDIT), static_cast<Qt::Key>(key), mods);
    }

    std::unique_ptr<QtWindow> w;
};

TEST_F(PageTabTest, TabsAreSelectablePageTabsWhosePressIsALeftPress) {
    QAccessibleInterface* a = Iface(w->ControlWidget(TAB_A));
    QAccessibleInterface* b = Iface(w->ControlWidget(TAB_B));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->role(), QAccessible::PageTab);
    EXPECT_EQ(b->text(QAccessible::Name), QStringLiteral("EDID"));
    EXPECT_TRUE(a->state().selected);
    EXPECT_FALSE(b->state().selected);
    EXPECT_TRUE(
        b->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

    Act(w->ControlWidget(TAB_B), QAccessibleActionInterface::pressAction());
    EXPECT_EQ(Pressed(), TAB_B);
    Select(TAB_B);
    EXPECT_TRUE(b->state().selected);
    EXPECT_FALSE(a->state().selected);

    // A label that is no tab stays a plain text without actions.
    auto plain = Make(Template(2, {Control(ControlKind::Static, TAB_A, 0, 0, 40, 10, "x")}));
    QAccessibleInterface* label = Iface(plain->ControlWidget(TAB_A));
    EXPECT_EQ(label->role(), QAccessible::StaticText);
    EXPECT_FALSE(label->actionInterface() && label->actionInterface()->actionNames().contains(
                                                 QAccessibleActionInterface::pressAction()));
}

TEST_F(PageTabTest, PageKeysPressTheNextOrPreviousTabInScreenOrder) {
    struct Step {
        int key;
        Qt::KeyboardModifiers mods;
        int pressed;
    };
    // Screen order is A, B, C (the template lists C before B); the ends wrap.
    const Step steps[] = {
        {Qt::Key_Tab, Qt::ControlModifier, TAB_B},
        {Qt::Key_PageDown, Qt::ControlModifier, TAB_C},
        {Qt::Key_Tab, Qt::ControlModifier, TAB_A},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, TAB_C},
        {Qt::Key_PageUp, Qt::ControlModifier, TAB_B},
    };
    for (const Step& s : steps) {
        Key(s.key, s.mods);
        EXPECT_EQ(Pressed(), s.pressed) << s.key;
        Select(s.pressed);
    }
    // A refused switch leaves the selection, so the next key aims at the same tab again.
    Key(Qt::Key_Tab, Qt::ControlModifier);
    Key(Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_EQ(handler.presses.size(), std::size(steps) + 2);
    EXPECT_EQ(Pressed(), TAB_C);
    // Plain Tab still moves the focus only, and a window without tabs ignores the page keys.
    const auto before = handler.presses.size();
    Key(Qt::Key_Tab, Qt::NoModifier);
    auto plain = Make(Template(2, {Control(ControlKind::Edit, EDIT, 5, 5, 60, 12)}));
    plain->ShowWindow(true);
    QTest::keyClick(plain->ControlWidget(EDIT), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(handler.presses.size(), before);
}

TEST_F(AccessibilityTest, AnnouncingWindowIsAnAlertCarryingItsText) {
    auto w = Make(Template(1, {Control(ControlKind::PushButton, TARGET, 5, 5, 40, 12, "Ok")}));
    QAccessibleInterface* dialog = Iface(w->Widget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->role(), QAccessible::Dialog);
    w->SetTitle("");
    w->SetAnnouncement("タイムアウト!");
    EXPECT_EQ(dialog->role(), QAccessible::AlertMessage);
    EXPECT_EQ(dialog->text(QAccessible::Name), QStringLiteral("タイムアウト!"));
    EXPECT_EQ(dialog->text(QAccessible::Description), QStringLiteral("タイムアウト!"));
}

TEST_F(AccessibilityTest, FocusFollowsRowsAndLeavesControlsBeyondTheWidthForLast) {
    // Template order: far right, then a row listed right to left, then a lone button.
    auto w = Make(Template(1,
                           {Control(ControlKind::PushButton, 1, 200, 5, 30, 12, "far"),
                            Control(ControlKind::PushButton, 2, 60, 20, 30, 12, "right"),
                            Control(ControlKind::PushButton, 3, 5, 20, 30, 12, "left"),
                            Control(ControlKind::PushButton, 4, 5, 40, 30, 12, "below")},
                           150, 80));
    w->ShowWindow(true);
    std::vector<int> order;
    QWidget* start = w->ControlWidget(3);
    QWidget* at = start;
    do {
        for (int id : {1, 2, 3, 4}) {
            if (w->ControlWidget(id) == at) order.push_back(id);
        }
        at = at->nextInFocusChain();
    } while (at && at != start && order.size() < 8);
    EXPECT_EQ(order, (std::vector<int>{3, 2, 4, 1}));
}

TEST_F(AccessibilityTest, ControlsWithTheSameTextAreToldApartByRowLabelOrGroup) {
    auto group = Control(ControlKind::GroupBox, 1, 0, 0, 70, 40, "OUTPUT A");
    auto tipped = Control(ControlKind::PushButton, 5, 5, 60, 30, 12, "設定");
    tipped.tooltip = "説明";
    auto w = Make(Template(1,
                           {group, Control(ControlKind::PushButton, 2, 5, 10, 20, 12, "IN1"),
                            Control(ControlKind::Static, 3, 5, 47, 40, 8, "固定EDIDモード"),
                            Control(ControlKind::Static, 4, 50, 47, 10, 8, "to"),
                            Control(ControlKind::PushButton, 6, 80, 45, 30, 12, "設定"), tipped,
                            Control(ControlKind::PushButton, 7, 120, 80, 30, 12, "alone")},
                           160, 100));
    const auto description = [&](int id) {
        return Iface(w->ControlWidget(id))->text(QAccessible::Description).toStdString();
    };
    EXPECT_EQ(description(2), "OUTPUT A");
    EXPECT_EQ(description(6), "固定EDIDモード");  // the row's leading label, not the nearest
    EXPECT_EQ(description(5), "説明");            // a tool tip stays the description
    EXPECT_EQ(description(7), "");
}

// Every program window: a control that takes clicks has a name that says something (not the
// kit's "<kind> <number>" fallback) and at least one action.
TEST_F(AccessibilityTest, EveryWindowNamesItsControlsAndOffersActions) {
    const QRegularExpression fallback(QStringLiteral("^[a-z -]+ \\d+$"));
    const QAccessible::Role clickable[] = {
        QAccessible::Button,  QAccessible::CheckBox,    QAccessible::RadioButton,
        QAccessible::PageTab, QAccessible::ComboBox,    QAccessible::EditableText,
        QAccessible::List,    QAccessible::ProgressBar, QAccessible::Graphic,
    };
    std::vector<std::string> faults;
    int inspected = 0;
    for (int id : {100, 102, 134, 135, 139, 140, 142, 144}) {
        const res::DialogTemplate* tpl = res::FindTemplate(id);
        ASSERT_NE(tpl, nullptr) << id;
        RecordingHandler h;
        auto w = kit.CreateDialogFrom(*tpl, h, nullptr, false);
        ASSERT_NE(w, nullptr);
        w->ShowWindow(true);
        std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
            for (int i = 0; i < node->childCount(); ++i) {
                QAccessibleInterface* child = node->child(i);
                if (!child) continue;
                walk(child);
                if (child->state().invisible) continue;
                if (std::find(std::begin(clickable), std::end(clickable), child->role()) ==
                    std::end(clickable))
                    continue;
                ++inspected;
                const QString name = child->text(QAccessible::Name);
                const std::string where = std::to_string(id) + " " + name.toStdString();
                if (name.isEmpty() || fallback.match(name).hasMatch())
                    faults.push_back(where + ": no name");
                const bool takesClicks = child->role() != QAccessible::ProgressBar &&
                                         child->role() != QAccessible::Graphic;
                if (takesClicks && (!child->actionInterface() ||
                                    child->actionInterface()->actionNames().isEmpty()))
                    faults.push_back(where + ": no action");
            }
        };
        walk(Iface(w->Widget()));
    }
    EXPECT_GT(inspected, 50);  // the walk reached the windows' controls
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

}  // namespace
}  // namespace kit::qt::test

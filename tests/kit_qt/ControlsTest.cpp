// Controls made from a template: places, accessible names, initial state, radio groups, lists,
// notifications, presses on the dialog's surface and icon buttons.

#include <QComboBox>
#include <QEnterEvent>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include "QtTestSupport.h"

namespace kit::qt::test {
namespace {

using res::ControlKind;

enum {
    OK = 1058,
    LABEL = 1086,
    TAB = 1008,
    GROUP = 1020,
    COM = 1016,
    TCP = 1017,
    OTHER_A = 1030,
    OTHER_B = 1031,
    CHECK = 1101,
    PORTS = 1022,
    LIST = 1060,
    EDIT = 1040,
    PICTURE = 1100,
    PROGRESS = 1110,
    CLOSE = 1057,
    HIDDEN = 1041,
};

// Positions and sizes are in dialog units, and the tests expect pixels at twice these values; 185
// x 130 becomes the 370 x 260 window checked below. Ids without text get their accessible name
// from a tooltip, or else from a generic name made of the kind and the id.
res::DialogTemplate ControlsTemplate() {
    // Marks a control as the first of a new radio group. COM and OTHER_A carry it, so the groups
    // are {COM, TCP} and {OTHER_A, OTHER_B}.
    auto group = [](res::ControlDef d) {
        d.group = true;
        return d;
    };
    // Used for HIDDEN, so the tests can check that both flags come from the template rather than
    // from defaults.
    auto hiddenDisabled = [](res::ControlDef d) {
        d.visible = false;
        d.enabled = false;
        return d;
    };
    // Has no text, so its accessible name comes from the bitmap number ("picture 163"). Its pixel
    // rect is 36, 54, 42, 34.
    auto picture = Control(ControlKind::Picture, PICTURE, 18, 27, 21, 17);
    picture.bitmap = 163;
    // The tooltip gives this text-less button its accessible name.
    auto close = Control(ControlKind::PushButton, CLOSE, 157, 7, 21, 18);
    close.tooltip = "クローズ";
    // Sorted, so ListInsert places items by text and ignores the index it is given. The pixel
    // height is expected to be DROP_LIST_HEIGHT, not twice the 80 units given here.
    auto ports = Control(ControlKind::DropList, PORTS, 60, 40, 50, 80);
    ports.sorted = true;
    return Template(135,
                    {Control(ControlKind::PushButton, OK, 137, 60, 41, 11, "Ok"),
                     Control(ControlKind::Static, LABEL, 35, 25, 113, 8, "設定 . . ."),
                     Control(ControlKind::StaticCenter, TAB, 1, 16, 65, 12, "一般"),
                     Control(ControlKind::GroupBox, GROUP, 2, 30, 120, 40, "デバイス情報"),
                     group(Control(ControlKind::RadioButton, COM, 5, 75, 60, 10, "COM")),
                     Control(ControlKind::RadioButton, TCP, 70, 75, 60, 10, "TCP"),
                     group(Control(ControlKind::RadioButton, OTHER_A, 5, 86, 40, 10, "A")),
                     Control(ControlKind::RadioButton, OTHER_B, 50, 86, 40, 10, "B"),
                     Control(ControlKind::CheckBox, CHECK, 3, 100, 69, 10, "切断"), ports,
                     Control(ControlKind::ListBox, LIST, 120, 40, 60, 40),
                     Control(ControlKind::Edit, EDIT, 120, 85, 60, 12), picture,
                     Control(ControlKind::Progress, PROGRESS, 5, 115, 100, 8), close,
                     hiddenDisabled(Control(ControlKind::Edit, HIDDEN, 120, 100, 60, 12))},
                    185, 130);
}

class ControlsTest : public QtKitTest {
protected:
    void SetUp() override {
        window = Make(ControlsTemplate());
        window->ShowWindow(true);
    }
    // Clicks a check box or radio button on its indicator at the left.
    void ClickIndicator(int id) {
        QWidget* w = window->ControlWidget(id);
        // The click lands 6 px from the left edge and halfway down. For a 10-unit (20 px) radio
        // button that is (6, 10), on the indicator and away from the label text.
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
    }
    QString Name(int id) const { return window->ControlWidget(id)->accessibleName(); }

    // Rebuilt for each test in SetUp, and owned by the fixture.
    std::unique_ptr<QtWindow> window;
};

// Worked example: OK at 137, 60, 41, 11 in dialog units becomes 274, 120, 82, 22 in pixels. The
// rect is checked both through the kit's ControlRect and through the Qt widget's own geometry, so
// the two must agree.
TEST_F(ControlsTest, ControlsSitAtTwiceTheirDialogUnitsAndCarryAccessibleNames) {
    struct Case {
        int id;
        Rect px;
        const char* name;
    };
    const Case cases[] = {
        {OK, {274, 120, 82, 22}, "Ok"},
        {LABEL, {70, 50, 226, 16}, "設定 . . ."},
        {GROUP, {4, 60, 240, 80}, "デバイス情報"},
        {PORTS, {120, 80, 100, DROP_LIST_HEIGHT}, "drop-down list 1022"},
        {PICTURE, {36, 54, 42, 34}, "picture 163"},
        {CLOSE, {314, 14, 42, 36}, "クローズ"},
        {PROGRESS, {10, 230, 200, 16}, "progress bar 1110"},
    };
    for (const Case& c : cases) {
        // Tags any failure with the control id, because the loop runs one set of expectations for
        // several controls.
        SCOPED_TRACE(c.id);
        EXPECT_EQ(window->ControlRect(c.id), c.px);
        const QRect g = window->ControlWidget(c.id)->geometry();
        EXPECT_EQ(Rect({g.x(), g.y(), g.width(), g.height()}), c.px);
        EXPECT_EQ(Name(c.id), QString::fromUtf8(c.name));
    }
    // This is the template size 185 x 130, doubled.
    EXPECT_EQ(window->Width(), 370);
    EXPECT_EQ(window->Height(), 260);
    EXPECT_EQ(window->Widget()->windowTitle(), QStringLiteral("テスト"));
    EXPECT_TRUE(window->Widget()->windowFlags() & Qt::FramelessWindowHint);
}

// HIDDEN is hidden and disabled by hiddenDisabled. 4242 is not in the template, so Text returns an
// empty string for it and SetText must not fail.
TEST_F(ControlsTest, InitialStateComesFromTheTemplate) {
    EXPECT_FALSE(window->Visible(HIDDEN));
    EXPECT_FALSE(window->Enabled(HIDDEN));
    EXPECT_TRUE(window->Visible(OK));
    EXPECT_TRUE(window->Enabled(OK));
    EXPECT_FALSE(window->HasControl(4242));
    EXPECT_EQ(window->Text(4242), "");
    window->SetText(4242, "nothing");  // harmless
}

TEST_F(ControlsTest, SetTextAndIconButtonsKeepTheAccessibleNameInSync) {
    // SetText changes the shown text and the accessible name together.
    window->SetText(LABEL, "設定完了!");
    EXPECT_EQ(window->Text(LABEL), "設定完了!");
    EXPECT_EQ(Name(LABEL), QStringLiteral("設定完了!"));

    // The icon button's text becomes both its accessible name and its tooltip, replacing the "Ok"
    // it had from the template.
    window->SetIconButton(OK, Icon::MinimizeNormal, Icon::MinimizeHover, "最小化",
                          {30, 144, 225, 255});
    EXPECT_EQ(Name(OK), QStringLiteral("最小化"));
    EXPECT_EQ(window->ControlWidget(OK)->toolTip(), QStringLiteral("最小化"));

    window->SetTitle("4x2　HDMIマトリックスコントローラー　Ver1.16");
    EXPECT_EQ(window->Widget()->windowTitle(), window->Widget()->accessibleName());
}

// COM and OTHER_A start checked. Clicking TCP checks it and clears COM in its own group, while
// OTHER_A in the other group stays checked.
TEST_F(ControlsTest, RadioButtonsAreExclusiveWithinTheirGroupOnly) {
    window->SetCheck(COM, true);
    window->SetCheck(OTHER_A, true);
    ClickIndicator(TCP);
    EXPECT_TRUE(window->Checked(TCP));
    EXPECT_FALSE(window->Checked(COM));
    EXPECT_TRUE(window->Checked(OTHER_A)) << "a click reached into the next group";

    // A click on a radio button that is already checked keeps it checked but is still reported.
    // The SetCheck calls report nothing, so only the two clicks appear in the commands.
    ClickIndicator(TCP);
    EXPECT_TRUE(window->Checked(TCP)) << "clicking a checked radio button cleared it";
    EXPECT_EQ(handler.commands, (std::vector<std::pair<int, Notify>>{{TCP, Notify::Clicked},
                                                                     {TCP, Notify::Clicked}}));

    window->SetCheck(TCP, false);  // a program may clear any radio button
    EXPECT_FALSE(window->Checked(TCP));
}

TEST_F(ControlsTest, CheckBoxIsFlippedBeforeTheClickIsReported) {
    bool checkedWhenReported = false;
    // Records the check state at the moment the command is reported. This shows the state is
    // already flipped when the handler runs.
    handler.onCommand = [&](int id, Notify) { checkedWhenReported = window->Checked(id); };
    ClickIndicator(CHECK);
    EXPECT_TRUE(checkedWhenReported);
    EXPECT_EQ(handler.commands, (std::vector<std::pair<int, Notify>>{{CHECK, Notify::Clicked}}));
}

TEST_F(ControlsTest, DropListKeepsTextOrderAndReportsOnlyTheOperatorsChoice) {
    // COM3 is appended, then COM1 is inserted at index 0. COM2 is then asked for index 0 but lands
    // at 1 because the list is sorted, and ListInsert returns that real index.
    window->ListInsert(PORTS, -1, "COM3");
    window->ListInsert(PORTS, 0, "COM1");
    EXPECT_EQ(window->ListInsert(PORTS, 0, "COM2"), 1) << "a sorted list took the index";
    ASSERT_EQ(window->ListCount(PORTS), 3);
    EXPECT_EQ(window->ListText(PORTS, 0), "COM1");
    EXPECT_EQ(window->ListText(PORTS, 2), "COM3");
    EXPECT_EQ(window->ListSelection(PORTS), -1) << "inserting selected an item";

    // A selection made by the program changes the text but reports nothing.
    window->ListSelect(PORTS, 1);
    EXPECT_EQ(window->Text(PORTS), "COM2");
    EXPECT_TRUE(handler.commands.empty());

    auto* combo = static_cast<QComboBox*>(window->ControlWidget(PORTS));
    // Setting the index and emitting activated stands for the operator's choice. The expected
    // report is SelChange followed by SelEndOk.
    combo->setCurrentIndex(2);
    emit combo->activated(2);
    EXPECT_EQ(handler.commands, (std::vector<std::pair<int, Notify>>{{PORTS, Notify::SelChange},
                                                                     {PORTS, Notify::SelEndOk}}));

    // Deleting the selected item leaves no selection.
    window->ListDelete(PORTS, 2);
    EXPECT_EQ(window->ListSelection(PORTS), -1);
    window->ListClear(PORTS);
    EXPECT_EQ(window->ListCount(PORTS), 0);
}

TEST_F(ControlsTest, ListBoxInsertsAtAnIndexAndSelects) {
    // This list is not sorted, so indexes are honoured: b, then a at 0, then c at 99. Past the
    // end, c is appended at index 2.
    window->ListInsert(LIST, -1, "b");
    window->ListInsert(LIST, 0, "a");
    window->ListInsert(LIST, 99, "c");
    EXPECT_EQ(window->ListText(LIST, 0), "a");
    EXPECT_EQ(window->ListText(LIST, 2), "c");
    EXPECT_EQ(window->ListSelection(LIST), -1);
    window->ListSelect(LIST, 2);
    EXPECT_EQ(window->ListSelection(LIST), 2);
    // Selecting -1 clears the selection without a report.
    window->ListSelect(LIST, -1);
    EXPECT_EQ(window->ListSelection(LIST), -1);
    EXPECT_TRUE(handler.commands.empty());
}

TEST_F(ControlsTest, EditReportsOperatorEditsOnly) {
    // Text set by the program is not reported; one typed key gives one EditChanged.
    window->SetText(EDIT, "192.168.1.10");
    EXPECT_TRUE(handler.commands.empty());
    QTest::keyClick(window->ControlWidget(EDIT), Qt::Key_1);
    EXPECT_EQ(handler.commands, (std::vector<std::pair<int, Notify>>{{EDIT, Notify::EditChanged}}));
}

TEST_F(ControlsTest, ProgressPositionStaysInRange) {
    window->SetRange(PROGRESS, 0, 10);
    window->SetPos(PROGRESS, 4);
    EXPECT_EQ(window->Pos(PROGRESS), 4);
    // 20 lies outside the range 0..10, so the position is clamped to 10.
    window->SetPos(PROGRESS, 20);
    EXPECT_EQ(window->Pos(PROGRESS), 10);
}

// The clicks go to the top-level QWindow at window positions, so Qt decides which widget gets each
// one. Label and picture presses are reported as presses with their coordinates, while the press
// on OK becomes only a Clicked command.
TEST_F(ControlsTest, PressesOnLabelsPictureAndGroupReachTheDialogButNotThroughButtons) {
    QWindow* handle = window->Widget()->windowHandle();
    ASSERT_NE(handle, nullptr);
    const QPoint onLabel = window->ControlWidget(LABEL)->geometry().topLeft() + QPoint(3, 3);
    const QPoint onPicture = window->ControlWidget(PICTURE)->geometry().center();
    const QPoint onButton = window->ControlWidget(OK)->geometry().center();
    for (const QPoint& p : {onLabel, onPicture, onButton})
        QTest::mouseClick(handle, Qt::LeftButton, {}, p);

    EXPECT_EQ(handler.presses, (std::vector<std::pair<int, int>>{{onLabel.x(), onLabel.y()},
                                                                 {onPicture.x(), onPicture.y()}}));
    EXPECT_EQ(handler.commands, (std::vector<std::pair<int, Notify>>{{OK, Notify::Clicked}}));
}

TEST_F(ControlsTest, IconButtonShowsItsHoverIconOnlyUnderThePointer) {
    const Color blue{30, 144, 225, 255};
    window->SetIconButton(CLOSE, Icon::CloseNormal, Icon::CloseHover, "クローズ", blue);
    QWidget* button = window->ControlWidget(CLOSE);
    // The button is grabbed three times: before the pointer enters, while it is over the button,
    // and after it leaves. The hover icon must differ from the normal one and must go away again
    // on leave.
    const QImage away = button->grab().toImage();

    // The local, window and global positions are all (5, 5), inside the button.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(button, &enter);
    const QImage over = button->grab().toImage();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    const QImage awayAgain = button->grab().toImage();

    EXPECT_NE(away, over);
    EXPECT_EQ(away, awayAgain);
    // The corner pixel shows the colour passed to SetIconButton in both states.
    EXPECT_EQ(away.pixelColor(0, 0), QColor(30, 144, 225));
    EXPECT_EQ(over.pixelColor(0, 0), QColor(30, 144, 225));
    const QColor middle = away.pixelColor(away.width() / 2, away.height() / 2);
    EXPECT_GT(middle.lightness(), 200) << "no white cross in the middle";
}

}  // namespace
}  // namespace kit::qt::test

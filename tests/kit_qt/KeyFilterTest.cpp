// The key filter: key-downs of Return, Enter, Escape and Space are swallowed in a filtered
// dialog and in everything inside it; an unfiltered dialog gets them and ends its modal run
// like a dialog box.

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "QtTestSupport.h"

namespace kit::qt::test {
namespace {

using res::ControlKind;

enum { EDIT = 10, MULTI = 11, BUTTON = 12, CHECK = 13 };

struct KeyCase {
    Qt::Key key;
    const char* name;
    const char* typedIntoEdit;   // what an unfiltered line edit shows afterwards
    const char* typedIntoMulti;  // what an unfiltered multi-line edit shows afterwards
    bool pressesButtons;         // an unfiltered focused button or check box reacts
    int modalResult;             // an unfiltered modal run ends with this; 0: it goes on
};

const KeyCase kKeys[] = {
    {Qt::Key_Return, "Return", "", "\n", false, ID_OK},
    {Qt::Key_Enter, "Enter", "", "\n", false, ID_OK},
    {Qt::Key_Escape, "Escape", "", "", false, ID_CANCEL},
    {Qt::Key_Space, "Space", " ", " ", true, 0},
};

res::DialogTemplate KeyTemplate() {
    return Template(1, {Control(ControlKind::Edit, EDIT, 5, 5, 60, 12),
                        Control(ControlKind::MultiEdit, MULTI, 5, 20, 60, 30),
                        Control(ControlKind::PushButton, BUTTON, 5, 55, 40, 12, "Ok"),
                        Control(ControlKind::CheckBox, CHECK, 50, 55, 60, 12, "check")});
}

class KeyFilterTest : public QtKitTest, public ::testing::WithParamInterface<KeyCase> {
protected:
    struct Typed {
        std::string edit, multi;
        bool clicked = false, checked = false;
    };

    // Sends the key to every control of w.
    Typed TypeIntoControls(QtWindow& w) {
        const Qt::Key key = GetParam().key;
        QTest::keyClick(w.ControlWidget(EDIT), key);
        QTest::keyClick(w.ControlWidget(MULTI), key);
        QTest::keyClick(w.ControlWidget(BUTTON), key);
        QTest::keyClick(w.ControlWidget(CHECK), key);
        Typed typed;
        typed.edit = w.Text(EDIT);
        typed.multi = w.Text(MULTI);
        for (const auto& [id, code] : handler.commands) typed.clicked |= id == BUTTON;
        typed.checked = w.Checked(CHECK);
        return typed;
    }

    // Runs w modally, types the key into its edit, and ends the run with 42 if the key did not.
    int RunModalWithKey(QtWindow& w) {
        QWidget* edit = w.ControlWidget(EDIT);
        const Qt::Key key = GetParam().key;
        QTimer::singleShot(10, edit, [edit, key] { QTest::keyClick(edit, key); });
        QTimer fallback;
        fallback.setSingleShot(true);
        QObject::connect(&fallback, &QTimer::timeout, [&w] { w.EndModal(42); });
        fallback.start(200);
        return w.RunModal();
    }
};

TEST_P(KeyFilterTest, FilteredDialogSwallowsTheKeyEverywhere) {
    auto w = Make(KeyTemplate());
    w->SetKeyFilter(true);
    w->ShowWindow(true);

    const Typed typed = TypeIntoControls(*w);
    EXPECT_EQ(typed.edit, "");
    EXPECT_EQ(typed.multi, "");
    EXPECT_FALSE(typed.clicked);
    EXPECT_FALSE(typed.checked);
    EXPECT_EQ(RunModalWithKey(*w), 42) << "the key ended the modal run";
}

TEST_P(KeyFilterTest, UnfilteredDialogGetsTheKey) {
    auto w = Make(KeyTemplate());
    w->ShowWindow(true);

    const Typed typed = TypeIntoControls(*w);
    EXPECT_EQ(typed.edit, GetParam().typedIntoEdit);
    EXPECT_EQ(typed.multi, GetParam().typedIntoMulti);
    EXPECT_EQ(typed.clicked, GetParam().pressesButtons);
    EXPECT_EQ(typed.checked, GetParam().pressesButtons);
    const int expected = GetParam().modalResult ? GetParam().modalResult : 42;
    EXPECT_EQ(RunModalWithKey(*w), expected);
}

TEST_P(KeyFilterTest, FilterCoversChildDialogsMadeLater) {
    auto main = Make(Template(1, {}));
    main->SetKeyFilter(true);
    main->ShowWindow(true);
    RecordingHandler pageHandler;
    auto page = kit.CreateDialogFrom(KeyTemplate(), pageHandler, main.get(), true);
    page->ShowWindow(true);

    QTest::keyClick(page->ControlWidget(MULTI), GetParam().key);
    QTest::keyClick(page->ControlWidget(CHECK), GetParam().key);
    EXPECT_EQ(page->Text(MULTI), "");
    EXPECT_FALSE(page->Checked(CHECK));
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyFilterTest, ::testing::ValuesIn(kKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QtKitTest, KeyFilterLeavesOtherKeysAlone) {
    auto w = Make(KeyTemplate());
    w->SetKeyFilter(true);
    w->ShowWindow(true);
    QTest::keyClicks(w->ControlWidget(EDIT), "COM3");
    EXPECT_EQ(w->Text(EDIT), "COM3");
    EXPECT_TRUE(w->KeyFilter());
}

}  // namespace
}  // namespace kit::qt::test

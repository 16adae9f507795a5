// The real main window on the Qt kit, operated through Qt's accessibility interfaces and the
// keyboard as a screen reader or a keyboard-only operator would: the page tabs' press action and
// the page keys switch pages exactly as clicks on the labels do (and are refused while a request
// is outstanding), toggling "Enable Beep" or "TCP Control Mode" does what a click does, the
// message popup announces its text, and nothing that takes clicks lacks a name or an action.
// The serial link is a recorder: no port, no simulator.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ControllerRig.h"
#include "kit/qt/QtWindow.h"
#include "mainwindow/ControlIds.h"
#include "tests/support/QtTestApplication.h"

namespace hmc::e2e {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps what the controller writes; the "port" is open as soon as the test says so.
class RecordingSerial final : public ISerialPort {
public:
    bool Open(kit::MessageTarget*, int, int, char16_t, int, int, std::uint32_t) override {
        return true;
    }
    void StartMonitorThread() override {}
    void RequestStop() override {}
    void QueueWrite(const std::uint8_t* bytes, std::size_t n) override {
        written.emplace_back(bytes, bytes + n);
    }
    std::vector<Bytes> written;
};

QAccessibleInterface* Iface(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }

class AccessibilitySession : public ::testing::Test {
protected:
    void SetUp() override {
        rig = std::make_unique<ControllerRig>(serial);
        ASSERT_TRUE(rig->Create());
        State().serialConnected = 1;  // as after a successful connect
    }
    SDeviceState& State() { return rig->Dlg().State(); }
    QWidget* Widget(int id) { return rig->Main()->ControlWidget(id); }
    void Act(int id, const QString& action) {
        QAccessibleInterface* iface = Iface(Widget(id));
        ASSERT_TRUE(iface && iface->actionInterface());
        iface->actionInterface()->doAction(action);
        ProcessEvents();
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods) {
        QTest::keyClick(rig->Main()->Widget(), key, mods);
        ProcessEvents();
    }
    static void ProcessEvents() { ::hmc::test::ProcessEventsFor(30); }
    // The outstanding request is answered: the token comes back, the guard stops.
    void Answered() {
        State().requestIdle = 1;
        rig->Main()->KillTimer(1000);
    }
    // Code bytes of the last frame written, 0 when nothing new was written since `since`.
    int LastCode(std::size_t since) const {
        if (serial.written.size() <= since) return 0;
        const Bytes& f = serial.written.back();
        return f.size() >= 4 ? (f[2] << 8) | f[3] : -1;
    }
    bool Selected(int tab) { return Iface(Widget(tab))->state().selected; }

    RecordingSerial serial;
    std::unique_ptr<ControllerRig> rig;
};

TEST_F(AccessibilitySession, TabPressAndPageKeysSwitchLikeClicksAndWaitForTheToken) {
    QAccessibleInterface* matrix = Iface(Widget(IDC_TAB_MATRIX));
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(matrix->role(), QAccessible::PageTab);
    EXPECT_EQ(matrix->text(QAccessible::Name), QStringLiteral("マトリックス"));
    EXPECT_TRUE(Selected(IDC_TAB_GENERAL));

    std::size_t sent = serial.written.size();
    Act(IDC_TAB_MATRIX, QAccessibleActionInterface::pressAction());
    EXPECT_EQ(rig->Dlg().CurrentPage(), 4);
    EXPECT_EQ(LastCode(sent), 0x0201);
    EXPECT_EQ(State().requestIdle, 0);
    EXPECT_TRUE(Selected(IDC_TAB_MATRIX));
    EXPECT_FALSE(Selected(IDC_TAB_GENERAL));

    // The matrix query is outstanding: a press and the page keys are refused.
    sent = serial.written.size();
    Act(IDC_TAB_EDID, QAccessibleActionInterface::pressAction());
    Key(Qt::Key_Tab, Qt::ControlModifier);
    Key(Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(rig->Dlg().CurrentPage(), 4);
    EXPECT_EQ(serial.written.size(), sent);

    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int page;
        int code;  // query sent, 0: none
    };
    const Step steps[] = {
        {Qt::Key_Tab, Qt::ControlModifier, 5, 0x0101},
        {Qt::Key_PageDown, Qt::ControlModifier, 1, 0},  // wraps to the general page
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 5, 0x0101},
        {Qt::Key_PageUp, Qt::ControlModifier, 4, 0x0201},
        {Qt::Key_PageUp, Qt::ControlModifier, 2, 0x010C},
    };
    for (const Step& s : steps) {
        Answered();
        sent = serial.written.size();
        Key(s.key, s.mods);
        EXPECT_EQ(rig->Dlg().CurrentPage(), s.page) << s.key;
        EXPECT_EQ(LastCode(sent), s.code) << s.key;
    }
    // Return, Escape and Space stay swallowed on the page.
    Answered();
    sent = serial.written.size();
    for (Qt::Key k : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Space}) Key(k, Qt::NoModifier);
    EXPECT_EQ(serial.written.size(), sent);
    EXPECT_EQ(rig->Dlg().CurrentPage(), 2);
}

struct Outcome {
    std::vector<Bytes> written;
    bool beep = false, com = false, tcp = false;
    std::uint8_t mode = 0;
    bool operator==(const Outcome&) const = default;
};

// One fresh controller per path, so that both start alike.
Outcome Operate(int id, bool assistive) {
    RecordingSerial serial;
    ControllerRig rig(serial);
    EXPECT_TRUE(rig.Create());
    rig.Dlg().State().serialConnected = 1;
    QWidget* w = rig.Main()->ControlWidget(id);
    const std::size_t before = serial.written.size();
    if (assistive) {
        Iface(w)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    } else {
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
    }
    ::hmc::test::ProcessEventsFor(30);
    Outcome out;
    out.written.assign(serial.written.begin() + static_cast<std::ptrdiff_t>(before),
                       serial.written.end());
    out.beep = rig.Main()->Checked(IDC_BEEP);
    out.com = rig.Main()->Checked(IDC_COM_MODE);
    out.tcp = rig.Main()->Checked(IDC_TCP_MODE);
    out.mode = rig.Dlg().State().controlMode;
    return out;
}

TEST(AccessibilityToggle, BeepAndTcpModeToggledByATakeTheClickPath) {
    const Outcome beepClick = Operate(IDC_BEEP, false);
    ASSERT_EQ(beepClick.written.size(), 1u);  // the beep command goes out
    EXPECT_FALSE(beepClick.beep);             // and the box waits for the switch
    EXPECT_EQ(Operate(IDC_BEEP, true), beepClick);

    const Outcome tcpClick = Operate(IDC_TCP_MODE, false);
    EXPECT_EQ(tcpClick.mode, CONTROL_MODE_TCP);
    EXPECT_TRUE(tcpClick.tcp && !tcpClick.com);
    EXPECT_EQ(Operate(IDC_TCP_MODE, true), tcpClick);
}

// Walks a window's accessible tree and reports visible controls that take clicks but have no
// meaningful name or no action.
void Walk(QAccessibleInterface* node, std::vector<std::string>& faults, int& seen) {
    static const QRegularExpression fallback(QStringLiteral("^[a-z -]+ \\d+$"));
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        if (!child || child->state().invisible) continue;
        Walk(child, faults, seen);
        switch (child->role()) {
            case QAccessible::Button:
            case QAccessible::CheckBox:
            case QAccessible::RadioButton:
            case QAccessible::PageTab:
            case QAccessible::ComboBox:
            case QAccessible::EditableText:
            case QAccessible::List:
                break;
            default:
                continue;
        }
        ++seen;
        const QString name = child->text(QAccessible::Name);
        if (name.isEmpty() || fallback.match(name).hasMatch())
            faults.push_back("no name: " + name.toStdString());
        // A disabled control takes no clicks now, so it offers no action either.
        if (child->state().disabled) continue;
        if (!child->actionInterface() || child->actionInterface()->actionNames().isEmpty())
            faults.push_back("no action: " + name.toStdString());
    }
}

TEST_F(AccessibilitySession, EveryPageAndTheMessagePopupNameTheirControls) {
    std::vector<std::string> faults;
    int seen = 0;
    for (int tab : {IDC_TAB_GENERAL, IDC_TAB_EDID, IDC_TAB_MATRIX, IDC_TAB_FIRMWARE}) {
        Answered();
        Act(tab, QAccessibleActionInterface::pressAction());
        Walk(Iface(rig->Main()->Widget()), faults, seen);
    }
    EXPECT_GT(seen, 40);

    // The popup announces its text; its controls are walked while it is open.
    Answered();
    State().messageText = "タイムアウト!";
    QString role, description;
    QTimer::singleShot(50, [&] {
        QWidget* popup = QApplication::activeModalWidget();
        if (!popup) return;
        QAccessibleInterface* iface = Iface(popup);
        role = iface->role() == QAccessible::AlertMessage ? "alert" : "other";
        description = iface->text(QAccessible::Description);
        Walk(iface, faults, seen);
        popup->close();  // the system's close: cancel
    });
    rig->Dlg().ShowMessagePopup();
    EXPECT_EQ(role, QStringLiteral("alert"));
    EXPECT_EQ(description, QStringLiteral("タイムアウト!"));
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// Tab walks the chrome, then the page in view row by row and group by group, and only then
// the controls that lie beyond the window's standard width.
TEST_F(AccessibilitySession, FocusOrderFollowsTheLayout) {
    const auto chain = [&] {
        std::vector<std::string> names;
        const int width = rig->Main()->Width();
        bool beyond = false;
        QWidget* start = rig->Main()->Widget();
        QWidget* at = start->nextInFocusChain();
        for (int n = 0; at && at != start && n < 300; ++n, at = at->nextInFocusChain()) {
            if (!at->isVisible() || !at->isEnabled() || !(at->focusPolicy() & Qt::TabFocus))
                continue;
            QAccessibleInterface* i = Iface(at);
            if (i->role() == QAccessible::ComboBox) continue;  // named by their current item
            const bool out = at->mapTo(at->window(), QPoint(0, 0)).x() >= width;
            EXPECT_FALSE(beyond && !out) << "in view after the controls beyond the width";
            beyond = beyond || out;
            if (!out)
                names.push_back(i->text(QAccessible::Name).toStdString() + "/" +
                                i->text(QAccessible::Description).toStdString());
        }
        return names;
    };
    EXPECT_EQ(chain(), (std::vector<std::string>{"最小化/", "クローズ/", "接続/COM",
                                                 "ステータス/デバイス情報", "クリア/デバイス情報",
                                                 "リセット/初期設定状態に戻す"}));
    Act(IDC_TAB_MATRIX, QAccessibleActionInterface::pressAction());
    std::vector<std::string> matrix = {"最小化/", "クローズ/"};
    for (const char* out : {"OUTPUT A", "OUTPUT B"}) {
        for (const char* name : {"IN1", "IN2", "IN3", "IN4", "ON", "OFF"})
            matrix.push_back(std::string(name) + "/" + out);
        matrix.push_back(std::string("Output ") + out[7] + " Enable/" + out);
    }
    EXPECT_EQ(chain(), matrix);
}

// A drop-down list reads out its item as its name; what it is for comes from the text that
// labels it.
TEST_F(AccessibilitySession, ListsAndFieldsAreLabelledByTheirTexts) {
    const auto labelOf = [](QWidget* w) {
        QAccessibleInterface* iface = Iface(w);
        for (const auto& [other, relation] : iface->relations(QAccessible::Label))
            return other->text(QAccessible::Name).toStdString();
        return std::string();
    };
    EXPECT_EQ(labelOf(Widget(IDC_PORT_LIST)), "ポート");
    Act(IDC_TAB_EDID, QAccessibleActionInterface::pressAction());
    Answered();
    Act(IDC_TAB_FIRMWARE, QAccessibleActionInterface::pressAction());
    QWidget* edid = nullptr;
    QWidget* firmware = nullptr;
    for (QWidget* w : rig->Main()->Widget()->findChildren<QWidget*>()) {
        QAccessibleInterface* i = Iface(w);
        if (!i) continue;
        if (i->text(QAccessible::Description) == QStringLiteral("固定EDID")) edid = w;
        if (i->text(QAccessible::Description) == QStringLiteral("ファームウェアファイル"))
            firmware = w;
    }
    ASSERT_TRUE(edid && firmware);
    EXPECT_EQ(labelOf(edid), "固定EDIDモード");
    EXPECT_EQ(labelOf(firmware), "ファームウェアファイル:");
    // and the text names the field it labels.
    const auto labelled = Iface(Widget(IDC_PORT_LABEL))->relations(QAccessible::Labelled);
    ASSERT_EQ(labelled.size(), 1);
    EXPECT_EQ(labelled.first().first->object(), Widget(IDC_PORT_LIST));
}

}  // namespace
}  // namespace hmc::e2e

#pragma once
// One dialog of the kit on Qt Widgets: a DialogWidget with one child widget per template
// control, all direct children of the dialog at their template pixel positions.
//
// The class is implemented by subject: QtWindow.cpp (the window, its surface), QtWindowBuild.cpp
// (controls made by kind), QtWindowControls.cpp, QtWindowLists.cpp, QtWindowAccessible.cpp,
// QtWindowKeyboard.cpp, QtWindowMenu.cpp, QtWindowMessages.cpp (messages and timers),
// QtWindowModal.cpp (modal runs) and QtWindowFileDialog.cpp.

#include <QPointer>
#include <QTimer>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "kit/Window.h"
#include "kit/qt/WindowState.h"
#include "resources/DialogTemplate.h"

class QEventLoop;
class QFont;
class QPainter;
class QThread;
class QWidget;

namespace kit::qt {

class DialogWidget;

// Command ids of the system menu's standard items.
inline constexpr int SC_SIZE = 0xF000;
inline constexpr int SC_MOVE = 0xF010;
inline constexpr int SC_MINIMIZE = 0xF020;
inline constexpr int SC_MAXIMIZE = 0xF030;
inline constexpr int SC_CLOSE = 0xF060;
inline constexpr int SC_RESTORE = 0xF120;

// Height of a closed drop-down list (the template's height includes the open list).
inline constexpr int DROP_LIST_HEIGHT = 24;

class QtWindow final : public kit::Window {
public:
    // Builds the widgets; Init() then runs the handler's OnInitDialog. parent: the owner (or, with
    // child, the window this one lives in).
    QtWindow(const res::DialogTemplate& tpl, WindowHandler& handler, QtWindow* parent, bool child);
    ~QtWindow() override;
    QtWindow(const QtWindow&) = delete;
    QtWindow& operator=(const QtWindow&) = delete;

    void Init();

    // Qt side, for the kit's widgets and for tests.
    QWidget* Widget() const;
    QWidget* ControlWidget(int id) const;
    WindowHandler& Handler() { return handler_; }
    void PaintSurface(QPainter& painter);
    void ShowSystemMenu(const QPoint& globalPos);
    // Carries out a system menu command as if the operator had chosen it.
    void SystemCommand(int id);
    // The window system asks to close the window.
    void CloseRequested();

    // MessageTarget
    void PostMessage(unsigned msg, WParam w, LParam l) override;
    LResult SendMessage(unsigned msg, WParam w, LParam l,
                        const std::atomic<bool>* abandon = nullptr) override;

    // Window
    int TemplateId() const override { return tpl_.id; }
    bool HasControl(int id) const override { return Find(id) != nullptr; }
    void SetText(int id, std::string_view utf8) override;
    std::string Text(int id) const override;
    void SetCheck(int id, bool checked) override;
    bool Checked(int id) const override;
    void Enable(int id, bool enabled) override;
    bool Enabled(int id) const override;
    void Show(int id, bool shown) override;
    bool Visible(int id) const override;
    void MoveControl(int id, Rect px) override;
    Rect ControlRect(int id) const override;
    void SetControlColors(int id, Color text, Color background) override;
    void SetControlFont(int id, const FontSpec& font) override;
    void SetIconButton(int id, Icon normal, Icon hover, std::string_view tooltip,
                       Color background) override;
    int ListCount(int id) const override;
    int ListInsert(int id, int index, std::string_view text) override;
    void ListDelete(int id, int index) override;
    void ListClear(int id) override;
    std::string ListText(int id, int index) const override;
    int ListSelection(int id) const override;
    void ListSelect(int id, int index) override;
    void SetListItemTip(int id, int index, std::string_view tip) override;
    std::string ListItemTip(int id, int index) const override;
    void SetRange(int id, int lo, int hi) override;
    void SetPos(int id, int pos) override;
    int Pos(int id) const override;
    void SetPicture(int id, int bitmapId, std::string_view name) override;
    void InsertAtCaret(int id, std::string_view utf8) override;
    void AppendLog(int id, std::string_view utf8, int maxLines) override;
    void SetControlTextColor(int id, Color text) override;
    void SetPageTab(int id, bool selected) override;
    void SetAnnouncement(std::string_view utf8) override;

    // Assistive tools and the keyboard (see Accessibility.h).
    bool IsPageTab(const QWidget* control) const;
    bool PageTabSelected(const QWidget* control) const;
    // Does what a left press on the middle of the tab does.
    void PressPageTab(const QWidget* control);
    bool HasPageTabs() const;
    // Presses the tab step places after (or, negative, before) the selected one, wrapping.
    void StepPageTab(int step);
    const std::string& Announcement() const { return announcement_; }
    // Tab order: the controls in template order, a row left to right, then the pages inside
    // this window, then the controls beyond the template's width.
    void UpdateFocusOrder();

    int Width() const override;
    int Height() const override;
    void SetTitle(std::string_view utf8) override;
    void MoveWindow(int x, int y) override;
    void ShowWindow(bool shown) override;
    bool IsWindowShown() const override;
    void Invalidate() override;
    void Minimize() override;
    bool IsMinimized() const override;
    void BeginDrag() override;
    void SetKeyFilter(bool on) override;
    bool KeyFilter() const override;
    void SetSystemMenu(const std::vector<MenuItem>& extra) override;
    std::vector<MenuItem> SystemMenu() const override;
    // The wide layout's resize.
    void ResizeClient(int w, int h) override;
    // Whether a system menu item can be chosen now (restore only while minimised; size and
    // maximise never, the dialogs have a fixed size).
    bool SystemMenuItemEnabled(int id) const;

    void SetTimer(int id, int ms) override;
    void KillTimer(int id) override;
    bool TimerRunning(int id) const override;

    int RunModal() override;
    void EndModal(int result) override;
    bool InModalRun() const override { return !runs_.empty(); }

    std::optional<std::string> OpenFileDialog(std::string_view filter,
                                              std::string_view startFolder = {}) override;

private:
    struct Control {
        int id = 0;
        res::ControlKind kind = res::ControlKind::Static;
        QWidget* widget = nullptr;
        int group = -1;       // radio buttons: index of their group
        std::string tooltip;  // the template's or the icon button's
        int bitmap = 0;
        bool sorted = false;  // lists: insertions keep text order
        // Pictures: what a screen reader reads (empty: the tooltip).
        std::string pictureName;
        QString programText;   // edits: the text the program last set
        bool pageTab = false;  // a static text that selects a page
        bool tabSelected = false;
    };
    struct Run {
        QEventLoop* loop = nullptr;
        bool ended = false;
    };

    void CreateControls(const QFont& font);
    QWidget* CreateControl(const res::ControlDef& def);
    const Control* Find(int id) const;
    Control* Find(int id);
    void UpdateAccessibleName(const Control& c);
    void DescribeContext();
    void EditTextChanged(int id);
    void RadioClicked(QWidget* clicked);
    void CentreOnOwner();
    void Announce();
    // This window's focusable controls in focus order, with the pages inside it.
    std::vector<QWidget*> FocusOrder() const;

    res::DialogTemplate tpl_;
    WindowHandler& handler_;
    std::shared_ptr<WindowState> state_;
    QThread* const windowThread_;
    QPointer<DialogWidget> widget_;
    QPointer<QWidget> owner_;
    bool child_ = false;
    std::vector<Control> controls_;
    std::map<int, QPointer<QTimer>> timers_;
    std::vector<Run> runs_;
    std::optional<int> pendingEnd_;
    std::vector<MenuItem> extraMenu_;
    std::string announcement_;
    int settingText_ = 0;  // > 0 while the program sets an edit's text
};

}  // namespace kit::qt

#pragma once
// A window of the virtual kit: the controls of its template as plain state, plus the operator's
// actions for the tests (click, choose a list item, type, press a key, close, paint).

#include <map>
#include <string>
#include <vector>

#include "kit/Window.h"
#include "kit/virtual/RecordingPainter.h"
#include "resources/DialogTemplate.h"

namespace kit::virt {

class VirtualKit;

class VirtualWindow : public kit::Window {
public:
    VirtualWindow(VirtualKit& kit, const res::DialogTemplate& tpl, WindowHandler& handler,
                  VirtualWindow* parent, bool child, std::uint64_t serial);
    ~VirtualWindow() override;

    // MessageTarget
    void PostMessage(unsigned msg, WParam w, LParam l) override;
    LResult SendMessage(unsigned msg, WParam w, LParam l,
                        const std::atomic<bool>* abandon = nullptr) override;

    // Window
    int TemplateId() const override { return tpl_.id; }
    bool HasControl(int id) const override { return controls_.count(id) != 0; }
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
    // The operator never moves the caret here: it stands at the end of the text.
    void InsertAtCaret(int id, std::string_view utf8) override;
    void AppendLog(int id, std::string_view utf8, int maxLines) override;
    void SetControlTextColor(int id, Color text) override;
    int Width() const override { return width_ >= 0 ? width_ : tpl_.WidthPx(); }
    int Height() const override { return height_ >= 0 ? height_ : tpl_.HeightPx(); }
    void SetTitle(std::string_view utf8) override { title_ = utf8; }
    void MoveWindow(int x, int y) override { pos_ = {x, y, Width(), Height()}; }
    void ShowWindow(bool shown) override { shown_ = shown; }
    bool IsWindowShown() const override { return shown_; }
    void Invalidate() override { ++invalidations_; }
    void Minimize() override { minimized_ = true; }
    bool IsMinimized() const override { return minimized_; }
    void BeginDrag() override { ++drags_; }
    void SetKeyFilter(bool on) override { keyFilter_ = on; }
    bool KeyFilter() const override { return keyFilter_; }
    void SetSystemMenu(const std::vector<MenuItem>& extra) override;
    std::vector<MenuItem> SystemMenu() const override { return sysMenu_; }
    // The wide layout's resize.
    void ResizeClient(int w, int h) override {
        width_ = w;
        height_ = h;
    }
    // Page tabs and announcements, kept for tests (assistive tools are the Qt kit's business).
    void SetPageTab(int id, bool selected) override { pageTabs_[id] = selected; }
    void SetAnnouncement(std::string_view utf8) override { announcement_ = utf8; }
    // Whether id is a page tab and, if so, whether it is the selected one.
    std::optional<bool> PageTabSelected(int id) const {
        const auto it = pageTabs_.find(id);
        return it == pageTabs_.end() ? std::nullopt : std::optional<bool>(it->second);
    }
    std::string Announcement() const { return announcement_; }
    void SetTimer(int id, int ms) override;
    void KillTimer(int id) override;
    bool TimerRunning(int id) const override;
    int RunModal() override;
    void EndModal(int result) override;
    bool InModalRun() const override { return modalDepth_ > 0; }
    std::optional<std::string> OpenFileDialog(std::string_view filter,
                                              std::string_view startFolder = {}) override;

    // --- the operator, for tests ---
    // A click on a control; refused (false) when the control is disabled or hidden, or when a
    // modal popup above this window takes the input.
    bool Click(int id);
    bool ChooseListItem(int id, int index);
    bool TypeText(int id, std::string_view text);
    // A key-down; true when the window's key filter swallowed it.
    bool PressKey(int key);
    // A left press at (x, y) of the client area.
    bool PressMouse(int x, int y);
    // The system's close command (Alt+F4).
    void SystemClose();
    void ChooseSystemMenu(int id);
    // Runs the paint handler and returns what it drew.
    std::vector<PaintOp> Paint();

    // Observations.
    std::string Title() const { return title_; }
    std::string LastFileFilter() const { return lastFilter_; }
    // The folder the last file dialog was asked to start in.
    std::string LastFileFolder() const { return lastFolder_; }
    int DragCount() const { return drags_; }
    Rect WindowPos() const { return pos_; }
    Color TextColor(int id) const;
    Color BackColor(int id) const;
    FontSpec Font(int id) const;
    std::string Tooltip(int id) const;
    Icon IconOf(int id, bool hover) const;
    // Pictures: the bitmap shown and the name a screen reader reads.
    int PictureOf(int id) const;
    std::string PictureName(int id) const;
    int ModalResult() const { return modalResult_; }
    VirtualWindow* Parent() const { return parent_; }
    bool IsChild() const { return child_; }
    std::uint64_t Serial() const { return serial_; }
    WindowHandler& Handler() { return handler_; }
    // Delivers a message on the window thread (the loop calls this).
    LResult Deliver(unsigned msg, WParam w, LParam l) { return handler_.OnMessage(msg, w, l); }
    void FireTimer(int id) { handler_.OnTimer(id); }

    static constexpr int KEY_RETURN = 13;
    static constexpr int KEY_ESCAPE = 27;
    static constexpr int KEY_SPACE = 32;

private:
    struct Control {
        res::ControlDef def;
        std::string text;
        bool checked = false, enabled = true, visible = true;
        Rect rect;
        std::vector<std::string> items;
        std::vector<std::string> itemTips;  // in step with items
        int sel = -1;
        int lo = 0, hi = 100, pos = 0;
        Color fg{0, 0, 0, 255}, bg = BUTTON_FACE;
        FontSpec font;
        std::string tooltip;
        Icon normal = Icon::None, hover = Icon::None;
        int bitmap = 0;
        std::string pictureName;
    };
    Control* Get(int id);
    const Control* Get(int id) const;
    bool TakesInput(const Control& c) const;

    VirtualKit& kit_;
    const res::DialogTemplate& tpl_;
    WindowHandler& handler_;
    VirtualWindow* parent_;
    bool child_;
    std::uint64_t serial_;
    std::map<int, Control> controls_;
    std::string title_;
    std::string lastFilter_;
    std::string lastFolder_;
    Rect pos_;
    bool shown_ = false;
    bool minimized_ = false;
    bool keyFilter_ = false;
    int drags_ = 0;
    int invalidations_ = 0;
    std::vector<MenuItem> sysMenu_;
    int modalDepth_ = 0;
    bool endRequested_ = false;
    int modalResult_ = 0;
    int width_ = -1, height_ = -1;  // -1: the template's size
    std::map<int, bool> pageTabs_;
    std::string announcement_;
    friend class VirtualKit;
};

}  // namespace kit::virt

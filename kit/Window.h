#pragma once
// The window kit: the seam between the controller and any window system.
//
// The controller is written against a classic dialog model: dialogs built from templates,
// controls addressed by number, window messages with two integer parameters (posted or sent),
// numbered timers per window, modal runs with nested message loops and a key filter per dialog.
// Nothing here throws; every call on a control that does not exist is a harmless no-op.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// Results of a modal run.
inline constexpr int ID_OK = 1;
inline constexpr int ID_CANCEL = 2;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool Contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
    bool operator==(const Rect&) const = default;
};

struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Color&) const = default;
};

// The "system button face" colour of this program's look.
inline constexpr Color BUTTON_FACE{240, 240, 240, 255};

struct FontSpec {
    std::string family;   // empty: the dialog's font
    int pixelHeight = 0;  // 0: the dialog's size
    bool bold = false;
};

// Pictures the kit draws itself (no bitmap files are shipped).
enum class Icon {
    None,
    CloseNormal,     // 129
    CloseHover,      // 132
    MinimizeNormal,  // 130
    MinimizeHover,   // 131
};

// Notifications a control reports to its window's handler.
enum class Notify {
    Clicked,      // push button, check box, radio button
    SelChange,    // drop-down list selection changed by the operator
    SelEndOk,     // drop-down list selection confirmed by the operator
    EditChanged,  // text edited by the operator
};

// Receives window messages. The serial monitor thread knows the main window only as this.
class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    // Queues the message for the window thread and returns at once. Safe from any thread.
    virtual void PostMessage(unsigned msg, WParam w, LParam l) = 0;
    // Runs the handler and returns its result. On the window thread the handler runs at once;
    // from another thread the call blocks until the window thread has handled the message.
    // If *abandon becomes true while the caller waits, the call gives up, returns 0 and the
    // message is dropped unhandled; this is how a thread that the window thread is joining gets
    // out of a send without deadlock.
    virtual LResult SendMessage(unsigned msg, WParam w, LParam l,
                                const std::atomic<bool>* abandon = nullptr) = 0;
};

class Painter;
class Window;

// What a dialog's owner (a controller class) implements. All calls come on the window thread.
class WindowHandler {
public:
    virtual ~WindowHandler() = default;
    // The window and its controls exist, the window is not shown yet.
    virtual void OnInitDialog(Window&) {}
    virtual void OnCommand(int /*id*/, Notify /*code*/) {}
    virtual void OnTimer(int /*id*/) {}
    virtual LResult OnMessage(unsigned /*msg*/, WParam, LParam) { return 0; }
    // Paints the window's own surface; controls are drawn on top by the window system.
    virtual void OnPaint(Painter&) {}
    // A left press on the window's own surface (not on a control that takes clicks).
    virtual void OnLButtonDown(int /*x*/, int /*y*/) {}
    // An item of the system menu was chosen.
    virtual void OnSysCommand(int /*id*/) {}
    // The window system asks to close the window (Alt+F4, the system menu's Close). Returns
    // true when the handler dealt with it; otherwise the modal run ends with ID_CANCEL.
    virtual bool OnClose() { return false; }
    // The window is being destroyed; timers and controls are gone after this.
    virtual void OnDestroy() {}
};

struct MenuItem {
    int id = 0;  // 0: separator
    std::string text;
};

class Painter {
public:
    virtual ~Painter() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Fills the pixels of r.
    virtual void Fill(Rect r, Color c) = 0;
    // A 1-pixel outline through the corners (x0, y0) and (x1, y1), both included.
    virtual void Outline(int x0, int y0, int x1, int y1, Color c) = 0;
    // A 1-pixel line from (x0, y0) to (x1, y1), both ends included.
    virtual void Line(int x0, int y0, int x1, int y1, Color c) = 0;
    // Text on one line, centred in r and cut off at r, transparent background.
    virtual void TextCentred(Rect r, std::string_view utf8, Color c, const FontSpec& font) = 0;
    // The window's icon (drawn while minimised).
    virtual void DrawAppIcon(Rect r) = 0;
};

// One dialog made from a template. Controls are addressed by their template numbers.
class Window : public MessageTarget {
public:
    virtual int TemplateId() const = 0;

    // Controls.
    virtual bool HasControl(int id) const = 0;
    virtual void SetText(int id, std::string_view utf8) = 0;
    virtual std::string Text(int id) const = 0;
    virtual void SetCheck(int id, bool checked) = 0;
    virtual bool Checked(int id) const = 0;
    virtual void Enable(int id, bool enabled) = 0;
    virtual bool Enabled(int id) const = 0;
    virtual void Show(int id, bool shown) = 0;
    virtual bool Visible(int id) const = 0;
    // Position and size of a control in pixels of the client area.
    virtual void MoveControl(int id, Rect px) = 0;
    virtual Rect ControlRect(int id) const = 0;
    virtual void SetControlColors(int id, Color text, Color background) = 0;
    virtual void SetControlFont(int id, const FontSpec& font) = 0;
    // Turns a push button into a flat icon button: one icon under the pointer, another
    // otherwise, a tool tip, and one background colour in every state.
    virtual void SetIconButton(int id, Icon normal, Icon hover, std::string_view tooltip,
                               Color background) = 0;
    // Drop-down lists and list boxes.
    virtual int ListCount(int id) const = 0;
    // Inserts at index (-1 or past the end: appends); returns the new item's index.
    virtual int ListInsert(int id, int index, std::string_view text) = 0;
    virtual void ListDelete(int id, int index) = 0;
    virtual void ListClear(int id) = 0;
    virtual std::string ListText(int id, int index) const = 0;
    virtual int ListSelection(int id) const = 0;  // -1: nothing selected
    virtual void ListSelect(int id, int index) = 0;
    // A list item's tool tip, which is also its accessible description ("" removes it).
    virtual void SetListItemTip(int id, int index, std::string_view tip) = 0;
    virtual std::string ListItemTip(int id, int index) const = 0;
    // Progress bars.
    virtual void SetRange(int id, int lo, int hi) = 0;
    virtual void SetPos(int id, int pos) = 0;
    virtual int Pos(int id) const = 0;
    // Picture controls: shows bitmap bitmapId of the program's pictures; name is what a screen
    // reader reads for the picture (empty: the template's tooltip).
    virtual void SetPicture(int id, int bitmapId, std::string_view name) = 0;
    // Multi-line edits: inserts text at the caret, which then follows it (a log appends this way).
    virtual void InsertAtCaret(int id, std::string_view utf8) {
        SetText(id, Text(id) + std::string(utf8));
    }
    // Multi-line edits used as a log: appends text at the end, wherever the caret is, and keeps
    // the last maxLines lines (the line being written counts as one), dropping the oldest. The
    // cost of one call does not grow with what was logged before.
    virtual void AppendLog(int id, std::string_view utf8, int maxLines) {
        std::string text = Text(id) + std::string(utf8);
        TrimToLastLines(text, maxLines);
        SetText(id, text);
    }
    // Drops whole lines from the front of text until at most maxLines lines are left.
    static void TrimToLastLines(std::string& text, int maxLines) {
        if (maxLines < 1) maxLines = 1;
        std::size_t breaks = 0, cut = text.size();
        for (std::size_t i = text.size(); i-- > 0;) {
            if (text[i] != '\n') continue;
            if (++breaks == static_cast<std::size_t>(maxLines)) {
                cut = i + 1;
                break;
            }
        }
        if (breaks == static_cast<std::size_t>(maxLines)) text.erase(0, cut);
    }
    // The text colour of a control alone; its background keeps the colour it has.
    virtual void SetControlTextColor(int /*id*/, Color /*text*/) {}
    // A static text that works as a page tab: assistive tools see a page tab whose press does
    // what a left press on it does, and Ctrl+Tab / Ctrl+PgDn (Ctrl+Shift+Tab / Ctrl+PgUp) press
    // the next (previous) tab in the window. selected: the tab of the page shown now.
    virtual void SetPageTab(int /*id*/, bool /*selected*/) {}

    // The window itself.
    virtual int Width() const = 0;  // client size in pixels
    virtual int Height() const = 0;
    virtual void SetTitle(std::string_view utf8) = 0;
    // Position of a child window in its parent's client area (pixels).
    virtual void MoveWindow(int x, int y) = 0;
    virtual void ShowWindow(bool shown) = 0;
    virtual bool IsWindowShown() const = 0;
    virtual void Invalidate() = 0;
    virtual void Minimize() = 0;
    virtual bool IsMinimized() const = 0;
    // Starts moving the window with the mouse, as a press on a system caption would.
    virtual void BeginDrag() = 0;
    // Swallow key-downs of Return, Escape and Space in this window and all its controls.
    virtual void SetKeyFilter(bool on) = 0;
    virtual bool KeyFilter() const = 0;
    // The system menu: the standard items (restore, minimise, close, no move) followed by extra.
    virtual void SetSystemMenu(const std::vector<MenuItem>& extra) = 0;
    virtual std::vector<MenuItem> SystemMenu() const = 0;
    // Resizes the client area to w x h pixels; the controls keep their places (the wide layout).
    virtual void ResizeClient(int /*w*/, int /*h*/) {}
    // Text that assistive tools announce when the window is shown (a message it paints itself).
    virtual void SetAnnouncement(std::string_view /*utf8*/) {}

    // Timers: numbered per window; starting a running timer restarts its period; stopping a
    // timer that does not run is harmless. Every timer repeats until stopped.
    virtual void SetTimer(int id, int ms) = 0;
    virtual void KillTimer(int id) = 0;
    virtual bool TimerRunning(int id) const = 0;

    // Modal runs: a nested loop in which messages and timers keep flowing. EndModal ends the
    // innermost run of this window; a run whose window was ended before it started returns
    // at once.
    virtual int RunModal() = 0;
    virtual void EndModal(int result) = 0;
    virtual bool InModalRun() const = 0;

    // A file-open dialog; filter in the framework style, "Binary file(*.BIN)|*.BIN||". Patterns
    // match file names in any letter case. startFolder: where the dialog opens (empty: the
    // window system's choice).
    virtual std::optional<std::string> OpenFileDialog(std::string_view filter,
                                                      std::string_view startFolder = {}) = 0;
};

// Makes windows from templates.
class Kit {
public:
    virtual ~Kit() = default;
    // A dialog from template templateId. With a parent and child = true it is a child window
    // inside the parent's client area (hidden until shown); otherwise a top-level window owned
    // by parent. OnInitDialog runs before this returns. nullptr if the template is unknown.
    virtual std::unique_ptr<Window> CreateDialog(int templateId, WindowHandler& handler,
                                                 Window* parent, bool child) = 0;
    // Milliseconds on the kit's clock (monotonic).
    virtual std::int64_t NowMs() const = 0;
};

}  // namespace kit

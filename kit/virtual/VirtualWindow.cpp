/*
 * Implements a test window whose controls are plain per-id state copied from a dialog template,
 * with setters and getters that look each control up through Get and do nothing, or return a
 * default, for an id the template lacks. Operator actions such as Click, ChooseListItem, TypeText
 * and PressMouse first pass TakesInput, then change the state and report to the handler through
 * OnCommand or OnLButtonDown. Posting, cross-thread sends, timers, the modal loop and file choices
 * are all handed to the owning VirtualKit. The constructor registers the window with the kit and
 * the destructor unregisters it.
 */
#include "kit/virtual/VirtualWindow.h"

#include "kit/virtual/VirtualKit.h"

namespace kit::virt {

using res::ControlKind;

// tpl_ is held by reference, so the template must outlive the window; controls are keyed by
// def.id, so a later control with a duplicate id replaces the earlier one.
VirtualWindow::VirtualWindow(VirtualKit& kit, const res::DialogTemplate& tpl,
                             WindowHandler& handler, VirtualWindow* parent, bool child,
                             std::uint64_t serial)
    : kit_(kit), tpl_(tpl), handler_(handler), parent_(parent), child_(child), serial_(serial) {
    title_ = tpl.caption;
    // The window starts at the origin with the template's pixel size.
    pos_ = {0, 0, tpl.WidthPx(), tpl.HeightPx()};
    for (const auto& def : tpl.controls) {
        Control c;
        c.def = def;
        c.text = def.text;
        c.checked = def.checked;
        c.enabled = def.enabled;
        c.visible = def.visible;
        auto px = res::ToPixels(def);
        c.rect = {px.x, px.y, px.w, px.h};
        c.tooltip = def.tooltip;
        c.bitmap = def.bitmap;
        controls_[def.id] = std::move(c);
    }
    // Registration comes last, after title, position and controls are filled in.
    kit_.Register(this);
}

VirtualWindow::~VirtualWindow() {
    // The handler hears OnDestroy while the window is still registered with the kit.
    handler_.OnDestroy();
    kit_.Unregister(this);
}

void VirtualWindow::PostMessage(unsigned msg, WParam w, LParam l) { kit_.Post(this, msg, w, l); }

LResult VirtualWindow::SendMessage(unsigned msg, WParam w, LParam l,
                                   const std::atomic<bool>* abandon) {
    // On the window thread the handler runs at once; from any other thread the kit carries the
    // call over, passing the abandon flag along.
    if (kit_.OnWindowThread()) return handler_.OnMessage(msg, w, l);
    return kit_.SendFromOtherThread(this, msg, w, l, abandon);
}

// Returns nullptr for an unknown id; every per-control method checks this before touching state.
VirtualWindow::Control* VirtualWindow::Get(int id) {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : &it->second;
}

const VirtualWindow::Control* VirtualWindow::Get(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : &it->second;
}

void VirtualWindow::SetText(int id, std::string_view utf8) {
    if (auto* c = Get(id)) c->text = utf8;
}

std::string VirtualWindow::Text(int id) const {
    const Control* c = Get(id);
    if (!c) return {};
    // A drop list reports its selected item rather than its text field; no selection or an
    // out-of-range one gives "".
    if (c->def.kind == ControlKind::DropList)
        return c->sel >= 0 && c->sel < static_cast<int>(c->items.size()) ? c->items[c->sel] : "";
    return c->text;
}

void VirtualWindow::SetCheck(int id, bool checked) {
    Control* c = Get(id);
    if (!c) return;
    c->checked = checked;
    // Unchecking, or checking any kind other than a radio button, affects only this control.
    if (!checked || c->def.kind != ControlKind::RadioButton) return;
    // Clear the other radio buttons of the same group (a group starts at a radio button with the
    // group flag and runs to the next one).
    int group = 0, mine = -1;
    std::vector<std::pair<int, int>> radios;  // (group, id)
    for (const auto& d : tpl_.controls) {
        if (d.kind != ControlKind::RadioButton) continue;
        if (d.group) ++group;
        radios.push_back({group, d.id});
        if (d.id == id) mine = group;
    }
    for (auto [g, other] : radios)
        if (g == mine && other != id) controls_[other].checked = false;
}

bool VirtualWindow::Checked(int id) const {
    const Control* c = Get(id);
    return c && c->checked;
}

void VirtualWindow::Enable(int id, bool enabled) {
    if (auto* c = Get(id)) c->enabled = enabled;
}

bool VirtualWindow::Enabled(int id) const {
    const Control* c = Get(id);
    return c && c->enabled;
}

void VirtualWindow::Show(int id, bool shown) {
    if (auto* c = Get(id)) c->visible = shown;
}

bool VirtualWindow::Visible(int id) const {
    const Control* c = Get(id);
    return c && c->visible;
}

void VirtualWindow::MoveControl(int id, Rect px) {
    if (auto* c = Get(id)) c->rect = px;
}

Rect VirtualWindow::ControlRect(int id) const {
    const Control* c = Get(id);
    return c ? c->rect : Rect{};
}

void VirtualWindow::SetControlColors(int id, Color text, Color background) {
    if (auto* c = Get(id)) c->fg = text, c->bg = background;
}

void VirtualWindow::SetControlFont(int id, const FontSpec& font) {
    if (auto* c = Get(id)) c->font = font;
}

void VirtualWindow::SetIconButton(int id, Icon normal, Icon hover, std::string_view tooltip,
                                  Color background) {
    if (auto* c = Get(id)) {
        c->normal = normal;
        c->hover = hover;
        c->tooltip = tooltip;
        c->bg = background;
    }
}

int VirtualWindow::ListCount(int id) const {
    const Control* c = Get(id);
    return c ? static_cast<int>(c->items.size()) : 0;
}

// Returns the index actually used, or -1 for an unknown id. A sorted list ignores the requested
// index and inserts after every item that compares less than or equal, e.g. "b" into {"a","c"}
// lands at 1. An unsorted list appends when the index is out of range.
int VirtualWindow::ListInsert(int id, int index, std::string_view text) {
    Control* c = Get(id);
    if (!c) return -1;
    int n = static_cast<int>(c->items.size());
    if (c->def.sorted) {
        index = 0;
        while (index < n && c->items[index] <= text) ++index;
    } else if (index < 0 || index > n) {
        index = n;
    }
    c->items.insert(c->items.begin() + index, std::string(text));
    // An empty tip is inserted at the same index so itemTips stays aligned with items.
    c->itemTips.insert(c->itemTips.begin() + index, std::string());
    // Keeps the selection on the same item: with sel 1, an insert at 0 moves sel to 2. No
    // selection (-1) is never shifted, since index is at least 0.
    if (c->sel >= index) ++c->sel;
    return index;
}

void VirtualWindow::ListDelete(int id, int index) {
    Control* c = Get(id);
    if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return;
    c->items.erase(c->items.begin() + index);
    c->itemTips.erase(c->itemTips.begin() + index);
    // Deleting the selected item clears the selection; a selection after it moves down by one.
    if (c->sel == index)
        c->sel = -1;
    else if (c->sel > index)
        --c->sel;
}

void VirtualWindow::ListClear(int id) {
    if (auto* c = Get(id)) c->items.clear(), c->itemTips.clear(), c->sel = -1;
}

std::string VirtualWindow::ListText(int id, int index) const {
    const Control* c = Get(id);
    if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return {};
    return c->items[index];
}

void VirtualWindow::SetListItemTip(int id, int index, std::string_view tip) {
    Control* c = Get(id);
    if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return;
    c->itemTips[static_cast<std::size_t>(index)] = tip;
}

std::string VirtualWindow::ListItemTip(int id, int index) const {
    const Control* c = Get(id);
    if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return {};
    return c->itemTips[static_cast<std::size_t>(index)];
}

int VirtualWindow::ListSelection(int id) const {
    const Control* c = Get(id);
    return c ? c->sel : -1;
}

void VirtualWindow::ListSelect(int id, int index) {
    Control* c = Get(id);
    if (!c) return;
    // An out-of-range index clears the selection instead of being clamped.
    c->sel = index >= 0 && index < static_cast<int>(c->items.size()) ? index : -1;
}

void VirtualWindow::SetRange(int id, int lo, int hi) {
    // The range is stored as given; pos is neither checked against it nor clamped.
    if (auto* c = Get(id)) c->lo = lo, c->hi = hi;
}

void VirtualWindow::SetPos(int id, int pos) {
    if (auto* c = Get(id)) c->pos = pos;
}

int VirtualWindow::Pos(int id) const {
    const Control* c = Get(id);
    return c ? c->pos : 0;
}

void VirtualWindow::InsertAtCaret(int id, std::string_view utf8) {
    if (auto* c = Get(id)) c->text.append(utf8);
}

void VirtualWindow::AppendLog(int id, std::string_view utf8, int maxLines) {
    if (auto* c = Get(id)) {
        c->text.append(utf8);
        // The whole accumulated text is trimmed after each append, not just the new part.
        TrimToLastLines(c->text, maxLines);
    }
}

void VirtualWindow::SetControlTextColor(int id, Color text) {
    if (auto* c = Get(id)) c->fg = text;
}

void VirtualWindow::SetSystemMenu(const std::vector<MenuItem>& extra) {
    // The menu is rebuilt from the three fixed entries on each call, so extras from an earlier
    // call do not pile up; ChooseSystemMenu handles the close and minimize ids itself.
    sysMenu_ = {{0xF120, "元のサイズに戻す(R)"}, {0xF020, "最小化(N)"}, {0xF060, "閉じる(C)"}};
    sysMenu_.insert(sysMenu_.end(), extra.begin(), extra.end());
}

void VirtualWindow::SetTimer(int id, int ms) { kit_.SetTimer(this, id, ms); }
void VirtualWindow::KillTimer(int id) { kit_.KillTimer(this, id); }
bool VirtualWindow::TimerRunning(int id) const { return kit_.TimerRunning(this, id); }

int VirtualWindow::RunModal() {
    // When EndModal ran before RunModal, the stored result is returned without entering the kit's
    // loop, and the request is used up.
    if (endRequested_) {
        endRequested_ = false;
        return modalResult_;
    }
    return kit_.RunModalLoop(this);
}

void VirtualWindow::EndModal(int result) {
    modalResult_ = result;
    endRequested_ = true;
    shown_ = false;  // an ended dialog disappears at once, even if its loop returns later
}

std::optional<std::string> VirtualWindow::OpenFileDialog(std::string_view filter,
                                                         std::string_view startFolder) {
    // The filter and folder are only recorded for the observers; the answer is whatever the kit's
    // NextFileChoice yields.
    lastFilter_ = filter;
    lastFolder_ = startFolder;
    return kit_.NextFileChoice();
}

bool VirtualWindow::TakesInput(const Control& c) const {
    // A control takes input only while it is enabled and visible and the kit accepts input for
    // this window; a child window must also be shown.
    if (!c.enabled || !c.visible || !kit_.AcceptsInput(this)) return false;
    if (child_ && !shown_) return false;
    return true;
}

bool VirtualWindow::Click(int id) {
    Control* c = Get(id);
    if (!c || !TakesInput(*c)) return false;
    // Check boxes toggle, a radio button checks itself and clears its group, and a push button
    // only notifies; each accepted click is reported as Clicked.
    switch (c->def.kind) {
        case ControlKind::CheckBox:
        case ControlKind::PushCheckBox:
            c->checked = !c->checked;
            break;
        case ControlKind::RadioButton:
            SetCheck(id, true);
            break;
        case ControlKind::PushButton:
            break;
        default:
            return false;  // statics, pictures, group boxes take no clicks
    }
    handler_.OnCommand(id, Notify::Clicked);
    return true;
}

bool VirtualWindow::ChooseListItem(int id, int index) {
    Control* c = Get(id);
    if (!c || !TakesInput(*c) || index < 0 || index >= static_cast<int>(c->items.size()))
        return false;
    // Choosing the already selected item still sends both notifications, SelChange first and
    // SelEndOk second.
    c->sel = index;
    handler_.OnCommand(id, Notify::SelChange);
    handler_.OnCommand(id, Notify::SelEndOk);
    return true;
}

bool VirtualWindow::TypeText(int id, std::string_view text) {
    Control* c = Get(id);
    // Typing replaces the whole text and is refused for read-only controls.
    if (!c || !TakesInput(*c) || c->def.readOnly) return false;
    c->text = text;
    handler_.OnCommand(id, Notify::EditChanged);
    return true;
}

bool VirtualWindow::PressKey(int key) {
    const bool filtered = key == KEY_RETURN || key == KEY_ESCAPE || key == KEY_SPACE;
    // With the filter on, Return, Escape and Space are swallowed and nothing ends the dialog.
    if (keyFilter_ && filtered) return true;
    // Without the filter a dialog treats Return as its OK and Escape as its cancel.
    if (key == KEY_RETURN) EndModal(ID_OK);
    if (key == KEY_ESCAPE) EndModal(ID_CANCEL);
    // Keys that are not swallowed report false, including Return and Escape after ending the modal
    // run; Space does nothing without the filter.
    return false;
}

bool VirtualWindow::PressMouse(int x, int y) {
    if (!kit_.AcceptsInput(this)) return false;
    // controls_ is ordered by id, so where visible controls overlap, the lowest id takes the
    // press. A hit control that refuses the click makes the press return false, and the handler
    // gets no OnLButtonDown.
    for (auto& [id, c] : controls_) {
        if (!c.visible || !c.rect.Contains(x, y)) continue;
        switch (c.def.kind) {
            case ControlKind::Static:
            case ControlKind::StaticCenter:
            case ControlKind::GroupBox:
            case ControlKind::Picture:
                continue;  // pass the press to the window
            default:
                return Click(id);
        }
    }
    handler_.OnLButtonDown(x, y);
    return true;
}

void VirtualWindow::SystemClose() {
    // A handler that returns false from OnClose leaves the default, which ends the modal run with
    // cancel.
    if (!handler_.OnClose()) EndModal(ID_CANCEL);
}

void VirtualWindow::ChooseSystemMenu(int id) {
    if (id == 0xF060) return SystemClose();
    if (id == 0xF020) return Minimize();
    // Any id other than close and minimize goes to the handler.
    handler_.OnSysCommand(id);
}

std::vector<PaintOp> VirtualWindow::Paint() {
    // The painter is sized to the current client size, which reflects ResizeClient.
    RecordingPainter p(Width(), Height());
    handler_.OnPaint(p);
    return std::move(p.ops);
}

Color VirtualWindow::TextColor(int id) const {
    const Control* c = Get(id);
    return c ? c->fg : Color{};
}

Color VirtualWindow::BackColor(int id) const {
    const Control* c = Get(id);
    return c ? c->bg : Color{};
}

FontSpec VirtualWindow::Font(int id) const {
    const Control* c = Get(id);
    return c ? c->font : FontSpec{};
}

std::string VirtualWindow::Tooltip(int id) const {
    const Control* c = Get(id);
    return c ? c->tooltip : std::string{};
}

Icon VirtualWindow::IconOf(int id, bool hover) const {
    const Control* c = Get(id);
    return c ? (hover ? c->hover : c->normal) : Icon::None;
}

// ---- pictures ------------------------------------------------------------------------------

void VirtualWindow::SetPicture(int id, int bitmapId, std::string_view name) {
    Control* c = Get(id);
    // Only picture controls accept a bitmap; for any other kind the call is ignored.
    if (!c || c->def.kind != ControlKind::Picture) return;
    c->bitmap = bitmapId;
    c->pictureName = name;
}

int VirtualWindow::PictureOf(int id) const {
    const Control* c = Get(id);
    return c ? c->bitmap : 0;
}

std::string VirtualWindow::PictureName(int id) const {
    const Control* c = Get(id);
    if (!c) return {};
    // With no picture name set, the tooltip serves as the name.
    return c->pictureName.empty() ? c->tooltip : c->pictureName;
}

}  // namespace kit::virt

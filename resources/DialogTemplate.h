#pragma once
// Dialog templates as data: per dialog its size and its controls, in dialog units.
// 1 dialog unit = 2 pixels across and 2 pixels down at 100 % scale.

#include <string>
#include <string_view>
#include <vector>

namespace res {

inline constexpr int PX_PER_DU_X = 2;
inline constexpr int PX_PER_DU_Y = 2;
// The picture number of an etched (sunken) separator line.
inline constexpr int ETCHED_LINE_BITMAP = 1;

enum class ControlKind {
    PushButton,
    GroupBox,
    Static,        // left-aligned label
    StaticCenter,  // centred label
    RadioButton,   // automatic radio button; a radio with the "group" flag starts a new group
    CheckBox,      // automatic check box
    PushCheckBox,  // push-like automatic check box
    DropList,      // drop-down list without typing; h includes the open list
    ListBox,
    Edit,       // single-line edit
    MultiEdit,  // multi-line edit with scroll bars
    Picture,    // a bitmap from the program's own pictures
    Progress,
};

struct ControlDef {
    ControlKind kind = ControlKind::Static;
    int id = 0;
    int x = 0, y = 0, w = 0, h = 0;  // dialog units
    std::string text;
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    bool group = false;     // first radio button of a group
    bool sorted = false;    // lists keep their items sorted by text
    bool readOnly = false;  // edits
    int bitmap = 0;         // pictures: which of the program's pictures
    std::string tooltip;    // accessible description (and tool tip) where the text is empty
};

struct DialogTemplate {
    int id = 0;
    int w = 0, h = 0;  // dialog units
    std::string caption;
    int fontPt = 9;
    std::string fontFamily;
    bool child = false;  // a page window inside the main window
    bool frameless =
        false;  // no caption and no frame of the window system (the dialog paints its own)
    bool sysMenu = true;  // has a system menu
    std::vector<ControlDef> controls;

    const ControlDef* Find(int controlId) const;
    int WidthPx() const { return w * PX_PER_DU_X; }
    int HeightPx() const { return h * PX_PER_DU_Y; }
};

// Parses the text form of templates (see templates/README in this folder). Returns false and a
// message naming the line on a malformed line.
bool ParseTemplates(std::string_view text, std::vector<DialogTemplate>& out, std::string& error);

// The program's templates, parsed once from the data built into the program; nullptr when the
// id is unknown.
const DialogTemplate* FindTemplate(int id);

// Pixel rectangle of a control at 100 % scale.
struct PxRect {
    int x, y, w, h;
};
inline PxRect ToPixels(const ControlDef& c) {
    return {c.x * PX_PER_DU_X, c.y * PX_PER_DU_Y, c.w * PX_PER_DU_X, c.h * PX_PER_DU_Y};
}

}  // namespace res

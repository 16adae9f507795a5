// The network configuration dialog on its own: its template, its painting and its chrome.

#include <gtest/gtest.h>

#include "kit/virtual/VirtualKit.h"
#include "kit/virtual/VirtualWindow.h"
#include "pages/CConfigIPDlg.h"
#include "pages/DrawingStyle.h"
#include "resources/DialogTemplate.h"

namespace hmc {
namespace {

using kit::virt::PaintOp;
using res::ControlKind;

// Each row of the table is a control that is looked up by id and compared on kind, rectangle and
// text. Positions and sizes are in the template's own units, which the paint test below doubles
// into pixels.
TEST(ConfigDialog, TemplateHoldsTheFieldsWhereTheyBelong) {
    const res::DialogTemplate* t = res::FindTemplate(IDD_CONFIG);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->w, 205);
    EXPECT_EQ(t->h, 174);
    EXPECT_TRUE(t->frameless);
    struct Row {
        int id;
        ControlKind kind;
        int x, y, w, h;
        const char* text;
    } rows[] = {
        {1064, ControlKind::GroupBox, 17, 21, 170, 137, "デバイス情報"},
        {1065, ControlKind::RadioButton, 41, 36, 36, 10, "自動IP"},
        {1066, ControlKind::RadioButton, 105, 36, 36, 10, "静的IP"},
        {1067, ControlKind::Static, 41, 52, 35, 8, "IPアドレス"},
        {1042, ControlKind::Edit, 41, 65, 20, 14, ""},
        {1045, ControlKind::Edit, 128, 65, 20, 14, ""},
        {1077, ControlKind::Static, 41, 91, 17, 8, "MAC"},
        {1078, ControlKind::Edit, 41, 103, 13, 14, ""},
        {1083, ControlKind::Edit, 151, 103, 13, 14, ""},
        {1070, ControlKind::PushButton, 47, 135, 48, 12, "OK"},
        {1071, ControlKind::PushButton, 112, 135, 48, 12, "キャンセル"},
        {1072, ControlKind::PushButton, 177, 7, 21, 18, ""},
    };
    for (const Row& r : rows) {
        const res::ControlDef* c = t->Find(r.id);
        // The id is streamed into every assertion so that a failure names its row. ASSERT_NE ends
        // the whole test at the first id that is not found.
        ASSERT_NE(c, nullptr) << r.id;
        EXPECT_EQ(c->kind, r.kind) << r.id;
        EXPECT_EQ((kit::Rect{c->x, c->y, c->w, c->h}), (kit::Rect{r.x, r.y, r.w, r.h})) << r.id;
        EXPECT_EQ(c->text, r.text) << r.id;
    }
    // The separator statics are counted rather than listed. The address fields run from 1042 to
    // 1045, which is four fields and so three gaps. The MAC fields run from 1078 to 1083, which is
    // six fields and so five gaps.
    int dots = 0, dashes = 0;
    for (const auto& c : t->controls) {
        dots += c.text == ".";
        dashes += c.text == "-";
    }
    EXPECT_EQ(dots, 3);
    EXPECT_EQ(dashes, 5);
}

TEST(ConfigDialog, PaintsItsCaptionBandAndLowerAreaAndBehavesLikeThePopups) {
    // The dialog is modal, so the checks are queued on the virtual clock. After 5 ms they run
    // inside DoModal's loop, while the window still exists.
    kit::virt::VirtualKit kit;
    CConfigIPDlg dlg(kit);
    SSwitcherTexts texts;
    std::vector<PaintOp> ops;
    kit::virt::VirtualWindow* w = nullptr;
    kit.After(5, [&] {
        w = kit.Find(IDD_CONFIG);
        // A failed ASSERT here returns only from the lambda. The window is then never closed, so
        // DoModal would not end.
        ASSERT_NE(w, nullptr);
        ops = w->Paint();
        EXPECT_TRUE(w->KeyFilter());
        EXPECT_TRUE(w->PressKey(kit::virt::VirtualWindow::KEY_RETURN));
        EXPECT_TRUE(w->PressKey(kit::virt::VirtualWindow::KEY_ESCAPE));
        // The close button is anchored to the right edge. It sits 26 pixels in from the width, at
        // y 1, and is 25 pixels square.
        EXPECT_EQ(w->ControlRect(IDC_CFG_CLOSE), (kit::Rect{w->Width() - 26, 1, 25, 25}));
        EXPECT_EQ(w->Tooltip(IDC_CFG_CLOSE), "クローズ");
        EXPECT_EQ(w->IconOf(IDC_CFG_CLOSE, true), kit::Icon::CloseHover);
        EXPECT_EQ(w->IconOf(IDC_CFG_CLOSE, false), kit::Icon::CloseNormal);
        // A press at (100, 10) lies inside the caption band, which runs from y 1 to 25, so it
        // starts exactly one drag.
        w->PressMouse(100, 10);
        EXPECT_EQ(w->DragCount(), 1);
        w->SystemClose();  // counts as cancel
    });
    // The test expects ID_CANCEL, which comes from the SystemClose at the end of the queued
    // checks.
    EXPECT_EQ(dlg.DoModal(nullptr, texts), kit::ID_CANCEL);
    // Pixels are twice the template's units, so 205 × 174 becomes 410 × 348. The lower area then
    // starts at y 26 with height 348 − 2 − 26 + 1 = 321.
    const int W = 205 * 2, H = 174 * 2;
    // A paint operation matches only when its kind, rectangle and colour are all equal.
    auto has = [&](PaintOp::Kind k, kit::Rect r, kit::Color c) {
        for (const auto& op : ops)
            if (op.kind == k && op.rect == r && op.color == c) return true;
        return false;
    };
    EXPECT_TRUE(has(PaintOp::Fill, {0, 0, W, H}, WHITE));
    EXPECT_TRUE(has(PaintOp::Outline, {0, 0, W - 1, H - 1}, {128, 128, 128, 90}));
    EXPECT_TRUE(has(PaintOp::Fill, {1, 1, W - 2, 25}, CAPTION_BLUE));
    EXPECT_TRUE(has(PaintOp::Fill, {1, 26, W - 2, H - 2 - 26 + 1}, kit::BUTTON_FACE));
    EXPECT_TRUE(has(PaintOp::Line, {0, 0, W - 2, 0}, BAND_EDGE));
    EXPECT_TRUE(has(PaintOp::Line, {W - 1, 0, W - 1, 25}, BAND_EDGE));
    // The title is matched on its text, rectangle and colour together.
    bool title = false;
    for (const auto& op : ops)
        title |= op.kind == PaintOp::Text && op.text == "TCPコンフィグ" &&
                 op.rect == kit::Rect{1, 1, 89, 29} && op.color == WHITE;
    EXPECT_TRUE(title);
}

}  // namespace
}  // namespace hmc

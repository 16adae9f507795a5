// The dialog templates built into the program.

#include <gtest/gtest.h>

#include "resources/DialogTemplate.h"

namespace {

TEST(Templates, MainWindowHasItsSizeAndControls) {
    // Template 102 comes from the built-in set. WidthPx and HeightPx give its size in pixels,
    // compared here to fixed values.
    const res::DialogTemplate* t = res::FindTemplate(102);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->WidthPx(), 686);
    EXPECT_EQ(t->HeightPx(), 478);
    EXPECT_TRUE(t->frameless);
    EXPECT_EQ(t->caption, "4x2　HDMIマトリックスコントローラー　Ver1.16");
    struct Row {
        int id;
        res::ControlKind kind;
        const char* text;
        int x, y, w, h;
    };
    // A sample of the controls, each checked for kind, text and the x, y, w, h values as stored in
    // the definition.
    const Row rows[] = {
        {1016, res::ControlKind::RadioButton, "COM Control Mode", 519, 44, 82, 10},
        {1020, res::ControlKind::DropList, "", 15, 58, 73, 57},
        {1021, res::ControlKind::PushButton, "接続", 98, 58, 48, 12},
        {1026, res::ControlKind::Static, "HDMI IN1: 未接続", 13, 95, 75, 8},
        {1041, res::ControlKind::Static, "HDMI OUTH: 未接続", 107, 186, 82, 8},
        {1024, res::ControlKind::PushButton, "ステータス", 17, 219, 48, 12},
        {1125, res::ControlKind::PushButton, "リセット", 262, 58, 56, 14},
        {1096, res::ControlKind::CheckBox, "Enable Beep", 615, 210, 58, 10},
        {1042, res::ControlKind::MultiEdit, "", 346, 50, 153, 78},
        {1060, res::ControlKind::DropList, "", 516, 104, 73, 71},
    };
    for (const Row& r : rows) {
        const res::ControlDef* c = t->Find(r.id);
        ASSERT_NE(c, nullptr) << r.id;
        EXPECT_EQ(c->kind, r.kind) << r.id;
        EXPECT_EQ(c->text, r.text) << r.id;
        // Packing the four values into arrays makes one comparison report a mismatch in any of
        // them.
        EXPECT_EQ((std::array{c->x, c->y, c->w, c->h}), (std::array{r.x, r.y, r.w, r.h})) << r.id;
    }
    // The drop list 1060 must also be sorted; the loop has already asserted that Find(1060) is not
    // null.
    EXPECT_TRUE(t->Find(1060)->sorted);
}

TEST(Templates, PopupsMatchTheirLayout) {
    // Templates 135 and 142 carry hidden controls and bitmap ids. An id with no template gives
    // nullptr.
    const res::DialogTemplate* msg = res::FindTemplate(135);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->w, 185);
    EXPECT_FALSE(msg->Find(1099)->visible);
    EXPECT_FALSE(msg->Find(1101)->visible);
    EXPECT_EQ(msg->Find(1100)->bitmap, 136);
    const res::DialogTemplate* busy = res::FindTemplate(142);
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->Find(1087)->bitmap, 143);
    EXPECT_EQ(res::FindTemplate(4242), nullptr);
}

TEST(Templates, MalformedTextIsRejectedWithItsLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Each malformed text must fail with an error containing the given phrase. A PUSHBUTTON one
    // number short is reported by its line, 2. An unknown kind, an unterminated quote, a missing
    // END, a control id used twice and a control before any DIALOG each have their own message.
    const Case cases[] = {
        {"DIALOG 1 10 10 \"x\"\nPUSHBUTTON 5 1 1 1 \"a\"\nEND\n", "line 2"},
        {"DIALOG 1 10 10 \"x\"\nWIDGET 5 1 1 1 1 \"a\"\nEND\n", "unknown control kind"},
        {"DIALOG 1 10 10 \"x\"\nLTEXT 5 1 1 1 1 \"a\nEND\n", "unterminated"},
        {"DIALOG 1 10 10 \"x\"\nLTEXT 5 1 1 1 1 \"a\"\n", "missing END"},
        {"DIALOG 1 10 10 \"x\"\nLTEXT 5 1 1 1 1 \"a\"\nLTEXT 5 1 1 1 1 \"b\"\nEND\n", "duplicate"},
        {"LTEXT 5 1 1 1 1 \"a\"\n", "outside a dialog"},
    };
    for (const Case& c : cases) {
        std::vector<res::DialogTemplate> out;
        std::string error;
        EXPECT_FALSE(res::ParseTemplates(c.text, out, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    std::vector<res::DialogTemplate> out;
    std::string error;
    // A valid text exercises the optional words: child on the dialog, and hidden, bitmap= and tip=
    // on a control. The escaped quotes in the last string come out as plain quotes in the text.
    ASSERT_TRUE(
        res::ParseTemplates("DIALOG 7 20 10 child \"p\"\nPICTURE 9 1 2 3 4 hidden bitmap=5 tip=\"a "
                            "b\" \"say \\\"hi\\\"\"\nEND\n",
                            out, error))
        << error;
    const res::ControlDef& c = out[0].controls[0];
    EXPECT_TRUE(out[0].child);
    EXPECT_FALSE(c.visible);
    EXPECT_EQ(c.bitmap, 5);
    EXPECT_EQ(c.tooltip, "a b");
    EXPECT_EQ(c.text, "say \"hi\"");
}

}  // namespace

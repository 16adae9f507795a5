// The painted frame of the main window, the tab labels and the popups' looks.

#include "kit/virtual/RecordingPainter.h"
#include "pages/CMessageDlg.h"
#include "pages/CStatusDlg.h"
#include "protocol/PageIds.h"
#include "tests/support/SimSession.h"

namespace hmc::test {
namespace {

using kit::virt::PaintOp;

// Turns recorded paint operations into strings of the form "kind x,y,w,h rgba r,g,b,a", with the
// text appended for text operations. Whole paint sequences then compare as one vector, and a
// mismatch prints readably.
std::vector<std::string> Describe(const std::vector<PaintOp>& ops) {
    std::vector<std::string> v;
    char buf[160];
    for (const PaintOp& op : ops) {
        // The array is indexed by op.kind, so its order must follow PaintOp's kind values.
        const char* kind[] = {"fill", "outline", "line", "text", "icon"};
        std::snprintf(buf, sizeof buf, "%s %d,%d,%d,%d rgba %d,%d,%d,%d", kind[op.kind], op.rect.x,
                      op.rect.y, op.rect.w, op.rect.h, op.color.r, op.color.g, op.color.b,
                      op.color.a);
        v.push_back(buf + (op.kind == PaintOp::Text ? " " + op.text : std::string()));
    }
    return v;
}

using Chrome = SimSession;

TEST_F(Chrome, MainWindowPaintingOnTheGeneralPageAndOthers) {
    // The general page paints the face and a faint border ending at 685,477 for the 686 by 478
    // window. Then come the device information frame, the blue caption band with its three border
    // lines, a separator after each of the first three tabs and the title text.
    const std::vector<std::string> general = Describe(main->Paint());
    const std::string face = "240,240,240,255";
    EXPECT_EQ(general, (std::vector<std::string>{
                           "fill 0,0,686,478 rgba " + face,
                           "outline 0,0,685,477 rgba 128,128,128,50",
                           "outline 14,162,393,469 rgba 30,120,200,50",  // device information
                           "fill 1,1,684,55 rgba 30,144,225,255",
                           "line 0,0,684,0 rgba 30,120,255,255",
                           "line 0,0,0,55 rgba 30,120,255,255",
                           "line 685,0,685,55 rgba 30,120,255,255",
                           "line 131,38,131,52 rgba 30,120,200,255",
                           "line 262,38,262,52 rgba 30,120,200,255",
                           "line 393,38,393,52 rgba 30,120,200,255",
                           "text 1,1,349,29 rgba 255,255,255,255 " + std::string(MAIN_TITLE),
                       }));
    // Chrome controls in place, labels on row 56.
    EXPECT_EQ(main->ControlRect(IDC_CLOSE), (kit::Rect{660, 1, 25, 25}));
    // The close and minimize buttons are 25 by 25 at the right of the caption; close ends at x
    // 684.
    EXPECT_EQ(main->ControlRect(IDC_MINIMIZE), (kit::Rect{635, 1, 25, 25}));
    const int tabs[] = {IDC_TAB_GENERAL, IDC_TAB_EDID, IDC_TAB_MATRIX, IDC_TAB_FIRMWARE};
    const int xs[] = {1, 132, 263, 394};
    // The tabs are 130 wide with a one-pixel gap, for example 132 = 1 + 130 + 1. The separators at
    // 131, 262 and 393 sit in those gaps.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(main->ControlRect(tabs[i]), (kit::Rect{xs[i], 32, 130, 24}));
    EXPECT_EQ(main->Font(IDC_TAB_EDID).pixelHeight, 16);
    EXPECT_TRUE(main->Font(IDC_TAB_EDID).bold);

    // The current tab looks joined to the page, the others sit in the caption band.
    EXPECT_EQ(main->TextColor(IDC_TAB_GENERAL), (kit::Color{0, 0, 0, 255}));
    EXPECT_EQ(main->BackColor(IDC_TAB_GENERAL), kit::BUTTON_FACE);
    EXPECT_EQ(main->TextColor(IDC_TAB_MATRIX), (kit::Color{255, 255, 255, 255}));
    EXPECT_EQ(main->BackColor(IDC_TAB_MATRIX), (kit::Color{30, 144, 225, 255}));

    Connect();
    kit::Rect r = main->ControlRect(IDC_TAB_FIRMWARE);
    // A press 5 pixels inside the firmware tab selects that page, and the text colours of the new
    // and the former tab swap.
    main->PressMouse(r.x + 5, r.y + 5);
    EXPECT_EQ(dlg->CurrentPage(), PAGE_FIRMWARE);
    EXPECT_EQ(main->TextColor(IDC_TAB_FIRMWARE), (kit::Color{0, 0, 0, 255}));
    EXPECT_EQ(main->TextColor(IDC_TAB_GENERAL), (kit::Color{255, 255, 255, 255}));
    // Assistive tools see the four labels as page tabs, the current one selected.
    for (int id : tabs)
        EXPECT_EQ(main->PageTabSelected(id), std::optional<bool>(id == IDC_TAB_FIRMWARE)) << id;
    EXPECT_EQ(kit.Find(144)->WindowPos().y, 70);
    auto other = Describe(main->Paint());
    // On other pages only the device information outline is dropped, so the list is exactly one
    // shorter.
    EXPECT_EQ(other.size(), general.size() - 1);  // no device information frame
    for (const auto& op : other) EXPECT_EQ(op.find("outline 14,162"), std::string::npos);

    // A minimized main window paints nothing but the application icon.
    main->Minimize();
    auto minimized = main->Paint();
    ASSERT_EQ(minimized.size(), 1u);
    EXPECT_EQ(minimized[0].kind, PaintOp::AppIcon);
}

TEST_F(Chrome, MessagePopupPaintsItsTextInTheRightRectangle) {
    struct Case {
        const char* text;
        int right;
    };
    // For each text, the last paint operation is a text rectangle starting at x 10 whose width is
    // right minus 10. For example, 250 gives a width of 240.
    const Case cases[] = {
        {"COMポート未接続です!", 250},
        {"(.fw)ファイルを開いてください!", 300},
        {"タイムアウト", 360},
        {"COMポート未接続です", 360},
    };
    for (const Case& c : cases) {
        state().messageText = c.text;
        // After(0, ...) runs these checks inside the popup's modal run, once ShowMessagePopup
        // below has created it. Clicking OK ends that run so ShowMessagePopup returns.
        kit.After(0, [&] {
            auto* p = kit.Find(IDD_MESSAGE);
            auto ops = p->Paint();
            ASSERT_FALSE(ops.empty());
            EXPECT_EQ(ops.back().kind, PaintOp::Text);
            EXPECT_EQ(ops.back().rect, (kit::Rect{10, 60, c.right - 10, 40})) << c.text;
            EXPECT_EQ(ops.back().text, c.text);
            EXPECT_EQ(ops[0].color, (kit::Color{255, 255, 255, 255}));
            // Index 1 is the grey border and index 6 the light band along the bottom, rows 120 to
            // 144.
            EXPECT_EQ(Describe(ops)[1], "outline 0,0,369,145 rgba 128,128,128,150");
            EXPECT_EQ(Describe(ops)[6], "fill 1,120,368,25 rgba 245,250,240,255");
            EXPECT_EQ(p->Title(), c.text);  // what assistive tools read
            EXPECT_EQ(p->Announcement(), c.text);
            EXPECT_EQ(p->ControlRect(IDC_MSG_PICTURE), (kit::Rect{36, 54, 42, 34}));
            EXPECT_EQ(p->ControlRect(IDC_MSG_CLOSE), (kit::Rect{344, 1, 25, 25}));
            EXPECT_TRUE(p->Visible(IDC_MSG_OK));
            EXPECT_FALSE(p->Visible(IDC_MSG_CANCEL));
            EXPECT_FALSE(p->Visible(IDC_MSG_SKIP));
            p->Click(IDC_MSG_OK);
        });
        dlg->ShowMessagePopup();
        // After the popup returns, its open flag must be back to 0.
        EXPECT_EQ(state().messageOpen, 0);
    }
    // The question moves the information sign when it paints.
    state().messageText = TEXT_RESET_QUESTION;
    state().confirmMode = 1;
    kit.After(0, [&] {
        auto* p = kit.Find(IDD_MESSAGE);
        p->Paint();
        EXPECT_EQ(p->ControlRect(IDC_MSG_PICTURE), (kit::Rect{9, 60, 42, 34}));
        EXPECT_EQ(p->ControlRect(IDC_MSG_SKIP).x, 6);
        p->Click(IDC_MSG_CLOSE);
    });
    dlg->ShowMessagePopup();
    EXPECT_EQ(state().messageOpen, 0);
}

TEST_F(Chrome, SystemCloseOnTheMessagePopupLetsLaterMessagesShow) {
    // A system close must also leave messageOpen at 0. A later message then still shows, for two
    // shown in all.
    state().messageText = "タイムアウト";
    kit.After(0, [&] { kit.Find(IDD_MESSAGE)->SystemClose(); });
    dlg->ShowMessagePopup();
    EXPECT_EQ(state().messageOpen, 0);
    OkMessageAt(kit.NowMs());
    dlg->ShowMessagePopup();
    EXPECT_EQ(MessagesShown(), 2);
    // A press on the popup's surface moves it.
    state().messageText = "x";
    kit.After(0, [&] {
        auto* p = kit.Find(IDD_MESSAGE);
        // The press at 100,10 is on the popup's surface, left of the close button at x 344, and
        // starts exactly one drag.
        p->PressMouse(100, 10);
        EXPECT_EQ(p->DragCount(), 1);
        p->Click(IDC_MSG_OK);
    });
    dlg->ShowMessagePopup();
}

TEST_F(Chrome, BusyPopupAnimatesItsDotsAndShowsDone) {
    std::vector<std::string> labels;
    auto sample = [&] { labels.push_back(kit.Find(IDD_BUSY)->Text(IDC_BUSY_LABEL)); };
    // Samples at 1 and 299 show three dots. From 301 onwards the count cycles 1, 2, 3 every 300
    // ms, which gives the first six expected labels.
    for (int t : {1, 299, 301, 601, 901, 1201}) kit.At(t, sample);
    kit.At(1300, [&] {
        state().busyText = "設定完了!";
        dlg->ShowBusyDone();
        auto* b = kit.Find(IDD_BUSY);
        EXPECT_TRUE(b->Visible(IDC_BUSY_DONE));
        EXPECT_EQ(b->Announcement(), "設定完了!");
        // Showing done stops the three timers, so no later tick overwrites the done text sampled
        // at 2500.
        for (int id : {1001, 1002, 1003}) EXPECT_FALSE(b->TimerRunning(id));
    });
    kit.At(2500, sample);
    kit.At(2600, [&] {
        // Once done, the busy popup paints only its white face and blue border.
        auto ops = kit.Find(IDD_BUSY)->Paint();
        EXPECT_EQ(Describe(ops),
                  (std::vector<std::string>{"fill 0,0,328,116 rgba 255,255,255,255",
                                            "outline 0,0,327,115 rgba 30,144,225,150"}));
        EXPECT_FALSE(kit.Find(IDD_BUSY)->KeyFilter());
        // Closing the busy popup ends its run, so ShowBusyPopup below returns.
        dlg->CloseBusyPopup();
    });
    state().busyText = "設定";
    dlg->ShowBusyPopup();
    EXPECT_EQ(labels, (std::vector<std::string>{"設定 . . .", "設定 . . .", "設定 .", "設定 . .",
                                                "設定 . . .", "設定 .", "設定完了!"}));
    EXPECT_EQ(state().busyOpen, 0);
    EXPECT_EQ(kit.Find(IDD_BUSY), nullptr);
    // Closing and showing done with no busy popup open must do nothing harmful; Find(IDD_BUSY) has
    // already returned nullptr here.
    dlg->CloseBusyPopup();  // harmless when none is shown
    dlg->ShowBusyDone();
}

}  // namespace
}  // namespace hmc::test

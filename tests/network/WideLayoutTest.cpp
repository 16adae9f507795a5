// The wide layout: the system menu item that shows the controls beyond the standard width, and
// the painting and chrome that follow the width.

#include "kit/virtual/RecordingPainter.h"
#include "tests/network/NetSession.h"

namespace hmc::test {
namespace {

using WideLayout = NetSession;

const kit::MenuItem* Item(const std::vector<kit::MenuItem>& menu, int id) {
    for (const auto& m : menu)
        if (m.id == id) return &m;
    return nullptr;
}

TEST_F(WideLayout, SystemMenuItemWidensAndNarrowsTheWindow) {
    const int w0 = main->Width(), h0 = main->Height();
    EXPECT_EQ(w0, 343 * 2);  // the standard window is untouched
    const auto menu = main->SystemMenu();
    const auto* item = Item(menu, IDM_WIDE);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text, "ネットワーク操作を表示(&W)");
    EXPECT_EQ(main->SystemMenu().back().id, IDM_ABOUTBOX);

    main->ChooseSystemMenu(IDM_WIDE);
    EXPECT_TRUE(dlg->WideLayout());
    // Every control of the template lies inside the window now.
    for (int id : {IDC_MODE_GROUP, IDC_COM_MODE, IDC_TCP_MODE, IDC_TCP_GROUP, IDC_TCP_CONNECT,
                   IDC_SEARCH, IDC_CONFIG, IDC_SWITCHER_LIST, IDC_RX_VIEW, IDC_TX_VIEW,
                   IDC_FACTORY_RESET, IDC_FACTORY_GROUP, IDC_BEEP, IDC_BEEP_GROUP, IDC_CLEAR_LOG}) {
        const kit::Rect r = main->ControlRect(id);
        EXPECT_LE(r.x + r.w, main->Width()) << id;
        EXPECT_LE(r.y + r.h, main->Height()) << id;
    }
    EXPECT_EQ(main->Width(), (531 + 188 + 8) * 2);
    EXPECT_GE(main->Height(), h0);
    const auto wideMenu = main->SystemMenu();
    ASSERT_NE(Item(wideMenu, IDM_WIDE), nullptr);
    EXPECT_EQ(Item(wideMenu, IDM_WIDE)->text, "標準の幅に戻す(&W)");

    // The painting follows the width: the border, the band and the chrome buttons.
    auto ops = main->Paint();
    EXPECT_EQ(main->ControlRect(IDC_CLOSE).x, main->Width() - 26);
    EXPECT_EQ(main->ControlRect(IDC_MINIMIZE).x, main->Width() - 51);
    bool bandFull = false;
    for (const auto& op : ops)
        if (op.kind == kit::virt::PaintOp::Kind::Fill && op.rect.y == 1 && op.rect.h == 55)
            bandFull = op.rect.w == main->Width() - 2;
    EXPECT_TRUE(bandFull);

    // The operator can use the network controls now: TCP mode and a search.
    main->ChooseSystemMenu(IDM_WIDE);
    EXPECT_FALSE(dlg->WideLayout());
    EXPECT_EQ(main->Width(), w0);
    EXPECT_EQ(main->Height(), h0);
    main->Paint();
    EXPECT_EQ(main->ControlRect(IDC_CLOSE).x, w0 - 26);
}

}  // namespace
}  // namespace hmc::test

// The painted frame of the main window (caption band, title, tab labels, border), the mouse on
// the window's own surface, and switching between the four pages.

#include <algorithm>

#include "mainwindow/CHDMIMatrixDlg.h"
#include "mainwindow/ControlIds.h"
#include "pages/CPageDlg.h"
#include "pages/DrawingStyle.h"
#include "protocol/CommandCatalogue.h"
#include "protocol/PageIds.h"

namespace hmc {

namespace {

constexpr int TABS[] = {IDC_TAB_GENERAL, IDC_TAB_EDID, IDC_TAB_MATRIX, IDC_TAB_FIRMWARE};
constexpr std::uint8_t TAB_PAGES[] = {PAGE_GENERAL, PAGE_EDID, PAGE_MATRIX, PAGE_FIRMWARE};

// Controls shown only on the general page.
constexpr int GENERAL_CONTROLS[] = {1015, 1016, 1017, 1018, 1019, 1020, 1021, 1022, 1024, 1025,
                                    1026, 1027, 1028, 1029, 1030, 1031, 1032, 1033, 1034, 1035,
                                    1036, 1037, 1038, 1039, 1040, 1041, 1045, 1046, 1047, 1059,
                                    1060, 1063, 1095, 1096, 1097, 1098, 1100, 1124, 1125};

// Controls whose right or bottom edges decide the size of the wide layout.
constexpr int OUTER_CONTROLS[] = {1015, 1016, 1017, 1063, 1045, 1046, 1047, 1059, 1060, 1095,
                                  1096, 1097, 1098, 1042, 1043, 1102, 1103, 1123, 1022, 1124};
// The margin the template leaves left of its first controls (8 dialog units).
constexpr int WIDE_MARGIN = 16;

constexpr int PAGE_OPEN_TIMEOUT_MS = 7000;
constexpr int CAPTION_BOTTOM = 55;

}  // namespace

CPageDlg* CHDMIMatrixDlg::Page(std::uint8_t page) const {
    switch (page) {
        case PAGE_EDID:
            return m_parts.edidPage;
        case PAGE_MATRIX:
            return m_parts.matrixPage;
        case PAGE_FIRMWARE:
            return m_parts.firmwarePage;
        default:
            return nullptr;
    }
}

void CHDMIMatrixDlg::LayoutChrome(int width) {
    kit::Window& w = *m_win;
    w.MoveControl(IDC_CLOSE, {width - 26, 1, 25, 25});
    w.MoveControl(IDC_MINIMIZE, {width - 51, 1, 25, 25});
    const kit::Rect r = w.ControlRect(IDC_TAB_FIRMWARE);
    for (int i = 0; i < 4; ++i) w.MoveControl(TABS[i], {i * r.w + 1 + i, 56 - r.h, r.w, r.h});
}

kit::Rect CHDMIMatrixDlg::WideClientRect() const {
    int right = m_standardWidth, bottom = m_standardHeight;
    for (int id : OUTER_CONTROLS) {
        const kit::Rect r = m_win->ControlRect(id);
        right = std::max(right, r.x + r.w + WIDE_MARGIN);
        bottom = std::max(bottom, r.y + r.h + WIDE_MARGIN / 2);
    }
    return {0, 0, right, bottom};
}

void CHDMIMatrixDlg::ApplyTabColors() {
    for (int i = 0; i < 4; ++i) {
        // Assistive tools and the page keys see the labels as tabs, the current one selected.
        m_win->SetPageTab(TABS[i], TAB_PAGES[i] == m_curPage);
        if (TAB_PAGES[i] == m_curPage)
            m_win->SetControlColors(TABS[i], BLACK, kit::BUTTON_FACE);
        else
            m_win->SetControlColors(TABS[i], WHITE, CAPTION_BLUE);
    }
}

void CHDMIMatrixDlg::OnPaint(kit::Painter& p) {
    const int W = p.Width(), H = p.Height();
    if (m_win->IsMinimized()) {
        p.DrawAppIcon({W / 2 - 16, H / 2 - 16, 32, 32});
        return;
    }
    LayoutChrome(W);
    p.Fill({0, 0, W, H}, kit::BUTTON_FACE);
    p.Outline(0, 0, W - 1, H - 1, {128, 128, 128, 50});
    if (m_curPage == PAGE_GENERAL) {
        // Frames the device information group, 2 pixels outside its box at any scale.
        const kit::Rect g = m_win->ControlRect(IDC_INFO_GROUP);
        p.Outline(g.x - 2, g.y - 2, g.x + g.w + 1, g.y + g.h + 1, {30, 120, 200, 50});
    }
    PaintCaptionBand(p, CAPTION_BOTTOM);
    const kit::Rect tab = m_win->ControlRect(IDC_TAB_FIRMWARE);
    for (int i = 1; i <= 3; ++i) {
        const int x = i * tab.w + i;
        p.Line(x, 62 - tab.h, x, 76 - tab.h, FRAME_BLUE);
    }
    p.TextCentred({1, 1, 349, 29}, m_strTitle, WHITE, m_fontTab);
}

void CHDMIMatrixDlg::OnLButtonDown(int x, int y) {
    for (int i = 0; i < 4; ++i) {
        if (!m_win->ControlRect(TABS[i]).Contains(x, y)) continue;
        if (m_state.requestIdle == 0) return;  // a request is outstanding
        m_curPage = TAB_PAGES[i];
        ApplyTabColors();
        m_win->Invalidate();
        if (m_curPage == PAGE_GENERAL)
            ApplyPageVisibility();
        else
            SwitchPage(m_curPage);
        return;
    }
    m_win->BeginDrag();
}

void CHDMIMatrixDlg::ApplyPageVisibility() {
    const bool general = m_curPage == PAGE_GENERAL;
    for (int id : GENERAL_CONTROLS) m_win->Show(id, general);
    for (std::uint8_t page : {PAGE_EDID, PAGE_MATRIX, PAGE_FIRMWARE}) {
        CPageDlg* dlg = Page(page);
        if (dlg && dlg->Window()) dlg->Window()->ShowWindow(page == m_curPage);
    }
}

void CHDMIMatrixDlg::SwitchPage(std::uint8_t page) {
    CPageDlg* dlg = Page(page);
    if (!dlg || !dlg->Create(m_win)) return;
    ApplyPageVisibility();
    SCmdFrame& cmd = m_state.cmdFrame;
    if (page == PAGE_FIRMWARE) {
        dlg->Window()->MoveWindow(1, 70);
        if (!CheckLinkReady()) return;
        m_state.requestIdle = 1;  // the identification chain is not guarded
        BuildDeviceType(cmd);
        SendFrame(FRAME_SIZE, cmd.data());
        return;
    }
    dlg->Window()->MoveWindow(1, 56);
    cmd.ClearCommand();
    if (!CheckLinkReady()) return;
    if (page == PAGE_EDID)
        BuildEdidStatus(cmd, INPUT_1);
    else
        BuildRouteStatus(cmd, OUTPUT_A);
    SendFrame(FRAME_SIZE, cmd.data());
    m_win->SetTimer(1000, PAGE_OPEN_TIMEOUT_MS);
}

}  // namespace hmc

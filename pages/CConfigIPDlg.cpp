/*
 * Runs a modal dialog that edits the network settings held in an SSwitcherTexts lent by the
 * caller. DoModal keeps a pointer to those texts and creates the window. OnInitDialog fills the
 * radio buttons, the four address fields and the six MAC fields from them. OnCommand keeps the
 * address fields to digits and enables them only for the static choice. On "OK" it copies the
 * fields back and records the choice before ending the modal loop. The texts pointer is valid only
 * for the length of DoModal.
 */
#include "pages/CConfigIPDlg.h"

#include "pages/DrawingStyle.h"

namespace hmc {

int CConfigIPDlg::DoModal(kit::Window* owner, SSwitcherTexts& texts) {
    // Set before the window exists, because OnInitDialog reads the texts through this pointer.
    m_texts = &texts;
    // Cleared so that a dialog closed any way but "OK" reports no static choice.
    m_staticChosen = false;
    m_wnd = m_kit.CreateDialog(IDD_CONFIG, *this, owner, false);
    // A window that cannot be created counts as a cancel and leaves the texts untouched.
    if (!m_wnd) return kit::ID_CANCEL;
    const int result = m_wnd->RunModal();
    // After this every handler that checks m_wnd returns early, so late messages touch nothing.
    m_wnd.reset();
    m_texts = nullptr;
    return result;
}

void CConfigIPDlg::EnableAddress(bool on) {
    for (int i = 0; i < 4; ++i) m_wnd->Enable(IDC_CFG_IP_FIRST + i, on);
}

void CConfigIPDlg::OnInitDialog(kit::Window& w) {
    w.SetKeyFilter(true);
    w.SetIconButton(IDC_CFG_CLOSE, kit::Icon::CloseNormal, kit::Icon::CloseHover, "クローズ",
                    CAPTION_BLUE);
    PlaceCloseButton(w, IDC_CFG_CLOSE);
    // A nonzero ipMode selects "static", which also enables the four address fields below.
    const bool manual = m_texts->ipMode != 0;
    w.SetCheck(IDC_CFG_STATIC, manual);
    w.SetCheck(IDC_CFG_AUTO, !manual);
    for (int i = 0; i < 4; ++i) {
        w.Enable(IDC_CFG_IP_FIRST + i, manual);
        w.SetText(IDC_CFG_IP_FIRST + i, m_texts->selIp[static_cast<std::size_t>(i)]);
    }
    for (int i = 0; i < 6; ++i)
        w.SetText(IDC_CFG_MAC_FIRST + i, m_texts->selMac[static_cast<std::size_t>(i)]);
}

void CConfigIPDlg::OnCommand(int id, kit::Notify code) {
    if (!m_wnd) return;
    // For example "19a2" becomes "192". If SetText raises EditChanged again, the rewritten text
    // has nothing left to strip, so the filtering does not loop.
    if (code == kit::Notify::EditChanged && id >= IDC_CFG_IP_FIRST && id < IDC_CFG_IP_FIRST + 4) {
        // The address fields take digits only.
        const std::string typed = m_wnd->Text(id);
        std::string digits;
        for (char c : typed)
            if (c >= '0' && c <= '9') digits.push_back(c);
        if (digits != typed) m_wnd->SetText(id, digits);
        return;
    }
    if (code != kit::Notify::Clicked) return;
    switch (id) {
        case IDC_CFG_AUTO:
            EnableAddress(false);
            break;
        case IDC_CFG_STATIC:
            EnableAddress(true);
            break;
        case IDC_CFG_OK:
            for (int i = 0; i < 4; ++i)
                m_texts->selIp[static_cast<std::size_t>(i)] = m_wnd->Text(IDC_CFG_IP_FIRST + i);
            // The MAC fields go to newMac, not back to selMac, so the caller still has the old MAC
            // address to compare with.
            for (int i = 0; i < 6; ++i)
                m_texts->newMac[static_cast<std::size_t>(i)] = m_wnd->Text(IDC_CFG_MAC_FIRST + i);
            m_staticChosen = m_wnd->Checked(IDC_CFG_STATIC);
            m_wnd->EndModal(kit::ID_OK);
            break;
        case IDC_CFG_CANCEL:
        case IDC_CFG_CLOSE:
            m_wnd->EndModal(kit::ID_CANCEL);
            break;
        default:
            break;
    }
}

bool CConfigIPDlg::OnClose() {
    if (m_wnd) m_wnd->EndModal(kit::ID_CANCEL);
    return true;
}

void CConfigIPDlg::OnLButtonDown(int, int) {
    if (m_wnd) m_wnd->BeginDrag();
}

void CConfigIPDlg::OnPaint(kit::Painter& p) {
    const int w = p.Width(), h = p.Height();
    p.Fill({0, 0, w, h}, WHITE);
    p.Outline(0, 0, w - 1, h - 1, {128, 128, 128, 90});
    PaintCaptionBand(p, 25);
    // Fills everything under the caption band inside the outline. With h = 200 this covers rows 26
    // to 198, and the outline stays on row 199.
    p.Fill({1, 26, w - 2, h - 2 - 26 + 1}, kit::BUTTON_FACE);
    p.TextCentred({1, 1, 89, 29}, "TCPコンフィグ", WHITE, {});
    if (m_wnd) PlaceCloseButton(*m_wnd, IDC_CFG_CLOSE);
}

}  // namespace hmc

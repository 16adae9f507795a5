/*
 * Runs the message popup modally over the shared device state. DoModal creates a fresh window, and
 * OnInitDialog sets the text and, in confirm mode, the extra buttons. Every way out goes through
 * Finish, which clears messageOpen before the loop ends. Painting reads messageText each time.
 */
#include "pages/CMessageDlg.h"

#include "state/SDeviceState.h"
#include "pages/DrawingStyle.h"

namespace hmc {

// Texts other than the two matched ones get the widest rectangle.
int CMessageDlg::TextRight(const std::string& text) {
    if (text == "COMポート未接続です!") return 250;
    if (text == "(.fw)ファイルを開いてください!") return 300;
    return 360;
}

int CMessageDlg::DoModal(kit::Window* owner) {
    // Each showing makes a new window, so swapped buttons and a moved picture last one showing.
    m_wnd = m_kit.CreateDialog(IDD_MESSAGE, *this, owner, false);
    if (!m_wnd) {
        // Creation failed, so the flag is cleared here as Finish would do, and the next message is
        // not blocked.
        m_state.messageOpen = 0;
        return kit::ID_CANCEL;
    }
    int result = m_wnd->RunModal();
    m_wnd.reset();
    return result;
}

void CMessageDlg::OnInitDialog(kit::Window& w) {
    w.SetKeyFilter(true);
    w.SetIconButton(IDC_MSG_CLOSE, kit::Icon::CloseNormal, kit::Icon::CloseHover, "クローズ",
                    CAPTION_BLUE);
    PlaceCloseButton(w, IDC_MSG_CLOSE);
    // The painted text is also what assistive tools read as the popup's name.
    w.SetTitle(m_state.messageText);
    w.SetAnnouncement(m_state.messageText);
    if (m_state.confirmMode) {
        kit::Rect ok = w.ControlRect(IDC_MSG_OK);
        kit::Rect cancel = w.ControlRect(IDC_MSG_CANCEL);
        // The Ok and Cancel buttons trade places, and each keeps its own width and height.
        w.MoveControl(IDC_MSG_CANCEL, {ok.x, ok.y, cancel.w, cancel.h});
        w.MoveControl(IDC_MSG_OK, {cancel.x, cancel.y, ok.w, ok.h});
        w.Show(IDC_MSG_CANCEL, true);
        w.Show(IDC_MSG_SKIP, true);
    }
}

void CMessageDlg::Finish(int result) {
    // Cleared before the modal loop ends, so the flag is already free when DoModal returns.
    m_state.messageOpen = 0;
    if (m_wnd) m_wnd->EndModal(result);
}

void CMessageDlg::OnCommand(int id, kit::Notify code) {
    if (code != kit::Notify::Clicked) return;
    switch (id) {
        case IDC_MSG_OK:
            Finish(kit::ID_OK);
            break;
        case IDC_MSG_CLOSE:
        case IDC_MSG_CANCEL:
            Finish(kit::ID_CANCEL);
            break;
        case IDC_MSG_SKIP:
            // The flag follows the box on each click, whichever button then closes the popup.
            if (m_wnd) m_state.skipResetQuestion = m_wnd->Checked(IDC_MSG_SKIP) ? 1 : 0;
            break;
        default:
            break;
    }
}

bool CMessageDlg::OnClose() {
    // The system's close command counts as cancel and, like the buttons, frees the popup for
    // the next message.
    Finish(kit::ID_CANCEL);
    return true;
}

void CMessageDlg::OnLButtonDown(int, int) {
    if (m_wnd) m_wnd->BeginDrag();
}

void CMessageDlg::OnPaint(kit::Painter& p) {
    const int w = p.Width(), h = p.Height();
    p.Fill({0, 0, w, h}, WHITE);
    p.Outline(0, 0, w - 1, h - 1, {128, 128, 128, 150});
    PaintCaptionBand(p, 25);
    const kit::Color face = kit::BUTTON_FACE;
    // The band below y 120 is a tint of the button face. The modulo wraps a channel, so 252 + 5
    // gives 1.
    p.Fill({1, 120, w - 2, h - 1 - 120},
           {static_cast<std::uint8_t>((face.r + 5) % 256),
            static_cast<std::uint8_t>((face.g + 10) % 256), face.b, 255});
    const int right = TextRight(m_state.messageText);
    p.TextCentred({10, 60, right - 10, 40}, m_state.messageText, BLACK, {});
    if (m_wnd) {
        // Layout is redone on each paint, so the close button stays in place.
        PlaceCloseButton(*m_wnd, IDC_MSG_CLOSE);
        if (m_state.messageText == TEXT_RESET_QUESTION) {
            kit::Rect pic = m_wnd->ControlRect(IDC_MSG_PICTURE);
            m_wnd->MoveControl(IDC_MSG_PICTURE, {9, 60, pic.w, pic.h});
        }
        m_wnd->SetTitle(m_state.messageText);
    }
}

}  // namespace hmc

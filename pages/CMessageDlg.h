#pragma once
// The message popup: one painted line of text with "Ok"; as the Factory Reset question it also
// offers "キャンセル" and the check box that skips the question from then on.

#include <memory>

#include "kit/Window.h"

namespace hmc {

struct SDeviceState;

inline constexpr int IDD_MESSAGE = 135;
inline constexpr int IDC_MSG_CLOSE = 1057;
inline constexpr int IDC_MSG_OK = 1058;
inline constexpr int IDC_MSG_CANCEL = 1099;
inline constexpr int IDC_MSG_PICTURE = 1100;
inline constexpr int IDC_MSG_SKIP = 1101;

inline constexpr const char* TEXT_RESET_QUESTION = "初期設定に戻しますか？";

class CMessageDlg : public kit::WindowHandler {
public:
    CMessageDlg(kit::Kit& kit, SDeviceState& state) : m_kit(kit), m_state(state) {}

    // Creates the popup from its template, runs it modally and destroys it; returns ID_OK or
    // ID_CANCEL.
    int DoModal(kit::Window* owner);
    // The shown popup, or nullptr.
    kit::Window* Window() const { return m_wnd.get(); }
    // Right edge of the text's rectangle for a text.
    static int TextRight(const std::string& text);

    void OnInitDialog(kit::Window& w) override;
    void OnCommand(int id, kit::Notify code) override;
    void OnPaint(kit::Painter& p) override;
    void OnLButtonDown(int x, int y) override;
    bool OnClose() override;

private:
    void Finish(int result);

    kit::Kit& m_kit;
    SDeviceState& m_state;
    std::unique_ptr<kit::Window> m_wnd;
};

}  // namespace hmc

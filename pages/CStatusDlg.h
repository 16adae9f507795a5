#pragma once
// The busy popup: the busy text with animated dots, and at the end the completion text next to
// a check mark.

#include <memory>

#include "kit/Window.h"

namespace hmc {

struct SDeviceState;

inline constexpr int IDD_BUSY = 142;
inline constexpr int IDC_BUSY_LABEL = 1086;
inline constexpr int IDC_BUSY_DONE = 1087;
inline constexpr int BUSY_DOT_PERIOD_MS = 300;

class CStatusDlg : public kit::WindowHandler {
public:
    CStatusDlg(kit::Kit& kit, SDeviceState& state) : m_kit(kit), m_state(state) {}

    // Creates the popup, runs it modally until End and destroys it.
    int DoModal(kit::Window* owner);
    // Ends the shown popup with result (nothing when none is shown).
    void End(int result);
    // Stops the dots, shows the check mark and busyText without dots.
    void ShowDone();
    kit::Window* Window() const { return m_wnd.get(); }

    void OnInitDialog(kit::Window& w) override;
    void OnTimer(int id) override;
    void OnPaint(kit::Painter& p) override;

private:
    kit::Kit& m_kit;
    SDeviceState& m_state;
    std::unique_ptr<kit::Window> m_wnd;
};

}  // namespace hmc

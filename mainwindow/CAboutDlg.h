#pragma once
// The About box: the program's name and version with an "Ok" button.

#include "kit/Window.h"

namespace hmc {

class CAboutDlg : public kit::WindowHandler {
public:
    explicit CAboutDlg(kit::Kit& kit) : m_kit(kit) {}
    int DoModal(kit::Window* owner);
    void OnCommand(int id, kit::Notify code) override;

private:
    kit::Kit& m_kit;
    kit::Window* m_wnd = nullptr;
};

}  // namespace hmc

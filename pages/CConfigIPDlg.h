#pragma once
// The network configuration dialog: shows the selected switcher's address and MAC address, offers
// the automatic or static address and takes a new MAC address.

#include <memory>

#include "kit/Window.h"
#include "pages/SSwitcherTexts.h"

namespace hmc {

inline constexpr int IDD_CONFIG = 139;
inline constexpr int IDC_CFG_GROUP = 1064;
inline constexpr int IDC_CFG_AUTO = 1065;
inline constexpr int IDC_CFG_STATIC = 1066;
inline constexpr int IDC_CFG_IP_LABEL = 1067;
inline constexpr int IDC_CFG_IP_FIRST = 1042;  // 1042..1045: the four address octets
inline constexpr int IDC_CFG_MAC_LABEL = 1077;
inline constexpr int IDC_CFG_MAC_FIRST = 1078;  // 1078..1083: the six MAC octets
inline constexpr int IDC_CFG_OK = 1070;
inline constexpr int IDC_CFG_CANCEL = 1071;
inline constexpr int IDC_CFG_CLOSE = 1072;

class CConfigIPDlg : public kit::WindowHandler {
public:
    explicit CConfigIPDlg(kit::Kit& kit) : m_kit(kit) {}

    // Shows the dialog modally over owner with the texts of `texts`; on "OK" writes the address
    // fields back to selIp and the MAC fields to newMac. Returns ID_OK or ID_CANCEL.
    int DoModal(kit::Window* owner, SSwitcherTexts& texts);
    // Whether "静的IP" was the choice when the dialog was last closed with "OK".
    bool StaticChosen() const { return m_staticChosen; }
    kit::Window* Window() const { return m_wnd.get(); }

    void OnInitDialog(kit::Window& w) override;
    void OnCommand(int id, kit::Notify code) override;
    void OnPaint(kit::Painter& p) override;
    void OnLButtonDown(int x, int y) override;
    bool OnClose() override;

private:
    void EnableAddress(bool on);

    kit::Kit& m_kit;
    std::unique_ptr<kit::Window> m_wnd;
    SSwitcherTexts* m_texts = nullptr;
    bool m_staticChosen = false;
};

}  // namespace hmc

#pragma once
// The EDID page: fixed EDIDs, copies of a display's EDID, EDID file upload, the input list.

#include <string>
#include <string_view>

#include "formats/CEdidFile.h"
#include "pages/CPageDlg.h"

namespace hmc {

struct SDeviceState;

// Controls of the page (template 140).
inline constexpr int IDD_EDID = 140;
inline constexpr int IDC_EDID_FIXED_LIST = 1081;
inline constexpr int IDC_EDID_FIXED_TARGET = 1083;
inline constexpr int IDC_EDID_FIXED_SET = 1084;
inline constexpr int IDC_EDID_COPY_SOURCE = 1086;
inline constexpr int IDC_EDID_COPY_TARGET = 1088;
inline constexpr int IDC_EDID_COPY_SET = 1089;
inline constexpr int IDC_EDID_FILE_OPEN = 1104;
inline constexpr int IDC_EDID_FILE_PATH = 1042;
inline constexpr int IDC_EDID_FILE_TARGET = 1091;
inline constexpr int IDC_EDID_FILE_SET = 1092;
inline constexpr int IDC_EDID_IN1 = 1109;  // 1109..1112: what inputs 1..4 present
inline constexpr int IDC_EDID_STATUS = 1113;

// Page timers.
inline constexpr int EDID_TIMER_SETTING = 1000;      // a setting's guard, 7000 ms
inline constexpr int EDID_TIMER_DONE = 1004;         // the done state shown, 900 ms
inline constexpr int EDID_TIMER_BLOCK = 2510;        // the pause before the data block, 100 ms
inline constexpr int EDID_TIMER_STATUS_1 = 2511;     // 2511/2513/2515/2517: status step guards,
inline constexpr int EDID_TIMER_STATUS_LAST = 2518;  // each followed by its retry partner
inline constexpr int EDID_SETTING_TIMEOUT_MS = 7000;
inline constexpr int EDID_STATUS_TIMEOUT_MS = 3000;
inline constexpr int EDID_BLOCK_DELAY_MS = 100;
inline constexpr int EDID_DONE_SHOWN_MS = 900;

inline constexpr int EDID_ALL_INPUTS_ITEM = 4;  // "All Input" in the target lists

inline constexpr const char* EDID_FILE_FILTER = "Binary file(*.BIN)|*.BIN||";
inline constexpr const char* TEXT_BAD_EDID_FILE = "不正なEDIDファイルです";
inline constexpr const char* TEXT_EDID_TIMEOUT = "タイムアウト";
inline constexpr const char* TEXT_EDID_DEFAULT = "デフォルトEDID";

class CEDIDDlg : public CPageDlg {
public:
    explicit CEDIDDlg(kit::Kit& kit) : CPageDlg(kit, IDD_EDID) {}

    // The list text of a fixed EDID by its place in the list; empty outside 0..15.
    static std::string_view FixedEdidName(int index);
    // The text the input list shows for a reported status value; empty: the text stays.
    static std::string_view StatusText(std::uint8_t status);

    void OnSetFixedEdid();
    void OnCopyEdid();
    void OnOpenEdidFile();
    void OnSendEdidFile();
    void OnEdidStatus();

    void HandleReply(const SCmdFrame& reply) override;

    // kit::WindowHandler
    void OnInitDialog(kit::Window& w) override;
    void OnCommand(int id, kit::Notify code) override;
    void OnTimer(int id) override;

    // The folder of the last accepted file (where the file dialog starts); empty before one.
    const std::string& LastFolder() const { return m_lastFolder; }

private:
    SDeviceState* State() const;
    void Post(kit::WParam code);
    // Sends cmdFrame, guards it with the setting timer and waits in the busy popup.
    void SendSetting();
    void UpdateInputText(int input, std::uint8_t status);
    void NextStatusStep(int input);
    void EndWithTimeout();
    bool AllInputsTarget(int listId) const;

    CEdidFile m_scratch;
    std::string m_lastFolder;
};

}  // namespace hmc

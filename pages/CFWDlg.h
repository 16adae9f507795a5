#pragma once
// The firmware upgrade page: identification, firmware file, block transfer, restart.
//
// The upgrade is a fixed handshake of 20 01 frames and 257-byte blocks. The page keeps the phase
// of the upgrade and acts only on the reply that phase waits for, and only when it answers the
// command held: a late or second answer, or a stray frame, never moves the transfer on. Nothing
// is sent while the token is free (except the unguarded identification chain), and every
// upgrade starts at the image's first block. The page's own timers resend or end each step. All
// buffers are fixed, so nothing is allocated while a transfer runs.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pages/CPageDlg.h"
#include "protocol/FirmwareScramble.h"

namespace hmc {

inline constexpr int IDD_FIRMWARE = 144;
inline constexpr int IDC_FW_PATH = 1042;
inline constexpr int IDC_FW_OPEN = 1088;
inline constexpr int IDC_FW_START = 1090;
inline constexpr int IDC_FW_DEVICE = 1092;
inline constexpr int IDC_FW_LOG = 1093;
inline constexpr int IDC_FW_PROGRESS = 1094;

// Timers of the page.
inline constexpr int TIMER_FW_BLOCK = 3000;         // header sent: the block follows
inline constexpr int TIMER_FW_MODE_AGAIN = 3001;    // upgrade mode sent: once more
inline constexpr int TIMER_FW_RESTART = 3002;       // restart query: 3002..3006 resend
inline constexpr int TIMER_FW_RESTART_FAIL = 3007;  // no restart answer at all
inline constexpr int TIMER_FW_START = 4000;
inline constexpr int TIMER_FW_START_FAIL = 4001;
inline constexpr int TIMER_FW_PREPARE = 4004;
inline constexpr int TIMER_FW_PREPARE_FAIL = 4005;
inline constexpr int TIMER_FW_HEADER_AGAIN = 4006;
inline constexpr int TIMER_FW_TRANSFER_FAIL = 4007;
inline constexpr int TIMER_FW_BLOCK_AGAIN = 4008;

inline constexpr int FW_STEP_MS = 6000;
inline constexpr int FW_BLOCK_PAUSE_MS = 500;

inline constexpr const char* FW_FILE_FILTER = "Binary file(*.fw)|*.fw||";
inline constexpr const char* TEXT_FW_NO_FILE = "(.fw)ファイルを開いてください!";
inline constexpr const char* TEXT_FW_TOO_LARGE = "ファイルが大きすぎます!(最大100000バイト)";
inline constexpr const char* TEXT_FW_EMPTY = "ファイルが空です!";
inline constexpr const char* TEXT_FW_TIMEOUT = "タイムアウト";

// Where an upgrade stands.
enum class FwPhase {
    Idle,         // no upgrade (identification replies are taken)
    StartSent,    // waiting for the accept
    ModeSent,     // waiting for the mode echo
    PrepareSent,  // waiting for "prepared"
    Block,        // one block outstanding: header sent, block follows, then its acknowledgement
    RestartWait,  // all blocks through: waiting for the switch to come back
};

class CFWDlg : public CPageDlg {
public:
    explicit CFWDlg(kit::Kit& kit) : CPageDlg(kit, IDD_FIRMWARE) {}

    void OnOpenFile();
    void OnStartUpgrade();
    void HandleReply(const SCmdFrame& reply) override;

    void OnInitDialog(kit::Window& w) override;
    void OnCommand(int id, kit::Notify code) override;
    void OnTimer(int id) override;

    // What the page holds, for the tests.
    const std::uint8_t* Image() const { return m_fwImage.data(); }
    std::int32_t ImageLength() const { return m_fwImageLength; }
    std::int32_t Offset() const { return m_fwOffset; }
    std::int32_t BlockSeq() const { return m_fwBlockSeq; }
    bool Failed() const { return m_fwFailed; }
    FwPhase Phase() const { return m_phase; }

    // The constant firmware files are de-scrambled with (FW_SCRAMBLE_KEY unless told otherwise);
    // it applies to the files loaded afterwards.
    void SetScrambleKey(std::uint8_t key) { m_scrambleKey = key; }
    std::uint8_t ScrambleKey() const { return m_scrambleKey; }

private:
    // Loads and de-scrambles a file; false (and nothing changed) when it cannot be read.
    bool LoadFile(const std::string& path);
    void HandleIdentification(const SCmdFrame& reply);
    void HandleUpgrade(const SCmdFrame& reply);
    void OnBlockAcknowledged(const SCmdFrame& reply);
    void SendPrepare();
    void StopUpgradeTimers();
    void FillBlock(std::int32_t offset);
    // Posts a transmit request to the main window: the command buffer, or the firmware block.
    void SendCommand();
    void SendBlock();
    void StartTimer(int id, int ms);
    void StopTimers(int first, int last);
    void TimeoutFailure();
    void AppendLog(std::string_view line);
    void ApplyLogColor();

    std::array<std::uint8_t, FW_IMAGE_CAPACITY> m_fwImage{};
    std::int32_t m_fwImageLength = 0;
    std::int32_t m_fwOffset = 0;
    std::int32_t m_fwBlockSeq = 0;
    bool m_fwFailed = false;
    std::string m_fwDeviceText;
    std::uint8_t m_scrambleKey = FW_SCRAMBLE_KEY;
    FwPhase m_phase = FwPhase::Idle;
    // The outstanding block has gone out after its (latest) header: only now can it be answered.
    bool m_blockSent = false;
};

}  // namespace hmc

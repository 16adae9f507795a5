#pragma once
// The one program-wide state record: the request token, the command buffer, the two block
// buffers, the control mode, the link flags and the popups' state. Window thread only.

#include <cstdint>
#include <string>

#include "protocol/SCmdFrame.h"

namespace hmc {

inline constexpr std::uint8_t CONTROL_MODE_COM = 2;
inline constexpr std::uint8_t CONTROL_MODE_TCP = 3;

struct SDeviceState {
    // 1: no request outstanding; 0: one request is outstanding. Taken only by CheckLinkReady.
    std::int32_t requestIdle = 1;
    SCmdFrame cmdFrame;  // the single command buffer; bytes 0 and 1 stay A5 5B
    // 1 while a page has asked for cmdFrame to be sent and it has not gone out yet: no reply can
    // answer a command that is still on its way.
    std::int32_t cmdQueued = 0;
    SDataBlock edidBlock;
    SDataBlock fwBlock;
    std::uint8_t controlMode = 0;  // 2 once the main window is initialised
    std::int32_t serialConnected = 0;
    std::int32_t tcpConnected = 0;
    std::string messageText;
    std::int32_t messageOpen = 0;
    std::int32_t confirmMode = 0;
    std::int32_t skipResetQuestion = 0;
    std::string busyText = "設定";
    std::int32_t busyOpen = 0;
};

}  // namespace hmc

#pragma once
// Window messages with which the links reach the main window.

namespace hmc {

inline constexpr unsigned WM_SERIAL_RXCHAR =
    1031;  // one received serial byte (w: byte, l: COM number)
inline constexpr unsigned WM_SERIAL_CLOSED = 1035;  // the serial link failed (w: 1, l: 0)
inline constexpr unsigned WM_SEND_REQUEST = 1036;   // a page asks for a transmission (w: code)
inline constexpr unsigned WM_SEARCH_REPLY = 1037;   // a switcher search datagram arrived
inline constexpr unsigned WM_TCP_EVENT = 1038;      // command socket event
inline constexpr unsigned WM_CONFIG_REPLY = 1039;   // network configuration datagram arrived

// Request codes of WM_SEND_REQUEST: which buffer the main window sends, or what it stops.
inline constexpr int SEND_CODE_EDID = 2;                // cmdFrame, for the EDID page
inline constexpr int SEND_CODE_EDID_BLOCK = 3;          // edidBlock
inline constexpr int SEND_CODE_MATRIX = 4;              // cmdFrame, for the matrix page
inline constexpr int SEND_CODE_FIRMWARE = 5;            // cmdFrame, for the firmware page
inline constexpr int SEND_CODE_FW_BLOCK = 6;            // fwBlock
inline constexpr int SEND_CODE_STOP_PAGE_TIMER = 1000;  // stop the page-open guard, timer 1000

}  // namespace hmc

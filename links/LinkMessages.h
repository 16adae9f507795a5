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

}  // namespace hmc

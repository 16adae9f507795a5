#pragma once
// Control numbers of the main window's template.

namespace hmc {

inline constexpr int IDD_MAIN = 102;
inline constexpr int IDD_ABOUT = 100;

inline constexpr int IDC_CLOSE = 1002;
inline constexpr int IDC_MINIMIZE = 1005;
inline constexpr int IDC_TAB_GENERAL = 1008;
inline constexpr int IDC_TAB_EDID = 1011;
inline constexpr int IDC_TAB_MATRIX = 1012;
inline constexpr int IDC_TAB_FIRMWARE = 1013;

inline constexpr int IDC_MODE_GROUP = 1015;
inline constexpr int IDC_COM_MODE = 1016;
inline constexpr int IDC_TCP_MODE = 1017;
inline constexpr int IDC_COM_GROUP = 1018;
inline constexpr int IDC_PORT_LABEL = 1019;
inline constexpr int IDC_PORT_LIST = 1020;
inline constexpr int IDC_COM_CONNECT = 1021;
inline constexpr int IDC_INFO_GROUP = 1022;
inline constexpr int IDC_STATUS = 1024;
inline constexpr int IDC_CLEAR_STATUS = 1025;
inline constexpr int IDC_LINE_FIRST = 1026;  // 1026..1041: the sixteen status lines
inline constexpr int IDC_LINE_LAST = 1041;
inline constexpr int IDC_RX_VIEW = 1042;
inline constexpr int IDC_TX_VIEW = 1043;
inline constexpr int IDC_TCP_CONNECT = 1045;
inline constexpr int IDC_SEARCH = 1046;
inline constexpr int IDC_CONFIG = 1047;
inline constexpr int IDC_SWITCHER_LABEL = 1059;
inline constexpr int IDC_SWITCHER_LIST = 1060;
inline constexpr int IDC_TCP_GROUP = 1063;
inline constexpr int IDC_FACTORY_RESET = 1095;
inline constexpr int IDC_BEEP = 1096;
inline constexpr int IDC_FACTORY_GROUP = 1097;
inline constexpr int IDC_BEEP_GROUP = 1098;
inline constexpr int IDC_PICTURE = 1100;
inline constexpr int IDC_RX_LABEL = 1102;
inline constexpr int IDC_CLEAR_LOG = 1123;
inline constexpr int IDC_RESET_GROUP = 1124;
inline constexpr int IDC_RESET = 1125;

// Status lines written by the status sequence.
inline constexpr int IDC_LINE_IN1 = 1026;
inline constexpr int IDC_LINE_IN2 = 1027;
inline constexpr int IDC_LINE_IN3 = 1028;
inline constexpr int IDC_LINE_IN4 = 1029;
inline constexpr int IDC_LINE_OUTA = 1034;
inline constexpr int IDC_LINE_OUTB = 1035;
inline constexpr int IDC_LINE_ARC_A = 1036;
inline constexpr int IDC_LINE_ARC_B = 1037;

// System menu item of the About box.
inline constexpr int IDM_ABOUTBOX = 16;
// System menu item that widens the window to show the controls beyond the standard width.
inline constexpr int IDM_WIDE = 32;

}  // namespace hmc

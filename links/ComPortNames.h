#pragma once
// COM numbers on Linux.
//
// The connection panel and the serial link speak of ports by COM number. Real devices get their
// number from a fixed block per device family; virtual ports (a simulator's pseudo-terminal, one
// end of a socat pair) are symlinks named COM<n> in the port-alias folder and take precedence
// over a device with the same number.
//
//   ttyS<k>    COM<k+1>     k 0..31   COM1..COM32    on-board and PCI UARTs (8250 family)
//   ttyUSB<k>  COM<k+33>    k 0..31   COM33..COM64   USB serial converters (FTDI, CP210x, ...)
//   ttyACM<k>  COM<k+65>    k 0..31   COM65..COM96   USB CDC-ACM devices
//   ttyAMA<k>  COM<k+97>    k 0..15   COM97..COM112  ARM PL011 UARTs (Raspberry Pi header)
//   COM<n> alias             n 1..255               anything; COM129..COM255 are never taken
//                                                   by a device, so virtual ports belong there
//
// Port numbers are 8-bit in the panel, so nothing above COM255 is ever handed out.

#include <string>
#include <string_view>

namespace hmc {

// Highest COM number the controller can address.
inline constexpr int MAX_COM_NUMBER = 255;

// The COM number of a tty name ("ttyUSB1" -> 34), or 0 when the name is in no block.
int ComNumberForTtyName(std::string_view ttyName);

// The tty name of a COM number (34 -> "ttyUSB1"), or "" when no block holds the number.
std::string TtyNameForComNumber(int comNumber);

// "COM34" for 34.
std::string ComPortName(int comNumber);

// The number of an alias file name "COM<n>" (1..255, no leading zero), else 0.
int ComNumberForAliasName(std::string_view fileName);

// The device path to open for a COM number: aliasDir/COM<n> when that name exists in the alias
// folder (even as a dangling link: the alias is what was meant, and opening it fails), else
// devRoot/<tty name> from the blocks above; "" when the number maps to nothing.
std::string ResolveComDevicePath(int comNumber, const std::string& aliasDir,
                                 const std::string& devRoot);

}  // namespace hmc

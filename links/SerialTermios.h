#pragma once
// The termios edits of the serial link, as pure functions so that they can be checked without
// a port. The device layer reads the port's termios, applies these edits and writes it back.

#include <termios.h>

namespace hmc {

// Line settings the main window passes at every open.
struct SLineSettings {
    int baud = 19200;
    char16_t parity = u'N';  // N none, E even, O odd, M mark, S space
    int dataBits = 8;        // 5..8
    int stopBits = 2;        // 1 or 2
};

// Raw byte transport: no canonical input, echo, signals, character translation or software
// flow control, no output processing; a read returns as soon as one byte is there (VMIN 1,
// VTIME 0), so a non-blocking read of an empty port reports EAGAIN rather than 0. No hardware
// flow control; the modem lines do not gate the port (CLOCAL); the receiver is on (CREAD).
void MakeRawTermios(termios& t);

// The speed constant of a baud rate; false when the rate is not one the driver interface knows.
bool BaudToSpeed(int baud, speed_t& speed);

// Applies baud rate, parity, data bits and stop bits. When any value is not supported the
// termios is left as it was and the result is false (the port then keeps its settings).
bool ApplyLineSettings(termios& t, const SLineSettings& settings);

}  // namespace hmc

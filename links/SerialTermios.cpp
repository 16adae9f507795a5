/*
 * Holds the termios edits, as pure functions on a termios value that never touch a port.
 * MakeRawTermios strips all processing. BaudToSpeed maps a numeric rate to its speed constant.
 * ApplyLineSettings checks every setting first and writes nothing into t unless all of them are
 * accepted.
 */
#include "links/SerialTermios.h"

#include <array>
#include <utility>

namespace hmc {

void MakeRawTermios(termios& t) {
    // With these cleared, every byte reaches the reader unchanged: no CR/NL translation, parity
    // marking, stripping to seven bits or XON/XOFF handling.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                        IGNCR | ICRNL | IXON | IXOFF | IXANY | IUCLC | IMAXBEL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

bool BaudToSpeed(int baud, speed_t& speed) {
    // Only exact matches count: 19200 gives B19200, while 14400 is not listed and gives false.
    static constexpr std::array<std::pair<int, speed_t>, 30> SPEEDS{{
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    }};
    for (const auto& [rate, constant] : SPEEDS) {
        if (rate == baud) {
            speed = constant;
            return true;
        }
    }
    return false;
}

bool ApplyLineSettings(termios& t, const SLineSettings& settings) {
    speed_t speed{};
    if (!BaudToSpeed(settings.baud, speed)) return false;

    // Data bits outside 5..8 return before t is touched.
    tcflag_t size = 0;
    switch (settings.dataBits) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        case 8:
            size = CS8;
            break;
        default:
            return false;
    }

    tcflag_t parity = 0;
    switch (settings.parity) {
        case u'N':
        case u'n':
            parity = 0;
            break;
        case u'E':
        case u'e':
            parity = PARENB;
            break;
        case u'O':
        case u'o':
            parity = PARENB | PARODD;
            break;
        case u'M':
        case u'm':
            // With CMSPAR the parity bit is fixed rather than computed: set together with PARODD
            // it is always 1 (mark), without PARODD always 0 (space).
            parity = PARENB | PARODD | CMSPAR;
            break;
        case u'S':
        case u's':
            parity = PARENB | CMSPAR;
            break;
        default:
            return false;
    }

    tcflag_t stop = 0;
    switch (settings.stopBits) {
        case 1:
            stop = 0;
            break;
        case 2:
            stop = CSTOPB;
            break;
        default:
            return false;
    }

    // Edits go into a copy so that a refused speed leaves the caller's termios as it was.
    termios edited = t;
    if (::cfsetispeed(&edited, speed) != 0 || ::cfsetospeed(&edited, speed) != 0) return false;
    // The old size, parity and stop bits are cleared first, because ORing alone cannot narrow
    // them: a port at CS8 given CS7 would stay CS8, since CS8 holds all of CS7's bits.
    edited.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    edited.c_cflag |= size | parity | stop;
    t = edited;
    return true;
}

}  // namespace hmc

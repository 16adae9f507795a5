#include <gtest/gtest.h>

#include <string>

#include "links/SerialTermios.h"

namespace hmc {
namespace {

// What a freshly opened terminal usually looks like: cooked, echoing, with translation and
// flow control on, and a 7E1 line at 9600 baud.
termios CookedTermios() {
    termios t{};
    t.c_iflag = BRKINT | ICRNL | IXON | IXOFF | IMAXBEL | ISTRIP | INPCK | IGNCR;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ECHO | ECHOE | ECHOK | ICANON | ISIG | IEXTEN;
    t.c_cflag = CS7 | PARENB | HUPCL | CRTSCTS;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 5;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    return t;
}

TEST(SerialTermios, RawModeTurnsOffEveryTranslationAndFlowControl) {
    termios t = CookedTermios();
    MakeRawTermios(t);

    EXPECT_EQ(t.c_iflag & (ICRNL | IGNCR | INLCR | ISTRIP | INPCK | IXON | IXOFF | BRKINT), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    // One byte makes a read return; an empty non-blocking read then says EAGAIN, not 0.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    // Line settings are not raw mode's business.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
}

struct LineCase {
    SLineSettings settings;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity;  // of PARENB | PARODD | CMSPAR
    bool twoStopBits;
};

class LineSettingsTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineSettingsTest, AppliesSpeedSizeParityAndStopBits) {
    const LineCase& c = GetParam();
    termios t = CookedTermios();
    ASSERT_TRUE(ApplyLineSettings(t, c.settings));
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
    EXPECT_EQ(t.c_cflag & HUPCL, static_cast<tcflag_t>(HUPCL)) << "unrelated bits kept";
}

INSTANTIATE_TEST_SUITE_P(Table, LineSettingsTest,
                         ::testing::Values(
                             // The switch's line: 19200 8N2.
                             LineCase{{19200, u'N', 8, 2}, B19200, CS8, 0, true},
                             LineCase{{9600, u'E', 7, 1}, B9600, CS7, PARENB, false},
                             LineCase{{115200, u'O', 8, 1}, B115200, CS8, PARENB | PARODD, false},
                             LineCase{
                                 {38400, u'M', 6, 2}, B38400, CS6, PARENB | PARODD | CMSPAR, true},
                             LineCase{{1200, u's', 5, 1}, B1200, CS5, PARENB | CMSPAR, false}),
                         // "Baud19200_8N2": speed, data bits, parity letter (as given), stop bits.
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                             const SLineSettings& s = info.param.settings;
                             return "Baud" + std::to_string(s.baud) + "_" +
                                    std::to_string(s.dataBits) + static_cast<char>(s.parity) +
                                    std::to_string(s.stopBits);
                         });

TEST(SerialTermios, UnsupportedValueLeavesTheSettingsAsTheyWere) {
    const SLineSettings bad[] = {
        {12345, u'N', 8, 2},  // no such rate
        {19200, u'X', 8, 2},  // no such parity
        {19200, u'N', 9, 2},  // too many data bits
        {19200, u'N', 4, 2},  // too few
        {19200, u'N', 8, 3},  // no such stop bits
        {19200, u'N', 8, 0},
    };
    for (const SLineSettings& s : bad) {
        termios t = CookedTermios();
        const termios before = t;
        EXPECT_FALSE(ApplyLineSettings(t, s))
            << s.baud << ' ' << static_cast<char>(s.parity) << s.dataBits << s.stopBits;
        EXPECT_EQ(t.c_cflag, before.c_cflag);
        EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&before));
    }
}

}  // namespace
}  // namespace hmc

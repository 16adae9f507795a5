/*
 * Checks the mapping between serial device names and COM numbers, where ttyS, ttyUSB, ttyACM and
 * ttyAMA each take a consecutive block (1–32, 33–64, 65–96 and 97–112) and COMn alias names cover
 * 1–255. It also checks that ResolveComDevicePath prefers an alias entry in the ports folder over
 * the block's node under the device folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "TempTree.h"
#include "links/ComPortNames.h"

namespace hmc {
namespace {

// One round-trip pair; ttyUSB1, for example, is 33 + 1 = 34.
struct NameCase {
    const char* tty;
    int com;
};

// Both directions of every block edge.
constexpr NameCase ROUND_TRIP[] = {
    {"ttyS0", 1},    {"ttyS31", 32},   {"ttyUSB0", 33}, {"ttyUSB1", 34},   {"ttyUSB31", 64},
    {"ttyACM0", 65}, {"ttyACM31", 96}, {"ttyAMA0", 97}, {"ttyAMA15", 112},
};

TEST(ComPortNames, BlocksMapBothWays) {
    for (const NameCase& c : ROUND_TRIP) {
        EXPECT_EQ(ComNumberForTtyName(c.tty), c.com) << c.tty;
        EXPECT_EQ(TtyNameForComNumber(c.com), c.tty) << c.com;
    }
}

TEST(ComPortNames, NamesOutsideTheBlocksHaveNoNumber) {
    // Names past a block's end, leading zeros, signs, trailing characters and unlisted families
    // all give 0, the no-number value.
    for (const char* name :
         {"ttyS32", "ttyUSB32", "ttyACM32", "ttyAMA16", "ttyS", "ttyS01", "ttyS-1", "ttySC0",
          "ttyS1a", "tty0", "console", "ptmx", "ttyS1000", "rfcomm0", ""}) {
        EXPECT_EQ(ComNumberForTtyName(name), 0) << name;
    }
    // 113 is one past ttyAMA15, and 0 and negative numbers have no name either.
    for (int com : {-1, 0, 113, 128, 200, 255, 256}) {
        EXPECT_EQ(TtyNameForComNumber(com), "") << com;
    }
}

TEST(ComPortNames, AliasNames) {
    EXPECT_EQ(ComNumberForAliasName("COM1"), 1);
    EXPECT_EQ(ComNumberForAliasName("COM200"), 200);
    EXPECT_EQ(ComNumberForAliasName("COM255"), 255);
    // Only upper-case COM followed by a number with no leading zero and no suffix counts.
    for (const char* name :
         {"COM0", "COM256", "COM007", "COM", "COM1x", "com1", "XCOM1", "COM1.lock"})
        EXPECT_EQ(ComNumberForAliasName(name), 0) << name;
}

TEST(ComPortNames, AnAliasWinsOverTheDeviceBlock) {
    test::TempTree tree;
    tree.Link("ports/COM34", "/nonexistent/device");  // dangling still counts: it was meant
    const std::string ports = tree.Path("ports");

    // The alias entry's own path is returned, not the place it points to.
    EXPECT_EQ(ResolveComDevicePath(34, ports, "/dev"), ports + "/COM34");
    EXPECT_EQ(ResolveComDevicePath(33, ports, "/dev"), "/dev/ttyUSB0");
    EXPECT_EQ(ResolveComDevicePath(200, ports, "/dev"), "") << "no alias, no block";
    EXPECT_EQ(ResolveComDevicePath(0, ports, "/dev"), "");
    EXPECT_EQ(ResolveComDevicePath(256, ports, "/dev"), "");
}

}  // namespace
}  // namespace hmc

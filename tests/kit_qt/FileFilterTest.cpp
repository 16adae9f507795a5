// The framework's file filters in Qt's form, with both cases of each extension.

#include <gtest/gtest.h>

#include "kit/qt/FileFilter.h"

namespace kit::qt {
namespace {

TEST(FileFilterTest, ConvertsFrameworkFilters) {
    struct Case {
        const char* framework;
        const char* qt;
    };
    const Case cases[] = {
        {"Binary file(*.BIN)|*.BIN||", "Binary file (*.BIN *.bin)"},
        {"Firmware(*.fw)|*.fw||", "Firmware (*.fw *.FW)"},
        {"EDID (*.bin;*.dat)|*.bin;*.dat||", "EDID (*.bin *.BIN *.dat *.DAT)"},
        {"All files(*.*)|*.*||", "All files (*)"},
        {"A(*.a)|*.a|B(*.b)|*.b||", "A (*.a *.A);;B (*.b *.B)"},
        {"|*.Fw||", "*.Fw *.fw *.FW"},
        {"", ""},
        {"Broken|", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToQtFileFilter(c.framework).toStdString(), c.qt) << c.framework;
    }
}

}  // namespace
}  // namespace kit::qt

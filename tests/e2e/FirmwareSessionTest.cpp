// A firmware upgrade with the real controller on the Qt kit against the hdmi-matrix-sim process
// over a pseudo-terminal, paced at the line rate: the file is made with hmc-fw-scramble, picked
// in the file dialog and sent; the simulator's received image must be the de-scrambled file.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ControllerRig.h"
#include "FirmwareDriver.h"
#include "SimProcess.h"
#include "kit/qt/QtWindow.h"
#include "links/CSerialPort.h"
#include "mainwindow/ControlIds.h"
#include "pages/CFWDlg.h"
#include "tests/support/QtTestApplication.h"

namespace hmc::e2e {
namespace {

constexpr int WAIT_MS = 5000;
constexpr std::size_t IMAGE_BYTES = 1300;  // six blocks, the last one partly padding

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    return bytes;
}

TEST(FirmwareOverPty, UpgradeDeliversTheDescrambledImageAndEndsWithTheRestart) {
    SimProcess sim;
    ASSERT_TRUE(sim.Ok());
    ::setenv("HMC_PORT_DIR", sim.PortDir().c_str(), 1);
    const std::string received = sim.Dir() + "/received.bin";
    std::string error;
    ASSERT_TRUE(sim.Start(HMC_SIM_EXE,
                          {"--com", "203", "--tcp-port", "0", "--pace", "--restart-delay-ms", "0",
                           "--firmware-out", received},
                          WAIT_MS, &error))
        << error;

    std::vector<std::uint8_t> plain(IMAGE_BYTES);
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<std::uint8_t>((i * 31 + 7) ^ (i >> 8));
    const std::string file = sim.Dir() + "/new firmware.fw";
    ASSERT_TRUE(MakeFirmwareFile(HMC_FW_SCRAMBLE_EXE, plain, sim.Dir(), file, &error)) << error;

    CSerialPort serial;
    {
        ControllerRig rig(serial);
        ASSERT_TRUE(rig.Create());
        ASSERT_TRUE(rig.SelectPort("COM203", WAIT_MS));
        ASSERT_TRUE(rig.Click(IDC_COM_CONNECT, WAIT_MS)) << rig.LastError();
        FirmwareDriver fw(rig);
        ASSERT_TRUE(fw.ShowPage(WAIT_MS)) << sim.Log();
        EXPECT_EQ(fw.Page()->Text(IDC_FW_DEVICE),
                  "デバイス: HDMIマトリックス 4x2     バージョン:1.16");
        ASSERT_TRUE(fw.OpenFile(file, WAIT_MS));
        ASSERT_TRUE(fw.Start());
        // Six blocks of about 650 ms each, then the restart answer.
        ASSERT_TRUE(fw.WaitForEnd(20000)) << fw.Log() << sim.Log();
        EXPECT_EQ(fw.Log(),
                  "->MCUアップグレード中...\n"
                  "->システム再起動中、少々お待ちください...\n"
                  "->システム再起動完了 \n"
                  "->MCUアップグレード完了 \n"
                  "->ファームウェアアップグレード完了 \n");
        EXPECT_EQ(rig.App().message.Window(), nullptr);
    }

    // The switch got image bytes 2 on, then zeros to the end of the last block.
    std::vector<std::uint8_t> expected(plain.begin() + 2, plain.end());
    expected.resize((expected.size() + 255) / 256 * 256, 0);
    const std::vector<std::uint8_t> got = ReadAll(received);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the received image differs";
    EXPECT_EQ(sim.Terminate(WAIT_MS), 0);
    ::unsetenv("HMC_PORT_DIR");
}

// The same upgrade against a switch whose answers come late and twice, placed in the windows
// where a reply could move the transfer on too far: the mode echoed twice at once, block 1's
// acknowledgement 6.2 s late (after the header's resend, before the block's), block 3's
// acknowledged twice at once, the last block's 6.7 s late (right after its resend). The
// switch still receives exactly the file's image, and the page reports the upgrade done.
TEST(FirmwareOverPty, LateAndDoubledAcknowledgementsStillDeliverTheImage) {
    SimProcess sim;
    ASSERT_TRUE(sim.Ok());
    ::setenv("HMC_PORT_DIR", sim.PortDir().c_str(), 1);
    const std::string received = sim.Dir() + "/received.bin";
    std::string error;
    ASSERT_TRUE(sim.Start(HMC_SIM_EXE,
                          {"--com", "204", "--tcp-port", "0", "--pace", "--restart-delay-ms", "0",
                           "--firmware-out", received,
                           "--fault", "20 01=double:2001000000000000EE,after=1,times=1",
                           "--fault", "20 01=late:6200,after=4,times=1",
                           "--fault", "20 01=double:20010000000101400000,after=7,times=1",
                           "--fault", "20 01=late:6700,after=9,times=1"},
                          WAIT_MS, &error))
        << error;

    std::vector<std::uint8_t> plain(IMAGE_BYTES);
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<std::uint8_t>((i * 17 + 3) ^ (i >> 7));
    const std::string file = sim.Dir() + "/fw.fw";
    ASSERT_TRUE(MakeFirmwareFile(HMC_FW_SCRAMBLE_EXE, plain, sim.Dir(), file, &error)) << error;

    CSerialPort serial;
    {
        ControllerRig rig(serial);
        ASSERT_TRUE(rig.Create());
        ASSERT_TRUE(rig.SelectPort("COM204", WAIT_MS));
        ASSERT_TRUE(rig.Click(IDC_COM_CONNECT, WAIT_MS)) << rig.LastError();
        FirmwareDriver fw(rig);
        ASSERT_TRUE(fw.ShowPage(WAIT_MS)) << sim.Log();
        ASSERT_TRUE(fw.OpenFile(file, WAIT_MS));
        ASSERT_TRUE(fw.Start());
        // Six blocks, two of them sent again after 6.5 s, then the restart answer.
        ASSERT_TRUE(fw.WaitForEnd(40000)) << fw.Log() << sim.Log();
        EXPECT_EQ(fw.Log(),
                  "->MCUアップグレード中...\n"
                  "->システム再起動中、少々お待ちください...\n"
                  "->システム再起動完了 \n"
                  "->MCUアップグレード完了 \n"
                  "->ファームウェアアップグレード完了 \n")
            << sim.Log();
        EXPECT_EQ(rig.App().message.Window(), nullptr);
    }

    std::vector<std::uint8_t> expected(plain.begin() + 2, plain.end());
    expected.resize((expected.size() + 255) / 256 * 256, 0);
    const std::vector<std::uint8_t> got = ReadAll(received);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the received image differs\n" << sim.Log();
    EXPECT_EQ(sim.Terminate(WAIT_MS), 0);
    ::unsetenv("HMC_PORT_DIR");
}

}  // namespace
}  // namespace hmc::e2e

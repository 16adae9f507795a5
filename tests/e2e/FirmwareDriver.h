#pragma once
// Drives the firmware page of a ControllerRig as an operator would: the page's tab, a firmware
// file made with hmc-fw-scramble and picked in the real file dialog, "アップグレード", and a
// bounded wait for the end of the upgrade.

#include <cstdint>
#include <string>
#include <vector>

#include "ControllerRig.h"

namespace hmc::e2e {

// Runs hmc-fw-scramble on plain and writes the firmware file to path; false with a reason.
bool MakeFirmwareFile(const std::string& tool, const std::vector<std::uint8_t>& plain,
                      const std::string& dir, const std::string& path, std::string* error);

class FirmwareDriver {
public:
    explicit FirmwareDriver(ControllerRig& rig) : rig_(rig) {}
    // Clicks the firmware tab and waits for the device line of the identification chain.
    bool ShowPage(int timeoutMs);
    // Clicks "開く" and picks path in the file dialog.
    bool OpenFile(const std::string& path, int timeoutMs);
    // Clicks "アップグレード".
    bool Start();
    // Waits until the request token is back (done or failed).
    bool WaitForEnd(int timeoutMs);
    kit::Window* Page() const;
    std::string Log() const;

private:
    ControllerRig& rig_;
};

}  // namespace hmc::e2e

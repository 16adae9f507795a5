#pragma once
// A firmware file as the programs accept it: a plain file of 1 to FW_IMAGE_CAPACITY bytes,
// read whole and de-scrambled into the image that the upgrade sends in blocks.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/FirmwareScramble.h"

namespace hmc {

enum class FirmwareFileResult {
    Loaded,      // image holds the de-scrambled file
    CannotRead,  // missing, not a plain file (a folder, a pipe, a device) or an I/O error
    Empty,       // no bytes: an image to refuse, not to upload
    TooLarge,    // more bytes than an image holds: not firmware for this switch
};

// Reads the file at path into image, de-scrambled with key, sized to the file's length. Never blocks on
// a pipe or a device. On any result but Loaded, image holds nothing useful: read into a scratch
// vector when an image loaded before must survive a failed load.
FirmwareFileResult LoadFirmwareFile(const std::string& path, std::vector<std::uint8_t>& image,
                                    std::uint8_t key = FW_SCRAMBLE_KEY);

}  // namespace hmc

// hmc-fw-scramble: scrambles a plain firmware image into a ".fw" file as the controller expects
// it (every byte XOR-ed with the scramble constant and the low 8 bits of the file's length).
// Scrambling twice gives the input back, so the same command also de-scrambles a file.
//
//   hmc-fw-scramble INPUT OUTPUT
//
// The input must hold 1 to 100,000 bytes: the controller refuses anything else.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/FirmwareScramble.h"

namespace {

int Fail(const std::string& what) {
    std::fprintf(stderr, "hmc-fw-scramble: %s\n", what.c_str());
    return 1;
}

std::string Reason() { return std::strerror(errno); }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::printf(
            "usage: hmc-fw-scramble INPUT OUTPUT\n"
            "Scrambles a firmware image (1 to %zu bytes) into a firmware file with the constant "
            "0x%02X;\nrun on a firmware file it gives the image back.\n",
            hmc::FW_IMAGE_CAPACITY, hmc::FW_SCRAMBLE_KEY);
        return 0;
    }
    if (argc != 3) return Fail("usage: hmc-fw-scramble INPUT OUTPUT");
    const std::string in = argv[1], out = argv[2];

    std::FILE* f = std::fopen(in.c_str(), "rb");
    if (!f) return Fail(in + ": " + Reason());
    std::vector<std::uint8_t> bytes(hmc::FW_IMAGE_CAPACITY + 1);
    const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    const bool readError = std::ferror(f) != 0;
    const int readErrno = errno;
    std::fclose(f);
    if (readError) return Fail(in + ": " + std::strerror(readErrno));
    if (n == 0) return Fail(in + ": empty");
    if (n > hmc::FW_IMAGE_CAPACITY)
        return Fail(in + ": longer than " + std::to_string(hmc::FW_IMAGE_CAPACITY) + " bytes");
    bytes.resize(n);
    hmc::ScrambleFirmware(bytes.data(), bytes.size());

    // Written next to the output first, so a failed run leaves no half file under its name.
    const std::string tmp = out + ".tmp";
    std::FILE* o = std::fopen(tmp.c_str(), "wb");
    if (!o) return Fail(tmp + ": " + Reason());
    const bool written = std::fwrite(bytes.data(), 1, n, o) == n;
    const int writeErrno = errno;
    if (std::fclose(o) != 0 || !written) {
        std::remove(tmp.c_str());
        return Fail(out + ": " + std::strerror(written ? errno : writeErrno));
    }
    if (std::rename(tmp.c_str(), out.c_str()) != 0) {
        const std::string why = Reason();
        std::remove(tmp.c_str());
        return Fail(out + ": " + why);
    }
    return 0;
}

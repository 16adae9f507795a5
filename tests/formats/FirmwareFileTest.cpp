// Reading a firmware file: what is taken, what is refused and why, and the de-scrambling that
// depends on the length of the whole file.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/FirmwareFile.h"
#include "protocol/FirmwareScramble.h"

namespace hmc {
namespace {

using Bytes = std::vector<std::uint8_t>;

class FirmwareFile : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override {
        char tmpl[] = "/tmp/hmc-fwfile-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = dir + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return path;
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }
    // A plain image of n bytes that is not the same after any single-byte XOR.
    static Bytes Plain(std::size_t n) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
        return b;
    }
    // The file the switch's tools make of a plain image: each byte XOR the key and the low byte
    // of the length, written out here rather than through the function the reader uses.
    static Bytes Scrambled(Bytes plain) {
        const auto mask = static_cast<std::uint8_t>(0xC3 ^ (plain.size() & 0xFF));
        for (std::uint8_t& b : plain) b ^= mask;
        return plain;
    }
};

TEST_F(FirmwareFile, FilesThatAreNotImagesAreRefusedWithTheirReason) {
    ASSERT_EQ(::mkfifo((dir + "/pipe.fw").c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        FirmwareFileResult expected;
    };
    const Case cases[] = {
        {"missing", dir + "/missing.fw", FirmwareFileResult::CannotRead},
        {"folder", dir, FirmwareFileResult::CannotRead},
        // Opening or reading a pipe without a writer would block: it is refused at once.
        {"pipe without a writer", dir + "/pipe.fw", FirmwareFileResult::CannotRead},
        {"character device", "/dev/null", FirmwareFileResult::CannotRead},
        {"empty", Write("empty.fw", {}), FirmwareFileResult::Empty},
        {"one byte too long", Write("big.fw", Bytes(FW_IMAGE_CAPACITY + 1, 0x11)),
         FirmwareFileResult::TooLarge},
        {"much too long", Write("huge.fw", Bytes(3 * FW_IMAGE_CAPACITY, 0x11)),
         FirmwareFileResult::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = Plain(10);
        EXPECT_EQ(LoadFirmwareFile(c.path, image), c.expected);
    }
}

TEST_F(FirmwareFile, ImagesAreReadWholeAndDescrambledWithTheirLength) {
    // 256 and 512 bytes scramble with the key alone; 1000 and 1001 bytes with different masks.
    for (const std::size_t n : {std::size_t{1}, std::size_t{256}, std::size_t{512},
                                std::size_t{1000}, std::size_t{1001}, FW_IMAGE_CAPACITY}) {
        SCOPED_TRACE(n);
        const Bytes plain = Plain(n);
        Bytes image(5, 0xEE);  // whatever the caller held before
        ASSERT_EQ(LoadFirmwareFile(Write("image.fw", Scrambled(plain)), image),
                  FirmwareFileResult::Loaded);
        EXPECT_EQ(image, plain);
    }
}

}  // namespace
}  // namespace hmc

#include "formats/FirmwareFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "protocol/FirmwareScramble.h"

namespace hmc {

FirmwareFileResult LoadFirmwareFile(const std::string& path, std::vector<std::uint8_t>& image,
                                    std::uint8_t key) {
    image.clear();
    // Only a plain file counts: a pipe without a writer would block the open or the read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FirmwareFileResult::CannotRead;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return FirmwareFileResult::CannotRead;
    }
    // One byte more than an image holds tells a file that is too long.
    image.assign(FW_IMAGE_CAPACITY + 1, 0);
    std::size_t n = 0;
    bool failed = false;
    while (n < image.size()) {
        const ssize_t r = ::read(fd, image.data() + n, image.size() - n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) failed = true;
        if (r <= 0) break;
        n += static_cast<std::size_t>(r);
    }
    ::close(fd);
    if (failed) {
        image.clear();
        return FirmwareFileResult::CannotRead;
    }
    image.resize(n);
    if (n == 0) return FirmwareFileResult::Empty;
    if (n > FW_IMAGE_CAPACITY) return FirmwareFileResult::TooLarge;
    // The scrambling depends on the whole file's length, so it is undone only once all is read.
    ScrambleFirmware(image.data(), n, key);
    return FirmwareFileResult::Loaded;
}

}  // namespace hmc

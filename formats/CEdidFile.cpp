#include "formats/CEdidFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace hmc {

namespace {

constexpr std::uint8_t EDID_HEADER[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t EXTENSION_COUNT_AT = 126;

bool SumsToZero(const std::uint8_t* p, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += p[i];
    return (sum & 0xFFu) == 0;
}

}  // namespace

CEdidFile::Result CEdidFile::Load(const std::string& path) {
    // Only a plain file counts: a pipe without a writer or a device would hang the window on
    // open or read. Opened without waiting, such a file is refused like an unreadable one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Result::CannotOpen;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Result::CannotOpen;
    }
    // One byte more than the longest file tells a longer file without reading all of it.
    std::array<std::uint8_t, MAX_LENGTH + 1> buf{};
    std::size_t n = 0;
    bool failed = false;
    while (n < buf.size()) {
        const ssize_t r = ::read(fd, buf.data() + n, buf.size() - n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) failed = true;
        if (r <= 0) break;
        n += static_cast<std::size_t>(r);
    }
    ::close(fd);
    if (failed) return Result::CannotOpen;
    return Check(buf.data(), n);
}

CEdidFile::Result CEdidFile::Check(const std::uint8_t* data, std::size_t n) {
    if (n != BLOCK_LENGTH && n != MAX_LENGTH) return Result::Rejected;
    m_data.fill(0);
    std::copy_n(data, n, m_data.begin());
    m_length = n;
    const std::uint8_t* d = m_data.data();
    if (!std::equal(std::begin(EDID_HEADER), std::end(EDID_HEADER), d)) return Result::Rejected;
    switch (d[EXTENSION_COUNT_AT]) {
        case 0:
            // A second half, if any, is uploaded as it is without being looked at.
            return SumsToZero(d, BLOCK_LENGTH) ? Result::Accepted : Result::Rejected;
        case 1:
            // For a 128-byte file the second block is the zero padding, whose sum is 0.
            return SumsToZero(d, BLOCK_LENGTH) && SumsToZero(d + BLOCK_LENGTH, BLOCK_LENGTH)
                       ? Result::Accepted
                       : Result::Rejected;
        default:
            return Result::Rejected;
    }
}

void CEdidFile::CopyTo(SDataBlock& block) const {
    block.bytes.fill(0);
    std::copy(m_data.begin(), m_data.end(), block.Payload());
}

}  // namespace hmc

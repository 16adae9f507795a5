#pragma once
// An EDID file as the page accepts it: 128 or 256 bytes of standard EDID, read whole into a
// scratch buffer and checked there, so that a file that fails a check never touches the data
// of the file accepted before it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/SCmdFrame.h"

namespace hmc {

class CEdidFile {
public:
    enum class Result {
        Accepted,    // the data passed every check
        Rejected,    // wrong length, header, extension count or block sum
        CannotOpen,  // the file could not be opened or read
    };

    static constexpr std::size_t BLOCK_LENGTH = 128;
    static constexpr std::size_t MAX_LENGTH = 256;

    // Reads the file at path and checks it.
    Result Load(const std::string& path);
    // Checks n bytes of file data as they would be read from a file.
    Result Check(const std::uint8_t* data, std::size_t n);

    // The data of the last accepted or checked file, zero-padded to 256 bytes.
    const std::array<std::uint8_t, BLOCK_DATA_SIZE>& Data() const { return m_data; }
    std::size_t Length() const { return m_length; }
    // Copies the data into the data bytes of a block (byte 0 is left to the send path).
    void CopyTo(SDataBlock& block) const;

private:
    std::array<std::uint8_t, BLOCK_DATA_SIZE> m_data{};
    std::size_t m_length = 0;
};

}  // namespace hmc

#pragma once
// What the send path needs of a link: take these bytes and put them on the wire.

#include <cstddef>
#include <cstdint>

namespace hmc {

class ILink {
public:
    virtual ~ILink() = default;
    // Hands n bytes to the link without waiting for them to leave. Failures are the link's own
    // business (a dead serial link reports itself; a lost TCP send shows up as a time-out).
    virtual void Transmit(const std::uint8_t* data, std::size_t n) = 0;
};

}  // namespace hmc

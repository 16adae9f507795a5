#pragma once
// Receives each complete 13-byte frame the reply assembler cuts from a byte stream.

#include <cstdint>

namespace hmc {

class IFrameSink {
public:
    virtual ~IFrameSink() = default;
    // `frame13` points at 13 bytes that begin with A5 5B. The bytes stay valid during the call
    // even if the sink feeds more bytes to the assembler meanwhile (a nested message loop).
    virtual void DispatchReply(const std::uint8_t* frame13) = 0;
};

}  // namespace hmc

#pragma once
// Frames as text for the trace, the monitor and error messages.

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/SCmdFrame.h"

namespace hmc::cli {

// "A5 5B 01 04 ..." (upper-case hex, one space between bytes).
std::string HexBytes(const std::uint8_t* p, std::size_t n);
// The catalogue name of a frame's code pair with its parameters decoded where that helps,
// e.g. "CMD_ROUTE_SET input 2 -> output A"; "unknown code 7F 7F" for other codes.
std::string DescribeFrame(const SCmdFrame& f, bool isReply);
// "hh:mm:ss.mmm" of the wall clock.
std::string TimeStamp();

}  // namespace hmc::cli

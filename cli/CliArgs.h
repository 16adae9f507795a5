#pragma once
// Operand parsing shared by the subcommand families.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/CommandCatalogue.h"
#include "protocol/FixedEdid.h"
#include "protocol/SwitchDatagrams.h"

namespace hmc::cli {

std::string Lower(std::string s);
// A or B (1 and 2 are taken as A and B).
std::optional<std::uint8_t> ParseOutputArg(const std::string& s);
// 1..4.
std::optional<std::uint8_t> ParseInputArg(const std::string& s);
// on/off, 1/0, true/false.
std::optional<bool> ParseOnOffArg(const std::string& s);
// One hex byte, 00..FF, with or without 0x.
std::optional<std::uint8_t> ParseHexByte(const std::string& s);
const char* OutputName(std::uint8_t o);
// A fixed EDID by its list number (1..16) or its name, case ignored.
const SFixedEdid* FindFixedEdid(const std::string& arg);

// "00:1A:2B:3C:4D:5E", "00-1a-2b-3c-4d-5e" or "001A2B3C4D5E" and nothing else.
std::optional<udp::Mac> ParseMac(const std::string& text);

inline bool SameCode(const SCmdFrame& f, SCmdCode c) { return HasCode(f, c); }

}  // namespace hmc::cli

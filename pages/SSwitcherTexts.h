#pragma once
// The selected switcher as texts: filled by the switcher search, shown and edited by the network
// configuration dialog, read by the configuration request. Window thread only.

#include <array>
#include <cstdint>
#include <string>

namespace hmc {

struct SSwitcherTexts {
    std::array<std::string, 4> selIp;   // decimal octets, most significant first
    std::array<std::string, 6> selMac;  // two upper-case hex digits each, in wire order
    std::string selMacText;             // the twelve digits of the last accepted reply
    std::array<std::string, 6> newMac;  // as typed in the dialog
    // 0: automatic address, 1: static. Nothing sets it, so the dialog opens on "自動IP".
    std::int32_t ipMode = 0;
};

}  // namespace hmc

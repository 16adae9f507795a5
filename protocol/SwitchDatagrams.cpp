#include "protocol/SwitchDatagrams.h"

#include <algorithm>

namespace hmc::udp {

bool DecodeSearchReply(const std::uint8_t* p, std::size_t n, SSearchAnswer& out) {
    if (n < SEARCH_REPLY_MIN) return false;
    std::copy(p, p + 6, out.mac.begin());
    std::copy(p + 6, p + 10, out.ip.begin());
    out.marked =
        p[SEARCH_MARKER_AT] == SEARCH_MARKER_1 && p[SEARCH_MARKER_AT + 1] == SEARCH_MARKER_2;
    return true;
}

std::array<std::uint8_t, CONFIG_SIZE> BuildAutoConfigRequest(const Mac& current, const Mac& next) {
    std::array<std::uint8_t, CONFIG_SIZE> r{};
    std::copy(current.begin(), current.end(), r.begin());
    r[18] = 0x01;
    std::copy(next.begin(), next.end(), r.begin() + CONFIG_NEW_MAC_AT);
    r[CONFIG_OP_AT] = CONFIG_OP_AUTO;
    r[CONFIG_STATUS_AT] = 0xFF;
    unsigned sum = 0;
    for (std::size_t i = 0; i < CONFIG_SUM_AT; ++i) sum += r[i];
    r[CONFIG_SUM_AT] = static_cast<std::uint8_t>(sum);
    return r;
}

bool ConfigReplyOk(const std::uint8_t* p, std::size_t n) {
    return n >= CONFIG_SIZE && p[CONFIG_STATUS_AT] == 0;
}

}  // namespace hmc::udp

// UDP search and network configuration answers.

#include <gtest/gtest.h>

#include <numeric>

#include "SimTestUtil.h"

namespace hmc::sim::test {
namespace {

// The controller's automatic-address request (its worked example ends in 6E).
Bytes ConfigRequest(const Bytes& mac, const Bytes& newMac, std::uint8_t op = 0x16) {
    // The request is 76 bytes: the target MAC at 0..5, 0x01 at 18, the new MAC at 19..24, the
    // operation at 25, 0xFF at 74 and the checksum at 75. All other bytes are zero.
    Bytes r(76, 0);
    std::copy(mac.begin(), mac.end(), r.begin());
    r[18] = 0x01;
    std::copy(newMac.begin(), newMac.end(), r.begin() + 19);
    r[25] = op;
    r[74] = 0xFF;
    // The checksum is the low byte of the unsigned sum of bytes 0..74.
    r[75] = static_cast<std::uint8_t>(std::accumulate(r.begin(), r.begin() + 75, 0u));
    return r;
}

const Bytes MAC{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

TEST(NetworkIdentity, SearchReplyCarriesMacAddressAndMarker) {
    NetworkIdentity id;
    // Only the single byte 0x61 counts as a search request: another value, or 0x61 followed by
    // more bytes, is refused.
    EXPECT_FALSE(NetworkIdentity::IsSearchRequest(Bytes{0x62}.data(), 1));
    EXPECT_FALSE(NetworkIdentity::IsSearchRequest(Bytes{0x61, 0x61}.data(), 2));
    ASSERT_TRUE(NetworkIdentity::IsSearchRequest(Bytes{0x61}.data(), 1));
    Bytes r = id.SearchReply();
    ASSERT_EQ(r.size(), 50u);
    // The reply opens with the six MAC bytes, then the four address bytes.
    EXPECT_EQ(Hex(Bytes(r.begin(), r.begin() + 10)), "00 1A 2B 3C 4D 5E C0 A8 01 0A");
    EXPECT_EQ(r[18], 0x77);
    EXPECT_EQ(r[19], 0x88);
}

TEST(NetworkIdentity, ConfigurationRequests) {
    const Bytes newMac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    Bytes badSum = ConfigRequest(MAC, newMac);
    // Flipping the low bit makes the stored checksum disagree with the sum.
    badSum[75] ^= 1;
    Bytes staticForm = ConfigRequest(MAC, newMac, 0x17);
    // The static form carries an IPv4 address in bytes 26..29. The checksum must be computed again
    // after these edits.
    staticForm[26] = 10;
    staticForm[27] = 0;
    staticForm[28] = 0;
    staticForm[29] = 7;
    staticForm[75] =
        static_cast<std::uint8_t>(std::accumulate(staticForm.begin(), staticForm.begin() + 75, 0u));
    // Dropping the checksum byte leaves a 75-byte request.
    Bytes shortForm = ConfigRequest(MAC, MAC);
    shortForm.pop_back();
    struct Case {
        const char* what;
        Bytes request;
        int status;  // -1: no answer
        Bytes macAfter;
    } table[] = {
        {"automatic form, same MAC", ConfigRequest(MAC, MAC), 0, MAC},
        {"new MAC", ConfigRequest(MAC, newMac), 0, newMac},
        {"static form", staticForm, 0, newMac},
        {"another switch's MAC", ConfigRequest(newMac, MAC), -1, MAC},
        {"75 bytes", shortForm, -1, MAC},
        {"bad checksum", badSum, 1, MAC},
        {"zero MAC", ConfigRequest(MAC, Bytes(6, 0)), 1, MAC},
        {"unknown operation", ConfigRequest(MAC, newMac, 0x20), 1, MAC},
    };
    // This pins the helper's checksum for the plain same-MAC request.
    EXPECT_EQ(ConfigRequest(MAC, MAC)[75], 0x6E);
    for (const auto& c : table) {
        // Each case gets a fresh identity, so a MAC changed by one case cannot leak into the next.
        NetworkIdentity id;
        auto reply = id.HandleConfig(c.request.data(), c.request.size());
        // A request for another switch's MAC, or one of the wrong length, gets no reply at all.
        // Otherwise byte 74 of the 76-byte reply is the status: 0 when accepted, 1 when refused.
        if (c.status < 0) {
            EXPECT_FALSE(reply) << c.what;
        } else {
            ASSERT_TRUE(reply) << c.what;
            EXPECT_EQ(reply->size(), 76u) << c.what;
            EXPECT_EQ((*reply)[74], c.status) << c.what;
        }
        // A refused or ignored request must leave the MAC as it was.
        EXPECT_EQ(Bytes(id.mac.begin(), id.mac.end()), c.macAfter) << c.what;
    }
    // The static form also turns DHCP off and takes its address from bytes 26..29.
    NetworkIdentity id;
    id.HandleConfig(staticForm.data(), staticForm.size());
    EXPECT_FALSE(id.dhcp);
    EXPECT_EQ(id.ip, (NetworkIdentity::Ipv4{10, 0, 0, 7}));
}

}  // namespace
}  // namespace hmc::sim::test

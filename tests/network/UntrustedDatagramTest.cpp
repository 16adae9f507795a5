// Datagrams from anyone on the network: floods of search replies (the receive view and the
// switcher list stay capped and a real switch is still listed), replies that name an address
// they did not come from, and configuration answers from a switch other than the addressed one.

#include <algorithm>

#include "protocol/SwitchDatagrams.h"
#include "tests/network/NetSession.h"

namespace hmc::test {
namespace {

class UntrustedDatagrams : public NetSession {
protected:
    static constexpr std::array<std::uint8_t, 6> MAC{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

    static std::vector<std::uint8_t> Answer(std::array<std::uint8_t, 6> mac,
                                            std::array<std::uint8_t, 4> ip, bool marked = true) {
        std::vector<std::uint8_t> r(50, 0);
        std::copy(mac.begin(), mac.end(), r.begin());
        std::copy(ip.begin(), ip.end(), r.begin() + 6);
        if (marked) {
            r[18] = 0x77;
            r[19] = 0x88;
        }
        return r;
    }
    static std::string Dotted(std::array<std::uint8_t, 4> ip) {
        return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) +
               "." + std::to_string(ip[3]);
    }
    std::vector<std::string> Listed() const {
        std::vector<std::string> v;
        for (int i = 0; i < main->ListCount(IDC_SWITCHER_LIST); ++i)
            v.push_back(main->ListText(IDC_SWITCHER_LIST, i));
        return v;
    }
    int ViewLines() const {
        const std::string t = main->Text(IDC_RX_VIEW);
        return static_cast<int>(std::count(t.begin(), t.end(), '\n')) + 1;
    }
};

TEST_F(UntrustedDatagrams, FloodsKeepTheViewAndTheListCappedAndARealSwitchListed) {
    const std::array<std::uint8_t, 4> REAL{192, 168, 1, 10};
    struct Case {
        const char* name;
        int count;
        // The k-th datagram of the flood and the address it is sent from.
        std::function<std::pair<std::vector<std::uint8_t>, std::string>(int)> datagram;
        std::size_t listedAtMost;  // entries the flood may add
    };
    const auto mac = [](int k) {
        return std::array<std::uint8_t, 6>{
            0x02, 0, 0, 0, static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k)};
    };
    const std::vector<Case> cases = {
        {"short garbage", 5000,
         [](int k) {
             return std::pair{std::vector<std::uint8_t>(13 + k % 30, 0xA5), "10.0.0.66"};
         },
         0},
        {"unmarked answers", 2000,
         [&](int k) {
             return std::pair{Answer(mac(k), {10, 0, 0, 66}, false), "10.0.0.66"};
         },
         0},
        {"answers naming another address", 2000,
         [&](int k) {
             return std::pair{Answer(mac(k), {10, 0, 1, static_cast<std::uint8_t>(k)}),
                              "10.0.0.66"};
         },
         0},
        {"loopback named from the network", 100,
         [&](int k) {
             return std::pair{Answer(mac(k), {127, 0, 0, 1}), "10.0.0.66"};
         },
         0},
        {"unspecified address", 100,
         [&](int k) {
             return std::pair{Answer(mac(k), {0, 0, 0, 0}), "0.0.0.0"};
         },
         0},
        {"broadcast address", 100,
         [&](int k) {
             return std::pair{Answer(mac(k), {255, 255, 255, 255}), "255.255.255.255"};
         },
         0},
        {"multicast address", 100,
         [&](int k) {
             return std::pair{Answer(mac(k), {224, 0, 0, 1}), "224.0.0.1"};
         },
         0},
        {"one answer again and again", 2000,
         [&](int) {
             return std::pair{Answer(mac(1), {10, 0, 0, 66}), "10.0.0.66"};
         },
         1},
        {"one address, many MACs", 2000,
         [&](int k) {
             return std::pair{Answer(mac(k), {10, 0, 0, 66}), "10.0.0.66"};
         },
         udp::SWITCHERS_PER_ADDRESS_MAX},
        {"many addresses", 2000,
         [&](int k) {
             const std::array<std::uint8_t, 4> ip{10, 1, static_cast<std::uint8_t>(k >> 8),
                                                  static_cast<std::uint8_t>(k)};
             return std::pair{Answer(mac(k), ip), Dotted(ip)};
         },
         udp::SWITCHER_LIST_MAX - 1},
    };
    TcpMode();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Search();
        // The real switch answers first in one half of the runs, last in the other; in the
        // flood that fills the list, only a switch that answered in time can be listed.
        const bool realFirst = c.listedAtMost + 1 >= udp::SWITCHER_LIST_MAX;
        if (realFirst) net.Arrive(30600, Answer(MAC, REAL));
        for (int k = 0; k < c.count; ++k) {
            auto [bytes, from] = c.datagram(k);
            net.Arrive(30600, std::move(bytes), from);
        }
        if (!realFirst) net.Arrive(30600, Answer(MAC, REAL));
        kit.RunFor(10);
        const auto listed = Listed();
        EXPECT_LE(listed.size(), c.listedAtMost + 1);
        EXPECT_LE(listed.size(), udp::SWITCHER_LIST_MAX);
        EXPECT_NE(std::find(listed.begin(), listed.end(), "192.168.1.10"), listed.end());
        EXPECT_EQ(dlg->Switchers().size(), listed.size());
        EXPECT_LE(ViewLines(), RX_VIEW_MAX_LINES);
        // The selected switcher's texts come from marked answers that name their sender.
        const std::string ip = dlg->Switcher().selIp[0] + "." + dlg->Switcher().selIp[1] + "." +
                               dlg->Switcher().selIp[2] + "." + dlg->Switcher().selIp[3];
        EXPECT_TRUE(ip == "192.168.1.10" || ip.rfind("10.", 0) == 0) << ip;
        EXPECT_EQ(ip.rfind("127.", 0), std::string::npos);
    }
}

TEST_F(UntrustedDatagrams, TheViewKeepsItsLastLinesAndAppendsOnly) {
    TcpMode();
    Search();
    for (int k = 0; k < 3 * RX_VIEW_MAX_LINES; ++k)
        net.Arrive(30600, std::vector<std::uint8_t>(13, static_cast<std::uint8_t>(k)));
    net.Arrive(30600, {0xAB, 0xCD});
    kit.RunFor(10);
    const std::string view = main->Text(IDC_RX_VIEW);
    EXPECT_EQ(ViewLines(), RX_VIEW_MAX_LINES);
    // The newest datagrams are there, whole lines of them, and the partial line at the end.
    const std::uint8_t last = static_cast<std::uint8_t>(3 * RX_VIEW_MAX_LINES - 1);
    std::string lastLine;
    for (int i = 0; i < 13; ++i) lastLine += Hex(std::vector<std::uint8_t>{last}) + " ";
    EXPECT_NE(view.find(lastLine + "\r\nAB CD "), std::string::npos);
    EXPECT_EQ(view.size() % 41, 6u);  // lines of 13 bytes: 39 characters and CR LF, then "AB CD "
}

TEST_F(UntrustedDatagrams, LoopbackIsListedFromLoopbackOnly) {
    TcpMode();
    Search();
    net.Arrive(30600, Answer(MAC, {127, 0, 0, 1}), "192.168.1.50");
    kit.RunFor(5);
    EXPECT_TRUE(Listed().empty());
    net.Arrive(30600, Answer(MAC, {127, 0, 0, 1}), "127.0.0.1");
    kit.RunFor(5);
    EXPECT_EQ(Listed(), std::vector<std::string>{"127.0.0.1"});
}

TEST_F(UntrustedDatagrams, OnlyTheAddressedSwitchEndsAConfiguration) {
    switches = {Switch(MAC, {192, 168, 1, 10})};
    TcpMode();
    Search();
    kit.RunFor(2000);
    std::vector<std::uint8_t> success(76, 0);  // status 0: taken
    struct Case {
        const char* name;
        std::string from;
        bool done;
    };
    for (const Case& c :
         {Case{"another host", "192.168.1.66", false}, Case{"nobody's address", "0.0.0.0", false},
          Case{"the addressed switch", "192.168.1.10", true}}) {
        SCOPED_TRACE(c.name);
        net.onDatagram = [&](const FakeNetwork::Datagram& d) {
            if (d.port == 30601) kit.After(5, [&] { net.Arrive(30601, success, c.from); });
            // The search that a success starts is answered by the switch.
            if (d.port == 30600)
                kit.After(5, [&] { net.Arrive(30600, Answer(MAC, {192, 168, 1, 10})); });
        };
        const int messagesBefore = MessagesShown();
        std::string label;
        kit.At(kit.NowMs() + 10 + 1500, [&] {
            if (auto* b = kit.Find(IDD_BUSY)) label = b->Text(IDC_BUSY_LABEL);
        });
        kit.At(kit.NowMs() + 10 + 15001, [&] {
            if (auto* m = kit.Find(IDD_MESSAGE)) m->Click(IDC_MSG_OK);
        });
        kit.After(10, [this] {
            if (auto* d = kit.Find(IDD_CONFIG)) d->Click(IDC_CFG_OK);
        });
        main->Click(IDC_CONFIG);
        if (c.done) {
            EXPECT_EQ(label, "設定完了!");
            EXPECT_EQ(MessagesShown(), messagesBefore);
        } else {
            EXPECT_EQ(MessagesShown(), messagesBefore + 1);
            EXPECT_EQ(state().messageText, "タイムアウト!");
        }
        kit.RunFor(2000);
    }
}

}  // namespace
}  // namespace hmc::test

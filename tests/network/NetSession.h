/*
 * The main controller is run against FakeNetwork in virtual time. Bytes it sends on a stream reach
 * a sim::DeviceModel 1 ms later, and the model's due emissions come back as peer data or a peer
 * close. Broadcast datagrams on ports 30600 and 30601 are answered by each NetworkIdentity in
 * `switches`. Tests fill `switches` before calling Search. The helpers move the clock by fixed
 * spans that cover these delays.
 */
#pragma once
// The controller on the virtual kit with the socket layer in virtual time: the TCP command
// service is the simulated switch's model, the search and configuration services are the
// simulated switches' network identities.

#include <memory>
#include <vector>

#include "pages/CConfigIPDlg.h"
#include "pages/CMessageDlg.h"
#include "pages/CStatusDlg.h"
#include "sim/DeviceModel.h"
#include "sim/NetworkIdentity.h"
#include "tests/network/FakeNetwork.h"
#include "tests/support/Session.h"

namespace hmc::test {

class NetSession : public Session {
protected:
    // `kit` belongs to the Session base, which is constructed first, so it is ready when `net`
    // takes a reference to it.
    FakeNetwork net{kit};
    sim::DeviceModel model;
    std::vector<sim::NetworkIdentity> switches;  // answer the search and the configuration
    bool switchesAnswer = true;
    // This holds the due time of the one pending pump timer, or -1 when none is pending. It keeps
    // SchedulePump from stacking a timer for every send.
    std::int64_t scheduledPump = -1;

    // The main window closes its sockets as it goes, so it goes before the network.
    ~NetSession() override { dlg.reset(); }

    void SetUp() override {
        serial.kit = &kit;
        ports.names = {"Virtual serial port (COM3)"};
        app = std::make_unique<CHDMIMatrixApp>(kit, serial, ports);
        app->SetNetwork(&net);
        dlg = std::make_unique<CHDMIMatrixDlg>(app->Parts());
        ASSERT_TRUE(dlg->Create());
        main = kit.Find(IDD_MAIN);
        ASSERT_NE(main, nullptr);

        net.onStreamSend = [this](SocketHandle s, const std::vector<std::uint8_t>& bytes) {
            // The model is fed at the virtual time 1 ms after the send, and that time decides when
            // its emissions fall due.
            kit.After(1, [this, s, bytes] {
                model.Feed(bytes.data(), bytes.size(), kit.NowMs());
                SchedulePump(s);
            });
        };
        net.onDatagram = [this](const FakeNetwork::Datagram& d) {
            // Only limited broadcasts are answered. Setting `switchesAnswer` to false silences
            // every switch at once.
            if (!switchesAnswer || d.to != "255.255.255.255") return;
            for (std::size_t i = 0; i < switches.size(); ++i) {
                // Switch i replies after 3 + i ms, so replies arrive in list order: the first at 3
                // ms, the second at 4 ms.
                const std::int64_t delay = 3 + static_cast<std::int64_t>(i);
                if (d.port == 30600 &&
                    sim::NetworkIdentity::IsSearchRequest(d.bytes.data(), d.bytes.size())) {
                    auto reply = switches[i].SearchReply();
                    kit.After(delay, [this, reply] { net.Arrive(30600, reply); });
                } else if (d.port == 30601) {
                    auto reply = switches[i].HandleConfig(d.bytes.data(), d.bytes.size());
                    // HandleConfig may yield no reply, and then nothing arrives on port 30601.
                    if (reply) kit.After(delay, [this, r = *reply] { net.Arrive(30601, r); });
                }
            }
        };
    }

    void SchedulePump(SocketHandle s) {
        auto next = model.NextDueMs();
        // Nothing is scheduled when the model has nothing due, or when a pending pump is due no
        // later than the model. For example, with a pump pending at 40 and the next emission due
        // at 30, a new timer is set at 30. The timer at 40 still fires and then finds nothing due.
        if (!next || (scheduledPump >= 0 && scheduledPump <= *next)) return;
        scheduledPump = *next;
        kit.At(*next, [this, s] {
            scheduledPump = -1;
            std::vector<sim::Emission> out;
            model.TakeDue(kit.NowMs(), out);
            for (auto& e : out) {
                // A hang-up becomes a peer close and any other emission becomes peer data. Each is
                // delivered 1 ms after it falls due.
                if (e.hangUp)
                    kit.After(1, [this, s] { net.PeerClose(s); });
                else
                    kit.After(1, [this, s, b = e.bytes] { net.PeerData(s, b); });
            }
            // The pump re-arms itself for emissions that fall due later than this one.
            SchedulePump(s);
        });
    }

    static sim::NetworkIdentity Switch(std::array<std::uint8_t, 6> mac,
                                       std::array<std::uint8_t, 4> ip) {
        sim::NetworkIdentity n;
        n.mac = mac;
        n.ip = ip;
        return n;
    }

    void TcpMode() { ASSERT_TRUE(main->Click(IDC_TCP_MODE)); }
    void Search() {
        ASSERT_TRUE(main->Click(IDC_SEARCH));
        // The 50 ms covers the reply delays of 3 + i ms for up to dozens of switches.
        kit.RunFor(50);
    }
    void ConnectTcp() {
        ASSERT_TRUE(main->Click(IDC_TCP_CONNECT));
        kit.RunFor(20);
    }
    // TCP mode, one switch found and connected.
    void ConnectToSwitch() {
        switches = {Switch({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, {192, 168, 1, 10})};
        TcpMode();
        Search();
        ConnectTcp();
        // A failed assertion returns only from this helper, and the calling test carries on.
        ASSERT_EQ(state().tcpConnected, 1);
    }
    std::vector<std::string> TcpSent() const {
        std::vector<std::string> v;
        // These are the hex forms of every stream send so far, in the order they were sent.
        for (const auto& s : net.streamSends) v.push_back(Hex(s.bytes));
        return v;
    }
};

}  // namespace hmc::test

#pragma once
// The socket layer in virtual time: sockets are records, their events are posted on the virtual
// kit's clock, and the far ends (a switch's TCP service, the UDP services) are the test's.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kit/virtual/VirtualKit.h"
#include "links/INetwork.h"

namespace hmc::test {

class FakeNetwork : public INetwork {
public:
    struct Datagram {
        std::int64_t atMs;
        SocketHandle from;
        std::uint16_t localPort;
        std::string to;
        std::uint16_t port;
        std::vector<std::uint8_t> bytes;
    };
    struct StreamSend {
        std::int64_t atMs;
        SocketHandle socket;
        std::vector<std::uint8_t> bytes;
    };

    explicit FakeNetwork(kit::virt::VirtualKit& kit) : m_kit(kit) {}

    // --- what the far ends do ---
    // Error code of a connect to (address, port); 0 connects. Default: only dotted addresses.
    std::function<int(const std::string&, std::uint16_t)> connectResult =
        [](const std::string& a, std::uint16_t) { return a.empty() ? 22 : 0; };
    int connectDelayMs = 2;
    std::function<void(SocketHandle, const std::vector<std::uint8_t>&)> onStreamSend;
    std::function<void(const Datagram&)> onDatagram;
    std::set<std::uint16_t> takenPorts;  // ports another program holds
    bool streamsFail = false;

    // --- what happened ---
    std::vector<StreamSend> streamSends;
    std::vector<Datagram> datagrams;
    std::vector<std::string> connects;  // "address:port"
    int closes = 0;

    // The far end sends bytes on a stream, or closes it.
    void PeerData(SocketHandle s, std::vector<std::uint8_t> bytes) {
        auto it = m_socks.find(s);
        if (it == m_socks.end()) return;
        it->second.inbox.push_back(std::move(bytes));
        PostRead(s);
    }
    void PeerClose(SocketHandle s) {
        auto it = m_socks.find(s);
        if (it == m_socks.end()) return;
        it->second.connected = false;
        Post(it->second, s, NET_CLOSE, 0);
    }
    // A datagram arrives at the socket bound to port (none: dropped), sent from the address
    // `from`. Without one, it comes from the address that a switch's reply names in its bytes 6
    // to 9 (a switch answers from its own address), or from TEST-NET-1 when it is too short.
    void Arrive(std::uint16_t port, std::vector<std::uint8_t> bytes, std::string from = {}) {
        if (from.empty() && bytes.size() >= 10) {
            for (std::size_t k = 6; k < 10; ++k)
                from += (k > 6 ? "." : "") + std::to_string(bytes[k]);
        } else if (from.empty()) {
            from = "192.0.2.1";
        }
        for (auto& [h, s] : m_socks) {
            if (s.stream || s.port != port) continue;
            s.inbox.push_back(std::move(bytes));
            s.froms.push_back(std::move(from));
            PostRead(h);
            return;
        }
    }
    bool IsOpen(SocketHandle s) const { return m_socks.count(s) != 0; }
    std::size_t OpenCount() const { return m_socks.size(); }
    SocketHandle BoundTo(std::uint16_t port) const {
        for (const auto& [h, s] : m_socks)
            if (!s.stream && s.port == port) return h;
        return 0;
    }

    // --- INetwork ---
    SocketHandle OpenStream(kit::MessageTarget& target, unsigned msg) override {
        if (streamsFail) return 0;
        Sock s;
        s.stream = true;
        s.target = &target;
        s.msg = msg;
        return Add(std::move(s));
    }
    void Connect(SocketHandle h, const std::string& ipv4, std::uint16_t port) override {
        connects.push_back(ipv4 + ":" + std::to_string(port));
        const int err = connectResult(ipv4, port);
        m_kit.After(connectDelayMs, [this, h, err] {
            auto it = m_socks.find(h);
            if (it == m_socks.end()) return;  // closed meanwhile: nothing is reported
            it->second.connected = err == 0;
            Post(it->second, h, NET_CONNECT, err);
        });
    }
    SocketHandle OpenDatagram(kit::MessageTarget& target, unsigned msg,
                              std::uint16_t port) override {
        if (takenPorts.count(port) || BoundTo(port) != 0) return 0;
        Sock s;
        s.target = &target;
        s.msg = msg;
        s.port = port;
        return Add(std::move(s));
    }
    int Receive(SocketHandle h, std::uint8_t* buf, std::size_t cap) override {
        return ReceiveFrom(h, buf, cap, nullptr);
    }
    int ReceiveFrom(SocketHandle h, std::uint8_t* buf, std::size_t cap,
                    std::string* from) override {
        if (from) from->clear();
        auto it = m_socks.find(h);
        if (it == m_socks.end()) return -1;
        Sock& s = it->second;
        std::size_t n = 0;
        if (s.stream) {
            while (!s.inbox.empty() && n < cap) {
                auto& chunk = s.inbox.front();
                const std::size_t take = std::min(cap - n, chunk.size());
                std::copy_n(chunk.begin(), take, buf + n);
                n += take;
                chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
                if (chunk.empty()) s.inbox.pop_front();
            }
        } else if (!s.inbox.empty()) {
            auto& d = s.inbox.front();
            n = std::min(cap, d.size());
            std::copy_n(d.begin(), n, buf);
            s.inbox.pop_front();
            if (from) *from = s.froms.front();
            s.froms.pop_front();
        }
        s.armed = true;
        if (!s.inbox.empty()) PostRead(h);
        return static_cast<int>(n);
    }
    int Send(SocketHandle h, const std::uint8_t* p, std::size_t n) override {
        auto it = m_socks.find(h);
        if (it == m_socks.end() || !it->second.connected) return -1;
        std::vector<std::uint8_t> bytes(p, p + n);
        streamSends.push_back({m_kit.NowMs(), h, bytes});
        if (onStreamSend) onStreamSend(h, bytes);
        return static_cast<int>(n);
    }
    int SendTo(SocketHandle h, const std::string& ipv4, std::uint16_t port, const std::uint8_t* p,
               std::size_t n) override {
        auto it = m_socks.find(h);
        if (it == m_socks.end() || it->second.stream) return -1;
        Datagram d{m_kit.NowMs(), h, it->second.port, ipv4, port, {p, p + n}};
        datagrams.push_back(d);
        if (onDatagram) onDatagram(d);
        return static_cast<int>(n);
    }
    void Close(SocketHandle h) override {
        if (m_socks.erase(h)) ++closes;
    }

private:
    struct Sock {
        bool stream = false;
        kit::MessageTarget* target = nullptr;
        unsigned msg = 0;
        std::uint16_t port = 0;
        bool connected = false;
        bool armed = true;
        std::deque<std::vector<std::uint8_t>> inbox;
        std::deque<std::string> froms;  // a datagram's sender, one per datagram in the inbox
    };
    SocketHandle Add(Sock s) {
        const SocketHandle h = m_next++;
        m_socks.emplace(h, std::move(s));
        return h;
    }
    void Post(const Sock& s, SocketHandle h, int event, int error) {
        s.target->PostMessage(s.msg, h, NetEvent(event, error));
    }
    // Like the real layer: one read event until the socket is read again.
    void PostRead(SocketHandle h) {
        Sock& s = m_socks.at(h);
        if (!s.armed) return;
        s.armed = false;
        Post(s, h, NET_READ, 0);
    }

    kit::virt::VirtualKit& m_kit;
    std::map<SocketHandle, Sock> m_socks;
    SocketHandle m_next = 1;
};

}  // namespace hmc::test

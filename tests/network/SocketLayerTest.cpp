// The POSIX socket layer on loopback: connect results, reads that are reported once until read,
// peer close without a busy loop, nothing reported for a closed socket, and datagrams.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "links/CSocketLayer.h"

namespace hmc {
namespace {

using namespace std::chrono_literals;

struct Event {
    unsigned msg;
    SocketHandle socket;
    int code, error;
};

// Collects what the layer posts.
class Inbox : public kit::MessageTarget {
public:
    void PostMessage(unsigned msg, kit::WParam w, kit::LParam l) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back({msg, w, NetEventCode(l), NetErrorCode(l)});
        m_cond.notify_all();
    }
    kit::LResult SendMessage(unsigned, kit::WParam, kit::LParam,
                             const std::atomic<bool>*) override {
        return 0;
    }
    // The next event, or nullopt after the wait.
    std::optional<Event> Next(std::chrono::milliseconds wait = 2000ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cond.wait_for(lock, wait, [&] { return !m_events.empty(); })) return std::nullopt;
        Event e = m_events.front();
        m_events.pop_front();
        return e;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<Event> m_events;
};

// A loopback listener on an ephemeral port.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, 4) != 0) return;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
    }
    ~Listener() { ::close(fd); }
    int Accept() { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

// A free UDP port on loopback (free when this returns).
std::uint16_t FreeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    socklen_t len = sizeof sa;
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), len);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

constexpr unsigned MSG = 1038;

TEST(SocketLayer, StreamConnectReadAndPeerClose) {
    Inbox inbox;
    CSocketLayer net;
    Listener server;
    ASSERT_NE(server.port, 0);
    const SocketHandle s = net.OpenStream(inbox, MSG);
    ASSERT_NE(s, 0u);
    net.Connect(s, "127.0.0.1", server.port);
    auto e = inbox.Next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->msg, MSG);
    EXPECT_EQ(e->socket, s);
    EXPECT_EQ(e->code, NET_CONNECT);
    EXPECT_EQ(e->error, 0);
    const int peer = server.Accept();
    ASSERT_GE(peer, 0);

    const std::uint8_t frame[13] = {0xA5, 0x5B, 0x01, 0x0B};
    EXPECT_EQ(net.Send(s, frame, sizeof frame), 13);
    std::uint8_t got[64];
    EXPECT_EQ(::recv(peer, got, sizeof got, 0), 13);

    // Two writes before the read: one read event, and no other until the socket is read.
    std::uint8_t two[26] = {};
    ASSERT_EQ(::send(peer, two, 13, 0), 13);
    e = inbox.Next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, NET_READ);
    ASSERT_EQ(::send(peer, two + 13, 13, 0), 13);
    EXPECT_FALSE(inbox.Next(100ms));
    EXPECT_EQ(net.Receive(s, got, sizeof got), 26);

    // The peer closes: one close event and at most a read that finds the end, then quiet,
    // however often the socket is read.
    ::close(peer);
    int closes = 0, events = 0;
    while (auto ev = inbox.Next(150ms)) {
        ASSERT_LT(++events, 4) << "the layer keeps reporting a closed connection";
        closes += ev->code == NET_CLOSE;
        if (ev->code == NET_READ) {
            EXPECT_EQ(net.Receive(s, got, sizeof got), 0);
        }
    }
    EXPECT_EQ(closes, 1);
    net.Close(s);
    EXPECT_EQ(net.OpenCount(), 0u);
}

TEST(SocketLayer, FailedConnectsReportTheirError) {
    Inbox inbox;
    CSocketLayer net;
    std::uint16_t closedPort;
    {
        Listener gone;
        closedPort = gone.port;
    }
    struct Case {
        const char* address;
        std::uint16_t port;
    } cases[] = {{"127.0.0.1", closedPort}, {"", 8000}, {"256.1.1.1", 8000}, {"1.2.3", 8000}};
    for (const auto& c : cases) {
        const SocketHandle s = net.OpenStream(inbox, MSG);
        net.Connect(s, c.address, c.port);
        auto e = inbox.Next();
        ASSERT_TRUE(e) << c.address;
        EXPECT_EQ(e->socket, s);
        EXPECT_EQ(e->code, NET_CONNECT) << c.address;
        EXPECT_NE(e->error, 0) << c.address;
        EXPECT_EQ(net.Send(s, reinterpret_cast<const std::uint8_t*>("x"), 1), -1);
        net.Close(s);
    }
    EXPECT_FALSE(inbox.Next(100ms));
}

TEST(SocketLayer, NothingIsReportedForAClosedSocket) {
    Inbox inbox;
    CSocketLayer net;
    Listener server;
    const SocketHandle s = net.OpenStream(inbox, MSG);
    net.Connect(s, "127.0.0.1", server.port);
    ASSERT_TRUE(inbox.Next());
    const int peer = server.Accept();
    net.Close(s);
    const std::uint8_t b[3] = {1, 2, 3};
    ::send(peer, b, 3, MSG_NOSIGNAL);
    ::close(peer);
    EXPECT_FALSE(inbox.Next(150ms));
    std::uint8_t got[8];
    EXPECT_EQ(net.Receive(s, got, sizeof got), -1);
    EXPECT_EQ(net.Send(s, b, 3), -1);
    // A new socket gets a new handle, never the closed one's.
    const SocketHandle t = net.OpenStream(inbox, MSG);
    EXPECT_NE(t, s);
    net.Close(t);
}

TEST(SocketLayer, DatagramsArriveOneByOneAndATakenPortFails) {
    Inbox inbox;
    CSocketLayer net;
    const std::uint16_t port = FreeUdpPort();
    const SocketHandle d = net.OpenDatagram(inbox, 1037, port);
    ASSERT_NE(d, 0u);
    EXPECT_EQ(net.OpenDatagram(inbox, 1037, port), 0u);  // the port is held

    std::vector<std::uint8_t> big(1500, 0x80), small{0x61};
    ASSERT_EQ(net.SendTo(d, "127.0.0.1", port, big.data(), big.size()), 1500);
    ASSERT_EQ(net.SendTo(d, "127.0.0.1", port, small.data(), small.size()), 1);
    EXPECT_EQ(net.SendTo(d, "not an address", port, small.data(), 1), -1);
    std::uint8_t got[1024];
    auto e = inbox.Next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->msg, 1037u);
    EXPECT_EQ(e->code, NET_READ);
    EXPECT_EQ(net.Receive(d, got, sizeof got), 1024);  // at most what was asked for
    e = inbox.Next();
    ASSERT_TRUE(e);
    EXPECT_EQ(net.Receive(d, got, sizeof got), 1);
    EXPECT_EQ(got[0], 0x61);
    EXPECT_FALSE(inbox.Next(100ms));
    // Closed, the port can be bound again at once (two searches in a row, a configuration
    // right after a search), however often.
    SocketHandle current = d;
    for (int i = 0; i < 50; ++i) {
        net.Close(current);
        current = net.OpenDatagram(inbox, 1039, port);
        ASSERT_NE(current, 0u) << "round " << i;
    }
    net.Close(current);
}

// A connected stream to a loopback peer that reads only when told; the peer's receive buffer
// is small, so the kernel soon takes only part of a send.
struct StuckPeer {
    Inbox inbox;
    CSocketLayer net;
    Listener server;
    SocketHandle s = 0;
    int peer = -1;
    StuckPeer() {
        const int small = 4096;
        ::setsockopt(server.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        s = net.OpenStream(inbox, MSG);
        net.Connect(s, "127.0.0.1", server.port);
        auto e = inbox.Next();
        if (e && e->code == NET_CONNECT && e->error == 0) peer = server.Accept();
    }
    ~StuckPeer() {
        if (peer >= 0) ::close(peer);
    }
};

std::vector<std::uint8_t> Block(std::size_t k) {
    std::vector<std::uint8_t> b(257);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(k * 7 + i);
    return b;
}

TEST(SocketLayer, WhatTheKernelDoesNotTakeIsSentLaterInOrder) {
    StuckPeer link;
    ASSERT_GE(link.peer, 0);
    // Blocks until the kernel takes only part of one, then a few more behind it.
    std::vector<std::uint8_t> sent;
    std::size_t k = 0, after = 0;
    while (after < 3 && k < 100000) {
        const auto b = Block(k++);
        ASSERT_EQ(link.net.Send(link.s, b.data(), b.size()), 257) << "block " << k;
        sent.insert(sent.end(), b.begin(), b.end());
        if (link.net.PendingBytes(link.s) > 0) ++after;
    }
    ASSERT_EQ(after, 3u) << "the kernel took everything";
    // The peer reads: every byte arrives once, in order, and nothing is held back.
    std::vector<std::uint8_t> got;
    while (got.size() < sent.size()) {
        pollfd p{link.peer, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        std::uint8_t buf[65536];
        const ssize_t r = ::recv(link.peer, buf, sizeof buf, 0);
        if (r <= 0) break;
        got.insert(got.end(), buf, buf + r);
    }
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "the stream is out of step";
    EXPECT_EQ(link.net.PendingBytes(link.s), 0u);
    EXPECT_FALSE(link.inbox.Next(100ms)) << "the link stays up";
}

TEST(SocketLayer, APeerThatNeverReadsEndsTheLinkInsteadOfGrowingIt) {
    StuckPeer link;
    ASSERT_GE(link.peer, 0);
    const auto b = Block(1);
    int result = 0;
    std::size_t sends = 0;
    while (result >= 0 && sends < 100000) {
        result = link.net.Send(link.s, b.data(), b.size());
        ++sends;
    }
    EXPECT_EQ(result, -1);
    EXPECT_LE(link.net.PendingBytes(link.s), CSocketLayer::MAX_PENDING);
    const auto e = link.inbox.Next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, NET_CLOSE);
    EXPECT_EQ(link.net.Send(link.s, b.data(), b.size()), -1);
    EXPECT_FALSE(link.inbox.Next(100ms)) << "one close event";
}

}  // namespace
}  // namespace hmc

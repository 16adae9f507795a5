#pragma once
// The product's socket layer on POSIX sockets: non-blocking sockets watched by one poll thread
// that turns their readiness into window messages. All socket calls are made by the caller's
// thread; the poll thread only watches and posts.

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "links/INetwork.h"
#include "links/WakeEvent.h"

namespace hmc {

class CSocketLayer final : public INetwork {
public:
    CSocketLayer();
    // Closes every socket that is still open and ends the poll thread.
    ~CSocketLayer() override;
    CSocketLayer(const CSocketLayer&) = delete;
    CSocketLayer& operator=(const CSocketLayer&) = delete;

    SocketHandle OpenStream(kit::MessageTarget& target, unsigned msg) override;
    void Connect(SocketHandle s, const std::string& ipv4, std::uint16_t port) override;
    SocketHandle OpenDatagram(kit::MessageTarget& target, unsigned msg,
                              std::uint16_t port) override;
    int Receive(SocketHandle s, std::uint8_t* buf, std::size_t cap) override;
    int ReceiveFrom(SocketHandle s, std::uint8_t* buf, std::size_t cap, std::string* from) override;
    int Send(SocketHandle s, const std::uint8_t* p, std::size_t n) override;
    int SendTo(SocketHandle s, const std::string& ipv4, std::uint16_t port, const std::uint8_t* p,
               std::size_t n) override;
    void Close(SocketHandle s) override;

    // Number of sockets open now (for tests).
    std::size_t OpenCount() const;
    // Bytes a stream holds that the kernel has not taken yet (for tests).
    std::size_t PendingBytes(SocketHandle s) const;

    // What a stream may hold for a peer that does not read: far more than one request (a
    // 257-byte block), far less than a runaway.
    static constexpr std::size_t MAX_PENDING = 64 * 1024;

private:
    struct Sock {
        int fd = -1;
        bool stream = false;
        kit::MessageTarget* target = nullptr;
        unsigned msg = 0;
        bool readArmed = true;    // report the next readiness to read
        bool connecting = false;  // waiting for the connect to finish
        bool connected = false;
        bool closeReported = false;
        std::vector<std::uint8_t> pending;  // taken by Send, not yet by the kernel
    };

    SocketHandle Add(int fd, bool stream, kit::MessageTarget& target, unsigned msg);
    void Run();
    void Post(const Sock& s, SocketHandle h, int event, int error);
    // Writes what the kernel takes of s.pending; false when the stream failed.
    static bool FlushPending(Sock& s);
    // Ends a stream that cannot go on: no more reads or writes, its close event posted once.
    void EndStream(Sock& s, SocketHandle h);

    mutable std::mutex m_mutex;
    std::condition_variable m_closed;
    std::map<SocketHandle, Sock> m_socks;
    // Descriptors that Close handed to the poll thread: it may be polling them, and a descriptor
    // that is being polled keeps its port bound, so the thread closes them between two polls.
    std::vector<int> m_closing;
    SocketHandle m_next = 1;
    bool m_stop = false;
    WakeEvent m_wake;
    std::thread m_thread;
};

}  // namespace hmc

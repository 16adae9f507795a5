#pragma once
// The switch's TCP command service: a listener and a few clients, each its own link to the
// model. Non-blocking; the owner polls the descriptors.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hmc::sim {

class TcpServer {
public:
    struct Client {
        int fd = -1;
        int link = 0;
        std::string peer;
        std::vector<std::uint8_t> out;  // bytes the socket did not take yet
        std::int64_t lastActiveMs = 0;  // when it connected or last sent something
    };

    static constexpr std::size_t MAX_CLIENTS = 4;
    static constexpr std::size_t MAX_BACKLOG = 64 * 1024;
    // With every slot taken, a new connection takes the slot of the client that has been quiet
    // longest, once that one has sent nothing for this long; so clients that connect and say
    // nothing cannot lock everyone else out.
    static constexpr std::int64_t DEFAULT_IDLE_MS = 30000;

    TcpServer() = default;
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // port 0 picks a free port (see Port()).
    bool Listen(const std::string& address, int port, std::string* error);
    void Close();

    int ListenFd() const { return m_listen; }
    int Port() const { return m_port; }
    std::vector<Client>& Clients() { return m_clients; }

    // Accepts one pending connection at nowMs; returns the new client's link id, or -1 (nothing
    // pending, or refused because MAX_CLIENTS are connected and none has been idle for the idle
    // time). *dropped is the link of an idle client that gave up its slot, or -1.
    int Accept(int linkId, std::int64_t nowMs, int* dropped);
    void SetIdleMs(std::int64_t ms) { m_idleMs = ms; }
    void Drop(int link);
    Client* Find(int link);
    // Queues bytes and writes what the socket takes; false if the client is gone.
    bool Send(int link, const std::uint8_t* p, std::size_t n);
    // Writes queued bytes (POLLOUT); false if the client is gone.
    bool Flush(Client& c);

private:
    int m_listen = -1;
    int m_port = 0;
    std::int64_t m_idleMs = DEFAULT_IDLE_MS;
    std::vector<Client> m_clients;
};

}  // namespace hmc::sim

/*
 * Runs the gateway as a child process and talks to it over TCP for the integration runs. Start
 * forks and execs the gateway with standard error sent to gateway.log in a temporary directory
 * made by the constructor, then polls that log for the ready line. PortOf and WaitForLog reread
 * the whole log on every call, so they see whatever the gateway has written so far. Wait and Kill
 * reap the child by pid and set m_pid to -1, which turns Signal and Kill into no-ops afterwards;
 * the destructor kills the child and deletes the directory. RawClient keeps one loopback
 * connection and buffers received bytes until a whole frame starting with A5 5B is there.
 */
#include "GatewayProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace hmc::gw::test {

using Clock = std::chrono::steady_clock;

GatewayProcess::GatewayProcess() {
    // mkdtemp replaces the six X's with a unique suffix and creates the directory with owner-only
    // access.
    char tmpl[] = "/tmp/hmc-gw-XXXXXX";
    if (::mkdtemp(tmpl)) m_dir = tmpl;
    m_log = m_dir + "/gateway.log";
}

GatewayProcess::~GatewayProcess() {
    Kill();
    if (!m_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
}

bool GatewayProcess::Start(const std::string& exe, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, int timeoutMs, std::string* error) {
    std::vector<std::string> argStore{exe};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv and envp point into argStore and envStore. Both are built before fork, so the child
    // does nothing but redirect and exec.
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore(env);
    // Caller's env entries come first, then the inherited environment minus the systemd variables
    // JOURNAL_STREAM and NOTIFY_SOCKET, so the gateway does not act on the test runner's journal
    // or service manager.
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "JOURNAL_STREAM=", 15) != 0 &&
            std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0)
            envStore.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    // O_CLOEXEC keeps the log from leaking into other children; dup2 in the child gives stderr a
    // copy without that flag, so it survives execve.
    const int log = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) {
        *error = "cannot create the log";
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(log);
        *error = "fork failed";
        return false;
    }
    // The child sends stderr to the log and stdin and stdout to /dev/null. If execve fails it
    // exits with 127, which the parent's loop reports as "the gateway exited (127)".
    if (pid == 0) {
        ::dup2(log, STDERR_FILENO);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
        }
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(log);
    m_pid = pid;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        // The ready line is checked before waitpid, so a gateway that printed it and exited at
        // once still counts as started. A killed child yields 128 plus the signal, e.g. 137 for
        // SIGKILL.
        if (Log().find("ready: ") != std::string::npos) return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            m_pid = -1;
            *error = "the gateway exited (" + std::to_string(m_exit) + "): " + Log();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *error = "no ready line: " + Log();
    return false;
}

// Reads the whole file on each call; a missing file gives an empty string.
std::string GatewayProcess::Log() const {
    std::ifstream in(m_log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int GatewayProcess::PortOf(const std::string& name) const {
    const std::regex re("\\[" + name + "\\] serving .* on [^ ]*:([0-9]+)");
    std::smatch m;
    const std::string log = Log();
    if (!std::regex_search(log, m, re)) return 0;
    return std::stoi(m[1]);
}

bool GatewayProcess::WaitForLog(const std::string& text, int timeoutMs, std::size_t from) const {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The do-while checks at least once even for a zero timeout. from skips earlier text, e.g. a
    // Log().size() taken before the action being awaited.
    do {
        const std::string log = Log();
        if (log.size() > from && log.find(text, from) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < end);
    return false;
}

void GatewayProcess::Signal(int sig) const {
    // After a reap m_pid is -1, so no signal goes to a pid the system may have reused.
    if (m_pid > 0) ::kill(m_pid, sig);
}

int GatewayProcess::Wait(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_pid > 0 && Clock::now() < end) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            m_pid = -1;
            return m_exit;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child still running at the deadline gives -1. An already reaped child gives its stored
    // code, and a never started one gives the initial -1.
    return m_pid > 0 ? -1 : m_exit;
}

void GatewayProcess::Kill() {
    // Sends SIGKILL, then waits with a blocking waitpid, so the child is reaped and leaves no
    // zombie.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

// --- RawClient ---------------------------------------------------------------------------------

RawClient::RawClient(int port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On any failure m_fd is -1 and Ok() is false. Send then fails on the bad descriptor, and Next
    // waits out its timeout.
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    // TCP_NODELAY sends each small frame at once instead of holding it for Nagle coalescing, which
    // would distort round-trip times.
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawClient::~RawClient() {
    if (m_fd >= 0) ::close(m_fd);
}

bool RawClient::Send(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error return instead
        // of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool RawClient::Send(SCmdFrame f) {
    // f is a copy, so the caller's frame keeps its checksum bytes unchanged.
    f.CompleteChecksum();
    return Send(std::vector<std::uint8_t>(f.bytes.begin(), f.bytes.end()));
}

bool RawClient::Next(SCmdFrame& f, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Frames are what the gateway writes: whole, from A5 5B.
        while (m_buf.size() >= 2 && !(m_buf[0] == 0xA5 && m_buf[1] == 0x5B))
            m_buf.erase(m_buf.begin());
        // The resync drops one byte at a time until A5 5B leads, and stops with a single byte
        // left, which could be the first header byte. A whole frame is then handed out, and any
        // surplus stays buffered for the next call.
        if (m_buf.size() >= FRAME_SIZE) {
            std::copy(m_buf.begin(), m_buf.begin() + FRAME_SIZE, f.bytes.begin());
            m_buf.erase(m_buf.begin(), m_buf.begin() + FRAME_SIZE);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        // A poll time-out or interruption loops back to the deadline check.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        std::uint8_t buf[512];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        // recv returns 0 when the peer closed and a negative value on error; either ends with
        // false, and partial bytes stay in the buffer.
        if (n <= 0) return false;
        m_buf.insert(m_buf.end(), buf, buf + n);
    }
}

bool RawClient::Exchange(const SCmdFrame& f, SCmdFrame& reply, int timeoutMs) {
    // Takes whatever frame comes next, not necessarily the answer to f; RoundTrips checks it with
    // ReplyAnswers.
    return Send(f) && Next(reply, timeoutMs);
}

bool RawClient::ClosedByPeer(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        pollfd p{m_fd, POLLIN, 0};
        // Polls in 50 ms slices. Received data is discarded, and only end-of-stream or an error
        // counts as closed.
        if (::poll(&p, 1, 50) <= 0) continue;
        std::uint8_t buf[512];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
    }
    return false;
}

}  // namespace hmc::gw::test

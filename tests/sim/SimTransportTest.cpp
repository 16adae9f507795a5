// hdmi-matrix-sim over its real transports: a pseudo-terminal behind a COM alias, TCP and UDP on
// loopback. Every wait is a bounded poll.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "SimTestUtil.h"

namespace hmc::sim::test {
namespace {

using Clock = std::chrono::steady_clock;
// Every wait in this file is bounded by this, so a stuck simulator fails the test after five
// seconds instead of hanging it.
constexpr int WAIT_MS = 5000;

// Reads exactly n bytes (or fewer if the time runs out or the line drops).
Bytes ReadSome(int fd, std::size_t n, int timeoutMs = WAIT_MS) {
    Bytes out;
    // The deadline is fixed once. The time left is recomputed on each pass, so the total wait
    // never exceeds timeoutMs however many reads it takes.
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // poll gives 0 on timeout and a negative value on error, and both end the read with what
        // has arrived so far.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        std::uint8_t buf[512];
        // Reading no more than is still needed leaves the bytes of any following reply in the
        // descriptor.
        ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
        // A read of 0 is end of file, which is what a dropped line or a closed peer gives.
        if (r <= 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

// Waits until cond() holds, polling every 10 ms, at most WAIT_MS.
template <typename F>
bool WaitFor(F cond) {
    auto end = Clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (Clock::now() < end) {
        if (cond()) return true;
        ::poll(nullptr, 0, 10);
    }
    // One last check after the deadline lets a condition that came true during the final sleep
    // still count.
    return cond();
}

std::string LinkTarget(const std::string& path) {
    std::error_code ec;
    auto t = std::filesystem::read_symlink(path, ec);
    // An empty string stands for "not a symlink or not there". The tests compare targets before
    // and after to see an alias point somewhere new.
    return ec ? std::string() : t.string();
}

// One simulator process with its own alias folder.
class SimProcess {
public:
    SimProcess() {
        // mkdtemp fills in the XXXXXX, giving each process its own folder, so aliases of parallel
        // simulators cannot collide.
        char tmpl[] = "/tmp/hmc-sim-test-XXXXXX";
        dir = ::mkdtemp(tmpl);
        portDir = dir + "/ports";
    }
    ~SimProcess() {
        // SIGKILL ends the simulator unconditionally, and waitpid reaps it so no zombie is left.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
        if (in >= 0) ::close(in);
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(dir, ec);
    }

    // Starts the simulator and waits for its ready line; false if it exits first.
    bool Start(std::vector<std::string> args) {
        // fds carries the simulator's standard output to the test, and ins carries the test's
        // writes to its standard input.
        int fds[2], ins[2];
        // O_CLOEXEC keeps the pipe ends out of the executed program. The copies made by dup2 onto
        // 0 and 1 do not inherit the flag, so they survive execv.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        if (::pipe2(ins, O_CLOEXEC) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::dup2(ins[0], STDIN_FILENO);
            // Standard error goes to /dev/null, so the simulator's diagnostics stay out of the
            // test's output.
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, STDERR_FILENO);
            ::setenv("HMC_PORT_DIR", portDir.c_str(), 1);
            // execv only returns on failure. _exit(127) then ends the child without running the
            // parent's exit handlers or test framework.
            std::vector<char*> argv{const_cast<char*>(HMC_SIM_EXE)};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(HMC_SIM_EXE, argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        ::close(ins[0]);
        // With the child's ends closed in the parent, a read on out sees end of file once the
        // simulator exits.
        out = fds[0];
        in = ins[1];
        std::string line;
        auto end = Clock::now() + std::chrono::milliseconds(WAIT_MS);
        // Reading one byte at a time stops right after the first newline, so output after the
        // ready line stays unread for Command.
        while (line.find('\n') == std::string::npos && Clock::now() < end) {
            // The 100 ms slices let the loop notice a simulator that exits before it prints
            // anything.
            Bytes b = ReadSome(out, 1, 100);
            if (b.empty()) {
                if (Exited()) return false;
                continue;
            }
            line += static_cast<char>(b[0]);
        }
        // The line is kept even when it is not a ready line, so failing tests can print it.
        ready = line;
        return line.starts_with("READY");
    }

    // Value of one field of the ready line ("tcp", "pty", ...).
    std::string Field(const std::string& name) const {
        // For example, a ready line containing "tcp=40123 pty=/x/COM200" gives "40123" for "tcp":
        // the value runs up to the next space or newline, or to the end of the line.
        auto at = ready.find(name + "=");
        if (at == std::string::npos) return {};
        at += name.size() + 1;
        return ready.substr(at, ready.find_first_of(" \n", at) - at);
    }
    // atoi gives 0 when the field is missing or not a number.
    int Port(const std::string& name) const { return std::atoi(Field(name).c_str()); }

    bool Exited() {
        if (pid <= 0) return true;
        int status = 0;
        // WNOHANG makes this a check, not a wait: 0 means still running.
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        // As in a shell, a death by signal is reported as 128 plus the signal number.
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Clearing pid keeps later calls, and the destructor, from waiting on or signalling a
        // reaped process.
        pid = -1;
        return true;
    }
    // Sends SIGTERM and waits for the exit; returns the exit code, -1 if it did not end.
    int Stop() {
        // SIGTERM asks for an orderly exit, so the simulator can remove its alias, unlike the
        // destructor's SIGKILL.
        if (pid > 0) ::kill(pid, SIGTERM);
        return WaitFor([this] { return Exited(); }) ? exitCode : -1;
    }

    std::string dir, portDir, ready;
    pid_t pid = -1;
    int out = -1;
    int in = -1;  // the simulator's standard input

    // Writes text to the simulator's standard input and reads lines of its standard output
    // until one starts with `until`; returns them all.
    std::string Command(const std::string& text, const std::string& until) {
        // A short write returns an empty string, which fails the caller's comparison.
        if (::write(in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
        std::string got;
        auto end = Clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (Clock::now() < end) {
            Bytes b = ReadSome(out, 1, 100);
            if (b.empty()) continue;
            got += static_cast<char>(b[0]);
            // Searching from size − 2 skips the newline just added and finds the start of the last
            // line. For "OK\nSTATE x\n" that newline is at index 2, so the line starts at 3.
            auto lineStart = got.rfind('\n', got.size() - 2);
            lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
            // Every line read before the matching one is returned along with it.
            if (b[0] == '\n' && got.compare(lineStart, until.size(), until) == 0) break;
        }
        return got;
    }
    int exitCode = -1;
};

int OpenPort(const std::string& path) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. O_NONBLOCK
    // keeps open and read from blocking.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Writes the whole request, then collects up to replyLength bytes within WAIT_MS. A failed write
// returns an empty answer.
Bytes Exchange(int fd, const Bytes& request, std::size_t replyLength) {
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        return {};
    return ReadSome(fd, replyLength);
}

TEST(SimTransport, PseudoTerminalAnswersSurvivesReopenAndSigtermRemovesTheAlias) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--tcp-port", "0", "--connected-inputs", "1"})) << sim.ready;
    // Without --com the alias is COM200 in the alias folder.
    const std::string alias = sim.portDir + "/COM200";
    EXPECT_EQ(sim.Field("pty"), alias);
    struct stat st {};
    ASSERT_EQ(::stat(sim.portDir.c_str(), &st), 0);
    // Only the owner may use the alias folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    for (int round = 0; round < 2; ++round) {  // the controller closes and opens again
        int fd = OpenPort(alias);
        ASSERT_GE(fd, 0) << alias;
        EXPECT_EQ(Hex(Exchange(fd, Frame(0x01, 0x04, {1}), 13)), Hex(Frame(0x01, 0x04, {1, 0, 0})))
            << "round " << round;
        ::close(fd);
    }
    // A SIGTERM stop must end with exit code 0.
    EXPECT_EQ(sim.Stop(), 0);
    struct stat lst {};
    // lstat, not stat, so even a dangling alias counts as left behind.
    EXPECT_NE(::lstat(alias.c_str(), &lst), 0) << "alias left behind";
}

TEST(SimTransport, PacedPseudoTerminalSendsTheSameBytes) {
    SimProcess sim;
    // With --com 201 the alias name changes, so the test opens whatever the ready line reports.
    ASSERT_TRUE(sim.Start({"--tcp-port", "0", "--pace", "--com", "201"})) << sim.ready;
    int fd = OpenPort(sim.Field("pty"));
    ASSERT_GE(fd, 0);
    Bytes both = Cat({Frame(0x02, 0x01, {1}), Frame(0x38, 0x01)});
    // Pacing changes when the bytes come, not which: both 13-byte answers arrive as they would
    // unpaced.
    EXPECT_EQ(Hex(Exchange(fd, both, 26)),
              Hex(Cat({Frame(0x02, 0x01, {1, 0, 1}), Frame(0x38, 0x01)})));
    ::close(fd);
}

TEST(SimTransport, HangUpDropsTheLineAndTheAliasLeadsToAFreshPort) {
    SimProcess sim;
    // times=1 limits the hang-up fault to the first matching query.
    ASSERT_TRUE(sim.Start({"--tcp-port", "0", "--fault", "01 04=hangup,times=1"})) << sim.ready;
    const std::string alias = sim.Field("pty");
    // The old target is saved to notice when the alias is pointed at a new pseudo-terminal.
    const std::string before = LinkTarget(alias);
    int fd = OpenPort(alias);
    ASSERT_GE(fd, 0);
    const Bytes q = Frame(0x01, 0x04, {1});
    ASSERT_EQ(::write(fd, q.data(), q.size()), 13);
    // The hang-up shows on this end as POLLHUP or POLLERR. The zero timeout leaves the waiting to
    // WaitFor.
    EXPECT_TRUE(WaitFor([fd] {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
    })) << "no hang-up seen";
    ::close(fd);
    // After the hang-up the alias must be repointed before a reopen can reach the simulator.
    EXPECT_TRUE(WaitFor([&] { return LinkTarget(alias) != before; }));
    fd = OpenPort(alias);
    ASSERT_GE(fd, 0);
    // The fault was used up, so the same query is now answered.
    EXPECT_EQ(Hex(Exchange(fd, q, 13)), Hex(Frame(0x01, 0x04, {1, 0, 0xFF})));
    ::close(fd);
}

TEST(SimTransport, AliasOfAnotherLiveDeviceIsLeftAloneADanglingOneIsReplaced) {
    SimProcess taken;
    // The folder is made before Start, since the constructor only names it.
    std::filesystem::create_directories(taken.portDir);
    const std::string alias = taken.portDir + "/COM200";
    ASSERT_EQ(::symlink("/dev/null", alias.c_str()), 0);
    // An alias leading to a device that exists is not taken over: the simulator exits with code 1
    // before its ready line.
    EXPECT_FALSE(taken.Start({"--tcp-port", "0"}));
    EXPECT_TRUE(WaitFor([&] { return taken.Exited(); }));
    EXPECT_EQ(taken.exitCode, 1);
    EXPECT_EQ(LinkTarget(alias), "/dev/null");

    SimProcess dangling;
    std::filesystem::create_directories(dangling.portDir);
    const std::string alias2 = dangling.portDir + "/COM200";
    // An alias whose target does not exist is replaced, and the simulator starts.
    ASSERT_EQ(::symlink("/dev/pts/this-does-not-exist", alias2.c_str()), 0);
    ASSERT_TRUE(dangling.Start({"--tcp-port", "0"}));
    EXPECT_NE(LinkTarget(alias2), "/dev/pts/this-does-not-exist");
}

int ConnectTcp(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Returns -1 when nothing accepts on the port.
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

TEST(SimTransport, TcpAnswersEachFrameOfABatch) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--no-pty", "--tcp-port", "auto", "--connected-outputs", "A"}))
        << sim.ready;
    int s = ConnectTcp(sim.Port("tcp"));
    ASSERT_GE(s, 0);
    // Two frames in one write must each get their own answer, in order.
    Bytes both = Cat({Frame(0x01, 0x0B), Frame(0x01, 0x05, {1})});
    EXPECT_EQ(Hex(Exchange(s, both, 26)),
              Hex(Cat({Frame(0x01, 0x0B), Frame(0x01, 0x05, {1, 0, 0})})));
    ::close(s);
    // A second client after the first left.
    s = ConnectTcp(sim.Port("tcp"));
    ASSERT_GE(s, 0);
    EXPECT_EQ(Hex(Exchange(s, Frame(0x01, 0x0B), 13)), Hex(Frame(0x01, 0x0B)));
    ::close(s);
}

// Sends one datagram to loopback and waits up to WAIT_MS for a single reply. It returns an empty
// result when none comes.
Bytes UdpAsk(int port, const Bytes& request) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(s, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    Bytes reply;
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, WAIT_MS) > 0) {
        std::uint8_t buf[1024];
        ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n > 0) reply.assign(buf, buf + n);
    }
    ::close(s);
    return reply;
}

TEST(SimTransport, UdpSearchAndConfigurationOnLoopback) {
    SimProcess sim;
    // UDP answers only because --udp-bind is given. --ip sets the address that follows the MAC in
    // the search reply.
    ASSERT_TRUE(sim.Start({"--no-pty", "--tcp-port", "0", "--udp-bind", "127.0.0.1",
                           "--search-port", "auto", "--config-port", "auto", "--mac",
                           "02:AA:BB:CC:DD:01", "--ip", "127.0.0.1"}))
        << sim.ready;
    Bytes found = UdpAsk(sim.Port("search"), {0x61});
    ASSERT_EQ(found.size(), 50u);
    EXPECT_EQ(Hex(Bytes(found.begin(), found.begin() + 10)), "02 AA BB CC DD 01 7F 00 00 01");

    // Same layout and checksum as the configuration request in the identity tests: MAC, 0x01
    // marker, new MAC, operation 0x16, 0xFF, then the low byte of the sum of the first 75 bytes.
    Bytes req(76, 0);
    const Bytes mac{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
    const Bytes newMac{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x02};
    std::copy(mac.begin(), mac.end(), req.begin());
    req[18] = 0x01;
    std::copy(newMac.begin(), newMac.end(), req.begin() + 19);
    req[25] = 0x16;
    req[74] = 0xFF;
    unsigned sum = 0;
    for (int i = 0; i < 75; ++i) sum += req[i];
    req[75] = static_cast<std::uint8_t>(sum);
    Bytes done = UdpAsk(sim.Port("config"), req);
    ASSERT_EQ(done.size(), 76u);
    // Status 0 means the new MAC was accepted.
    EXPECT_EQ(done[74], 0x00);

    found = UdpAsk(sim.Port("search"), {0x61});
    ASSERT_EQ(found.size(), 50u);
    // The search service now reports the MAC set through the configuration port.
    EXPECT_EQ(Hex(Bytes(found.begin(), found.begin() + 6)), Hex(newMac));
}

}  // namespace
}  // namespace hmc::sim::test

namespace hmc::sim::test {
namespace {

TEST(SimTransport, ControlChannelChangesTheSwitchWhileItRunsAndOutlivesItsInput) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--no-pty", "--tcp-port", "auto", "--control", "-q"})) << sim.ready;
    // Commands are answered in order: three OKs, a usage error for output C, and a state line
    // showing the source, route and fault count just set.
    EXPECT_EQ(
        sim.Command("source 2 on\nroute B 4\nfault 01 0B=silent\nroute C 1\nstate\n", "STATE"),
        "OK\nOK\nOK\nERROR usage: route A|B N\n"
        "STATE sources=0,1,0,0 displays=0,0 route=1,4 arc=off,off outputs=on,on beep=on "
        "edid=12,12,12,12 firmware=idle faults=1\n");
    int s = ConnectTcp(sim.Port("tcp"));
    ASSERT_GE(s, 0);
    // The silent fault covers only 01 0B, so this query is still answered.
    EXPECT_EQ(Hex(Exchange(s, Frame(0x01, 0x04, {2}), 13)), Hex(Frame(0x01, 0x04, {2, 0, 0})));
    EXPECT_EQ(Hex(Exchange(s, Frame(0x01, 0x0B), 13)), "");  // silent from now on
    // Clearing the faults restores answers to 01 0B on the same connection.
    EXPECT_EQ(sim.Command("faults clear\n", "OK"), "OK\n");
    EXPECT_EQ(Hex(Exchange(s, Frame(0x01, 0x0B), 13)), Hex(Frame(0x01, 0x0B)));
    // The end of its input closes the channel only.
    ::close(sim.in);
    // Marking it closed keeps the destructor from closing it again.
    sim.in = -1;
    EXPECT_EQ(Hex(Exchange(s, Frame(0x01, 0x04, {2}), 13)), Hex(Frame(0x01, 0x04, {2, 0, 0})));
    EXPECT_FALSE(sim.Exited());
    ::close(s);
    EXPECT_EQ(sim.Stop(), 0);
}

// CPU time (user and system) the process has used, in clock ticks.
long CpuTicks(pid_t pid) {
    // Returns -1 when the file gives no readable text, for example once the process is gone.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may contain spaces or ')', so parsing starts after
    // the last ')'. The +2 skips ") ".
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int k = 3; k <= 15 && fields >> f; ++k) {
        // Per the proc(5) layout, fields 14 and 15 are user and system time in clock ticks.
        if (k == 14) utime = std::atol(f.c_str());
        if (k == 15) stime = std::atol(f.c_str());
    }
    return utime + stime;
}

TEST(SimTransport, ALateAnswerOfADayWaitsWithoutSpinning) {
    SimProcess sim;
    // 86400000 ms is exactly one day, the longest delay accepted.
    ASSERT_TRUE(sim.Start(
        {"--no-pty", "--tcp-port", "auto", "--control", "-q", "--fault", "01 04=late:86400000"}))
        << sim.ready;
    // Beyond a day is refused, on the command line and on the control channel alike.
    EXPECT_EQ(sim.Command("fault all=late:9223372036854775807\n", "ERROR").rfind("ERROR", 0), 0u);
    SimProcess refused;
    // A single millisecond over a day is refused on the command line, so Start sees no ready line.
    EXPECT_FALSE(refused.Start({"--no-pty", "--tcp-port", "0", "--fault", "all=late:86400001"}));

    int s = ConnectTcp(sim.Port("tcp"));
    ASSERT_GE(s, 0);
    const long before = CpuTicks(sim.pid);
    ASSERT_GE(before, 0);
    // The answer is a day away: nothing comes, and the simulator sleeps meanwhile.
    EXPECT_EQ(Hex(Exchange(s, Frame(0x01, 0x04, {2}), 13)), "");
    EXPECT_EQ(Hex(ReadSome(s, 13, 1000)), "");
    const long used = CpuTicks(sim.pid) - before;
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    // At most a twentieth of a second of CPU over about six seconds of waiting. With 100 ticks per
    // second that is 5 ticks, which a polling loop would exceed.
    EXPECT_LE(used, perSecond / 20) << "CPU ticks used while waiting: " << used;
    // It still answers everything else at once.
    EXPECT_EQ(Hex(Exchange(s, Frame(0x01, 0x0B), 13)), Hex(Frame(0x01, 0x0B)));
    ::close(s);
    EXPECT_EQ(sim.Stop(), 0);
}

TEST(SimTransport, IdleClientsCannotLockOutANewOne) {
    ::signal(SIGPIPE, SIG_IGN);  // a refused client's socket may be closed under a write
    SimProcess sim;
    // With --tcp-idle-ms 1500, silent clients can lose their slot after 1.5 s.
    ASSERT_TRUE(sim.Start({"--no-pty", "--tcp-port", "auto", "--tcp-idle-ms", "1500"}))
        << sim.ready;
    std::vector<int> idle;
    for (int k = 0; k < 4; ++k) {
        idle.push_back(ConnectTcp(sim.Port("tcp")));
        ASSERT_GE(idle.back(), 0);
    }
    // One of the four keeps talking; the others say nothing.
    EXPECT_EQ(Hex(Exchange(idle[3], Frame(0x01, 0x0B), 13)), Hex(Frame(0x01, 0x0B)));
    // Until the idle time has passed the service is full: a fifth client is closed at once.
    int early = ConnectTcp(sim.Port("tcp"));
    ASSERT_GE(early, 0);
    // While all four slots are held, a fifth client gets no answer.
    EXPECT_EQ(Hex(Exchange(early, Frame(0x01, 0x0B), 13)), "");
    ::close(early);
    // Then a new client takes an idle one's slot and is answered.
    bool served = WaitFor([&] {
        EXPECT_EQ(Hex(Exchange(idle[3], Frame(0x01, 0x0B), 13)), Hex(Frame(0x01, 0x0B)));
        int late = ConnectTcp(sim.Port("tcp"));
        const bool ok = Hex(Exchange(late, Frame(0x01, 0x0B), 13)) == Hex(Frame(0x01, 0x0B));
        ::close(late);
        return ok;
    });
    EXPECT_TRUE(served);
    for (int fd : idle) ::close(fd);
    // Shutting down after the idle clients are closed still ends with code 0.
    EXPECT_EQ(sim.Stop(), 0);
}

}  // namespace
}  // namespace hmc::sim::test

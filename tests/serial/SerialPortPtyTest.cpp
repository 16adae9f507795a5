// The serial link on real pseudo-terminals: the test holds the master side (the "switch"), the
// link opens the slave through a COM<n> alias.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "TempTree.h"
#include "links/CPortEnumerator.h"
#include "links/CSerialPort.h"
#include "links/LinkMessages.h"

namespace hmc {
namespace {

using namespace std::chrono_literals;

// Generous bound for anything that should happen "soon"; never a measure of speed.
constexpr auto PATIENCE = 10s;

struct SMessage {
    unsigned msg;
    kit::WParam w;
    kit::LParam l;
};

// The main window as the monitor sees it. Records every message; in holding mode a sent
// message is not answered until released (or abandoned by the sender).
class RecordingTarget : public kit::MessageTarget {
public:
    void PostMessage(unsigned msg, kit::WParam w, kit::LParam l) override {
        clockid_t clock{};
        const bool haveClock = ::pthread_getcpuclockid(::pthread_self(), &clock) == 0;
        std::lock_guard lock(mutex_);
        if (haveClock) posterClock_ = clock;
        messages_.push_back({msg, w, l});
        changed_.notify_all();
    }

    kit::LResult SendMessage(unsigned msg, kit::WParam w, kit::LParam l,
                             const std::atomic<bool>* abandon) override {
        std::unique_lock lock(mutex_);
        if (holding_) {
            ++waitingSends_;
            changed_.notify_all();
            // The abandon flag is not a condition variable's business: look at it often.
            while (holding_ && !(abandon && abandon->load())) changed_.wait_for(lock, 1ms);
            --waitingSends_;
            if (holding_) {
                ++abandoned_;
                changed_.notify_all();
                return 0;
            }
        }
        messages_.push_back({msg, w, l});
        changed_.notify_all();
        return 1;
    }

    void Hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void Release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }

    // Waits until pred (called under the lock) holds; false after PATIENCE.
    template <typename Pred>
    bool WaitUntil(Pred pred) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, PATIENCE, [&] { return pred(); });
    }
    bool WaitForSendInProgress() {
        return WaitUntil([this] { return waitingSends_ > 0; });
    }
    bool WaitForBytes(std::size_t n) {
        return WaitUntil([&] { return CountLocked(WM_SERIAL_RXCHAR) >= n; });
    }

    std::vector<std::uint8_t> Bytes(int* comNumber = nullptr) {
        std::lock_guard lock(mutex_);
        std::vector<std::uint8_t> bytes;
        for (const SMessage& m : messages_) {
            if (m.msg != WM_SERIAL_RXCHAR) continue;
            bytes.push_back(static_cast<std::uint8_t>(m.w));
            if (comNumber) *comNumber = static_cast<int>(m.l);
        }
        return bytes;
    }
    std::vector<SMessage> All(unsigned msg) {
        std::lock_guard lock(mutex_);
        std::vector<SMessage> out;
        for (const SMessage& m : messages_)
            if (m.msg == msg) out.push_back(m);
        return out;
    }
    std::size_t CountLocked(unsigned msg) const {
        std::size_t n = 0;
        for (const SMessage& m : messages_) n += m.msg == msg;
        return n;
    }
    int Abandoned() {
        std::lock_guard lock(mutex_);
        return abandoned_;
    }
    // CPU clock of the thread that last posted a message.
    clockid_t PosterClock() {
        std::lock_guard lock(mutex_);
        return posterClock_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SMessage> messages_;
    bool holding_ = false;
    int waitingSends_ = 0;
    int abandoned_ = 0;
    clockid_t posterClock_{};
};

// A pseudo-terminal whose slave is COM<COM> in a private alias folder.
class PtyLink : public ::testing::Test {
protected:
    static constexpr int COM = 201;

    void SetUp() override {
        ASSERT_FALSE(tree_.Root().empty());
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        slavePath_ = ::ptsname(master_);
        tree_.Link("ports/COM" + std::to_string(COM), slavePath_);
        ::setenv("HMC_PORT_DIR", tree_.Path("ports").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("HMC_PORT_DIR");
        CloseMaster();
    }
    void CloseMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    bool OpenPort(CSerialPort& port, RecordingTarget& target, int com = COM) {
        return port.Open(&target, com, 19200, u'N', 8, 2, 3);
    }
    void WriteMaster(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads exactly n bytes from the master, or what came within PATIENCE.
    std::vector<std::uint8_t> ReadMaster(std::size_t n) {
        std::vector<std::uint8_t> got;
        const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            std::uint8_t buffer[512];
            const ssize_t r = ::read(master_, buffer, std::min(sizeof buffer, n - got.size()));
            if (r > 0) got.insert(got.end(), buffer, buffer + r);
        }
        return got;
    }
    // The monitor purges when it starts; a byte that goes out proves it is past that point.
    void WaitUntilMonitoring(CSerialPort& port) {
        const std::uint8_t probe = 0x7E;
        port.QueueWrite(&probe, 1);
        ASSERT_EQ(ReadMaster(1), std::vector<std::uint8_t>{probe});
    }

    test::TempTree tree_;
    int master_ = -1;
    std::string slavePath_;
};

// Runs fn on another thread and returns its result; a call that hangs (a deadlock between the
// joining thread and a delivery) fails the test and ends the run, since it cannot be undone.
template <typename Fn>
auto FinishesInTime(const char* what, Fn fn) {
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (result.wait_for(PATIENCE) != std::future_status::ready) {
        ADD_FAILURE() << what << " hangs";
        std::fflush(stdout);
        std::_Exit(1);
    }
    return result.get();
}

int OpenDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

TEST_F(PtyLink, OpenSetsTheSwitchLineAndCloseRestoresThePort) {
    termios before{};
    ASSERT_EQ(::tcgetattr(master_, &before), 0);  // a pty master reads its slave's settings
    ASSERT_NE(before.c_lflag & ICANON, 0u);

    RecordingTarget target;
    {
        CSerialPort port;
        ASSERT_TRUE(OpenPort(port, target));
        termios t{};
        ASSERT_EQ(::tcgetattr(master_, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
        EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B19200));
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_NE(t.c_cflag & CSTOPB, 0u);
        EXPECT_EQ(t.c_cflag & (PARENB | CRTSCTS), 0u);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        port.StartMonitorThread();
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(master_, &after), 0);
    EXPECT_NE(after.c_lflag & ICANON, 0u) << "termios of before the open put back";
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

TEST_F(PtyLink, OpenFailsWithoutLeavingADescriptor) {
    tree_.Link("ports/COM202", tree_.Path("gone"));
    RecordingTarget target;
    CSerialPort port;
    const int before = OpenDescriptors();
    for (int com : {0, -3, 202, 250, 300}) EXPECT_FALSE(OpenPort(port, target, com)) << com;
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(PtyLink, ABurstArrivesAsOneMessagePerByteInOrder) {
    RecordingTarget target;
    CSerialPort port;
    ASSERT_TRUE(OpenPort(port, target));
    port.StartMonitorThread();
    WaitUntilMonitoring(port);

    const std::vector<std::uint8_t> burst{0xA5, 0x5B, 0x01, 0x04, 0x00,
                                          0x0A, 0x0D, 0x11, 0x13, 0xFF};
    WriteMaster(burst);
    ASSERT_TRUE(target.WaitForBytes(burst.size()));
    int com = 0;
    EXPECT_EQ(target.Bytes(&com), burst);
    EXPECT_EQ(com, COM);
    EXPECT_TRUE(target.All(WM_SERIAL_CLOSED).empty());
}

TEST_F(PtyLink, ABlockLeavesWholeEvenWithLineSettingsTheDriverRefuses) {
    RecordingTarget target;
    CSerialPort port;
    // 12345 baud is no rate of the driver interface: the port opens all the same.
    ASSERT_TRUE(port.Open(&target, COM, 12345, u'N', 8, 2, 3));
    port.StartMonitorThread();
    WaitUntilMonitoring(port);

    std::vector<std::uint8_t> block(257);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
    port.Transmit(block.data(), block.size());
    EXPECT_EQ(ReadMaster(257), block);
}

TEST_F(PtyLink, TheTailOfALateReplyIsDeliveredBeforeAResendGoesOut) {
    RecordingTarget target;
    CSerialPort port;
    ASSERT_TRUE(OpenPort(port, target));
    port.StartMonitorThread();
    WaitUntilMonitoring(port);

    // The window thread is busy with the head of a late reply while its tail arrives and the
    // guard timer queues the resend: the tail must still reach the window, before the resend.
    const std::vector<std::uint8_t> reply{0xA5, 0x5B, 0x01, 0x04, 0x00, 0x00, 0x01,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0xFA};
    target.Hold();
    WriteMaster({reply.begin(), reply.begin() + 7});
    ASSERT_TRUE(target.WaitForSendInProgress());
    WriteMaster({reply.begin() + 7, reply.end()});
    const std::uint8_t resend[] = {0xA5, 0x5B, 0x01, 0x04, 0x01};
    port.QueueWrite(resend, sizeof resend);
    target.Release();

    EXPECT_EQ(ReadMaster(sizeof resend), std::vector<std::uint8_t>(resend, resend + sizeof resend));
    ASSERT_TRUE(target.WaitForBytes(reply.size()));
    EXPECT_EQ(target.Bytes(), reply);

    // Input after the write is delivered as usual.
    WriteMaster({'Z'});
    ASSERT_TRUE(target.WaitForBytes(reply.size() + 1));
    EXPECT_EQ(target.Bytes().back(), 'Z');
}

TEST_F(PtyLink, HangUpIsReportedOnceAndTheMonitorThenSleeps) {
    RecordingTarget target;
    CSerialPort port;
    ASSERT_TRUE(OpenPort(port, target));
    port.StartMonitorThread();
    WaitUntilMonitoring(port);

    CloseMaster();
    ASSERT_TRUE(target.WaitUntil([&] { return target.CountLocked(WM_SERIAL_CLOSED) > 0; }));
    const clockid_t monitorClock = target.PosterClock();

    timespec start{}, end{};
    ASSERT_EQ(::clock_gettime(monitorClock, &start), 0);
    std::this_thread::sleep_for(300ms);  // a measuring window, not a wait for an event
    ASSERT_EQ(::clock_gettime(monitorClock, &end), 0);
    const double cpuMs = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
    EXPECT_LT(cpuMs, 20.0) << "the monitor keeps working on a dead port";

    const std::vector<SMessage> closed = target.All(WM_SERIAL_CLOSED);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].w, 1u);
    EXPECT_EQ(closed[0].l, 0);

    // The monitor waits for the stop, closes and ends.
    port.RequestStop();
}

TEST_F(PtyLink, AHeldPortCannotBeOpenedAgainUntilReleased) {
    RecordingTarget target;
    auto first = std::make_unique<CSerialPort>();
    ASSERT_TRUE(OpenPort(*first, target));
    first->StartMonitorThread();

    CSerialPort second;
    EXPECT_FALSE(OpenPort(second, target)) << "two links of one process on one port";

    first.reset();
    EXPECT_TRUE(OpenPort(second, target));
}

TEST_F(PtyLink, OpenAgainWhileThePreviousMonitorIsStillEnding) {
    RecordingTarget target;
    CSerialPort port;
    ASSERT_TRUE(OpenPort(port, target));
    port.StartMonitorThread();
    WaitUntilMonitoring(port);

    // The monitor is stuck delivering a byte to a window that does not answer.
    target.Hold();
    WriteMaster({'A'});
    ASSERT_TRUE(target.WaitForSendInProgress());
    port.RequestStop();
    ASSERT_TRUE(FinishesInTime("Open joining the old monitor", [&] {
        return OpenPort(port, target);
    })) << "the old monitor still holds the port";
    EXPECT_EQ(target.Abandoned(), 1);

    target.Release();
    port.StartMonitorThread();
    WaitUntilMonitoring(port);
    WriteMaster({'B'});
    ASSERT_TRUE(target.WaitForBytes(1));
    EXPECT_EQ(target.Bytes(), std::vector<std::uint8_t>{'B'});
}

TEST_F(PtyLink, DestroyingWhileADeliveryWaitsDoesNotDeadlock) {
    RecordingTarget target;
    auto port = std::make_unique<CSerialPort>();
    ASSERT_TRUE(OpenPort(*port, target));
    port->StartMonitorThread();
    WaitUntilMonitoring(*port);

    target.Hold();
    WriteMaster({'A', 'B', 'C'});
    ASSERT_TRUE(target.WaitForSendInProgress());

    FinishesInTime("the destructor joining the monitor", [&] {
        port.reset();
        return true;
    });
    EXPECT_EQ(target.Abandoned(), 1);
    EXPECT_TRUE(target.Bytes().empty()) << "bytes after a stop are dropped, not delivered";
}

// The enumeration on the live /proc: a pseudo-terminal behind an alias stays listed while the
// program that made it keeps its slave open, and leaves the list while a link holds it.
TEST_F(PtyLink, EnumerationLeavesOutThePortWhileALinkHoldsIt) {
    const int simulatorSide = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(simulatorSide, 0);
    CPortEnumerator enumerator(tree_.Path("no-sysfs"), "/dev", "/proc", tree_.Path("ports"));
    auto listed = [&] {
        std::vector<SSerInfo> ports;
        std::string error;
        EXPECT_TRUE(enumerator.Enumerate(ports, error)) << error;
        for (const SSerInfo& p : ports)
            if (p.friendlyName == "Virtual Serial Port (COM201)") return true;
        return false;
    };

    EXPECT_TRUE(listed());
    RecordingTarget target;
    {
        CSerialPort port;
        ASSERT_TRUE(OpenPort(port, target));
        port.StartMonitorThread();
        EXPECT_FALSE(listed());
    }
    EXPECT_TRUE(listed());
    ::close(simulatorSide);
}

}  // namespace
}  // namespace hmc

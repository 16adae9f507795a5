/*
 * Runs one simulator child process for the end-to-end programs and reads what it reports. The
 * constructor makes a private temporary directory that holds the alias folder and the
 * standard-error log. Start forks and execs the executable with stdout on a pipe, waits for the
 * first output line and keeps it for Field to parse. Exited, Terminate and Kill reap by the stored
 * pid and record the exit code, and the destructor kills, closes the pipe and removes the
 * directory. FramesReadOn parses log text, and Exchange writes one frame to a port path and
 * collects the reply.
 */
#include "SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Start copies this process's environment from here into the child's envp.
extern char** environ;

namespace hmc::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from now until end, clamped so that 0 means the deadline has passed: 250 ms after
// end gives 0, not -250.
int MsLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

SimProcess::SimProcess() {
    // mkdtemp rewrites the six X's in place, so the template must be a writable array; on failure
    // dir_ stays empty, which Ok() and Start both check.
    char tmpl[] = "/tmp/hmc-e2e-XXXXXX";
    if (const char* made = ::mkdtemp(tmpl)) {
        dir_ = made;
        portDir_ = dir_ + "/ports";
        logPath_ = dir_ + "/sim.log";
    }
}

SimProcess::~SimProcess() {
    // The child is killed before remove_all so that nothing is still writing the log when the
    // directory goes.
    Kill();
    if (out_ >= 0) ::close(out_);
    if (!dir_.empty()) {
        // The error_code overload does not throw, so a failed removal is ignored instead of
        // escaping the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool SimProcess::Start(const std::string& exe, const std::vector<std::string>& args, int timeoutMs,
                       std::string* error) {
    auto fail = [error](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    if (dir_.empty()) return fail("no temporary directory");
    // A running child blocks a second Start; once it has been reaped, pid_ is -1 again and the
    // check passes.
    if (pid_ > 0) return fail("already started");

    // Everything the child needs is prepared here: between fork and exec it only redirects.
    std::vector<std::string> argStore{exe};
    argStore.insert(argStore.end(), args.begin(), args.end());
    argStore.push_back("--port-dir");
    argStore.push_back(portDir_);
    // argv points into argStore's strings, so argStore must live until execve; the order is exe,
    // the caller's args, then --port-dir and the folder.
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child gets HMC_PORT_DIR for this folder first, and any inherited HMC_PORT_DIR is dropped
    // so only one copy remains; 13 is the length of "HMC_PORT_DIR=".
    std::vector<std::string> envStore{"HMC_PORT_DIR=" + portDir_};
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "HMC_PORT_DIR=", 13) != 0) envStore.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    // O_CLOEXEC keeps the log and pipe descriptors out of the exec'd program except as the copies
    // dup2 places on 1 and 2, which do not carry the flag.
    const int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) return fail("cannot create " + logPath_ + ": " + std::strerror(errno));
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ::close(log);
        return fail(std::string("pipe: ") + std::strerror(errno));
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(log);
        ::close(fds[0]);
        ::close(fds[1]);
        return fail(std::string("fork: ") + std::strerror(errno));
    }
    // In the child, stdout goes to the pipe, stderr to the log and stdin comes from /dev/null; if
    // execve fails, exit code 127 makes Start report an early exit.
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, STDIN_FILENO);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent drops its write end, so a read of 0 later means the child closed its stdout.
    pid_ = pid;
    ::close(log);
    ::close(fds[1]);
    out_ = fds[0];

    // The ready line, at most timeoutMs.
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string text;
    while (text.find('\n') == std::string::npos) {
        const int left = MsLeft(end);
        if (left == 0) return fail("no ready line within " + std::to_string(timeoutMs) + " ms");
        pollfd p{out_, POLLIN, 0};
        const int r = ::poll(&p, 1, std::min(left, 100));
        // An interrupted poll counts as an empty round and the loop goes on.
        if (r < 0 && errno != EINTR) return fail(std::string("poll: ") + std::strerror(errno));
        if (r > 0) {
            char buf[256];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n > 0) {
                text.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            // Waiting up to 2 s, in 10 ms steps, for the child to be reaped lets the message carry
            // its exit code; if it has not ended by then, exitCode_ may still be -1.
            if (n == 0) {  // stdout closed: the simulator is ending
                const auto grace = Clock::now() + std::chrono::milliseconds(2000);
                while (!Exited() && MsLeft(grace) > 0) ::poll(nullptr, 0, 10);
                return fail("exited (code " + std::to_string(exitCode_) +
                            ") before ready: " + Log());
            }
        }
        if (Exited())
            return fail("exited (code " + std::to_string(exitCode_) + ") before ready: " + Log());
    }
    // Only the first line is kept; anything read past its newline is dropped.
    ready_ = text.substr(0, text.find('\n'));
    if (!ready_.starts_with("READY")) return fail("unexpected first line: " + ready_);
    return true;
}

// The key has a leading space, and a space is put before ready_, so only whole field names match,
// the first one included. For "READY pty=/p tcp=5000" and "tcp": the key " tcp=" is found at 13 in
// the padded text, 13 + 5 - 1 = 17 is the value's start in ready_, and the value runs to the next
// space or the end, giving "5000".
std::string SimProcess::Field(const std::string& name) const {
    const std::string key = " " + name + "=";
    auto at = (" " + ready_).find(key);
    if (at == std::string::npos) return {};
    at += key.size() - 1;  // position in ready_
    return ready_.substr(at, ready_.find(' ', at) - at);
}

// WNOHANG returns 0 while the child runs; a death by signal is recorded as 128 + signal, so
// SIGTERM (15) gives 143. Any other result, an error included, clears pid_.
bool SimProcess::Exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return false;
    if (r == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pid_ = -1;
    return true;
}

// On timeout, -1 is returned and pid_ is left set, so Kill or the destructor can still reap the
// child.
int SimProcess::Terminate(int timeoutMs) {
    if (pid_ <= 0) return exitCode_;
    ::kill(pid_, SIGTERM);
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!Exited()) {
        if (MsLeft(end) == 0) return -1;
        ::poll(nullptr, 0, 10);
    }
    return exitCode_;
}

void SimProcess::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // The blocking waitpid is retried only when interrupted; the status is not read and the code
    // is fixed at 128 + SIGKILL.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exitCode_ = 128 + SIGKILL;
    pid_ = -1;
}

std::string SimProcess::Log() const {
    // The whole file is reread on each call; a log that cannot be opened gives an empty string.
    std::ifstream in(logPath_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// "12:00:00.000 COM201 <- A5 5B 00  (note)" gives "A5 5B 00". The marker has spaces on both sides,
// so "COM2011" does not match "COM201".
std::vector<std::string> FramesReadOn(const std::string& log, const std::string& link) {
    // "hh:mm:ss.mmm COM201 <- A5 5B ...", possibly followed by "  (note)".
    const std::string marker = " " + link + " <- ";
    std::vector<std::string> frames;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(marker);
        if (at == std::string::npos) continue;
        std::string hex = line.substr(at + marker.size());
        if (auto note = hex.find("  ("); note != std::string::npos) hex.erase(note);
        frames.push_back(hex);
    }
    return frames;
}

std::vector<unsigned char> Exchange(const std::string& path, const std::vector<unsigned char>& q,
                                    int waitMs) {
    std::vector<std::uint8_t> answer;
    // O_NONBLOCK keeps the open from waiting on the port, and raw mode stops the terminal layer
    // from changing bytes; an open failure returns an empty answer.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return answer;
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    // A short write returns an empty answer without reading.
    if (::write(fd, q.data(), q.size()) == static_cast<ssize_t>(q.size())) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (answer.size() < 13 && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            std::uint8_t buf[13];
            // Each read asks only for what is still missing from 13 bytes, so the answer never
            // grows past 13; a read of 0 or an error ends the loop early.
            const ssize_t n = ::read(fd, buf, sizeof buf - answer.size());
            if (n <= 0) break;
            answer.insert(answer.end(), buf, buf + n);
        }
    }
    ::close(fd);
    // The answer can be shorter than 13 bytes when waitMs runs out first.
    return answer;
}

}  // namespace hmc::e2e

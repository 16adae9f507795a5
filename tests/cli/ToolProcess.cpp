/*
 * Runs an executable as a child process with a merged environment, captures its stdout and stderr
 * through two pipes, and stops waiting at a deadline. The argument and environment arrays are
 * built before the fork, so the child only redirects descriptors and calls execve. The parent
 * polls both pipes until each reaches end of file or the deadline passes. If a pipe or the fork
 * fails, or the deadline passes, status stays -1.
 */
#include "ToolProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace hmc::cli::test {

SToolRun RunTool(const std::string& exe, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, int timeoutMs) {
    SToolRun run;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    // Everything the child needs is made before the fork: the tests run tools from several
    // threads at once, and a child that allocates may wait forever on a lock another thread held.
    std::vector<std::string> argStore{exe};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    // As putenv would leave it: a later entry of env replaces an earlier one and the inherited one.
    const auto keyOf = [](const std::string& entry) {
        // The key keeps the '=', so "A=1" gives "A=". An entry with no '=' gives npos + 1 == 0, an
        // empty key.
        return entry.substr(0, entry.find('=') + 1);
    };
    std::vector<std::string> envStore;
    // Walking env backwards keeps only the last entry per key: {"A=1", "A=2"} keeps "A=2".
    for (auto own = env.rbegin(); own != env.rend(); ++own) {
        bool later = false;
        for (const auto& kept : envStore) later = later || keyOf(kept) == keyOf(*own);
        if (!later) envStore.push_back(*own);
    }
    // Only the first `owned` entries come from env; each inherited entry is checked against just
    // those.
    const std::size_t owned = envStore.size();
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (std::size_t k = 0; k < owned; ++k)
            replaced = replaced || keyOf(envStore[k]) == keyOf(entry);
        if (!replaced) envStore.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    // dup2 copies do not carry O_CLOEXEC, so fds 1 and 2 survive execve while the original pipe
    // ends close. A failed execve exits with 127, which the parent reports as the status.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        const int nul = ::open("/dev/null", O_RDONLY);
        if (nul >= 0) ::dup2(nul, 0);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return run;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    // The deadline counts from just before the fork, so it covers the child's start-up too.
    const auto end = start + std::chrono::milliseconds(timeoutMs);
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        // A poll error or a poll timeout goes back to the deadline check rather than reading.
        if (::poll(fds, 2, static_cast<int>(left)) <= 0) continue;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t r = ::read(fds[k].fd, buf, sizeof buf);
            // Zero (end of file) or an error both retire that stream.
            if (r > 0) {
                sinks[k]->append(buf, static_cast<std::size_t>(r));
            } else {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int ws = 0;
    // A stream still open means the deadline passed: the child is killed and reaped, and status
    // and seconds keep their defaults.
    if (open > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &ws, 0);
        return run;
    }
    ::waitpid(pid, &ws, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A child ended by a signal reports 128 plus the signal, e.g. 137 for SIGKILL.
    run.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return run;
}

}  // namespace hmc::cli::test

/*
 * The two namespaces and their veth pair are built and removed by running the `ip` command in a
 * child process without a shell, and threads are moved between namespaces with setns. The
 * constructor names both namespaces after the process id and opens the creating thread's own
 * namespace, so Leave can return to it. Make checks root, that handle and the tool. It then
 * records `m_made` as soon as the first namespace exists, so the destructor deletes both even when
 * a later step fails. Enter opens the handle that `ip netns add` places under /run/netns.
 */
#include "tests/network/NetnsRig.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace hmc::test {

namespace {

// Whether a program of this name is found on PATH, as execvp would find it.
bool OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    // An unset or empty PATH falls back to a default search list.
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The `<=` lets the segment after the last colon be checked too. When no colon is left, the
    // npos from find is clamped to the size. An empty segment, as in "/usr/bin:", is looked up in
    // the current directory.
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        // This checks execute permission only. A directory of that name with search permission
        // would also pass.
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// What a failed command said, or its exit status when it said nothing.
std::string Said(const std::string& out, int status) {
    std::string text = out;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (!text.empty()) return text;
    if (WIFEXITED(status)) return "no message, exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "no message, killed by signal " + std::to_string(WTERMSIG(status));
    return "no message";
}

// Runs a command without a shell; true when it exits with 0.
bool Run(const std::vector<std::string>& args, std::string* out = nullptr, int* status = nullptr) {
    // Everything the child needs is made before the fork: other threads may hold locks.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2];
    // O_CLOEXEC closes the original pipe ends at exec. The dup2 copies on descriptors 1 and 2 do
    // not carry the flag, so they stay open for the program.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    // In the child, both output streams go into the pipe. Status 127 reports an exec failure, as
    // shells do.
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char buf[256];
    ssize_t n;
    std::string text;
    // The read ends at EOF, which needs every write end closed. That is why the parent closes its
    // own write end before this loop, or the loop would never finish.
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (out) *out = text;
    if (status) *status = st;
    // The result is true only for a normal exit with status 0. Death by a signal counts as
    // failure.
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

bool ToolsRequired() {
    // Only the exact value "true" makes tools required. Values such as "1" or "TRUE" do not.
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

NetnsRig::NetnsRig() {
    // The process id keeps the namespaces of concurrent test runs apart.
    const std::string tag = std::to_string(::getpid());
    m_controller = "hmc-ctl-" + tag;
    m_switch = "hmc-sw-" + tag;
    // This opens thread-self rather than the process's namespace, because setns moves only the
    // calling thread.
    m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
}

NetnsRig::~NetnsRig() {
    if (m_made) {
        // The thread returns to its home namespace first, and then both namespaces are deleted.
        // Their results are not checked, so a switch namespace that was never made is simply
        // skipped.
        Leave();
        Run({"ip", "netns", "del", m_controller});
        Run({"ip", "netns", "del", m_switch});
    }
    if (m_home >= 0) ::close(m_home);
}

bool NetnsRig::Make(std::string& why) {
    if (::geteuid() != 0) {
        why = "making network namespaces needs root; run the tests as root (or with sudo)";
        return false;
    }
    if (m_home < 0) {
        why = "cannot open this thread's network namespace (/proc/thread-self/ns/net)";
        return false;
    }
    if (!OnPath("ip")) {
        m_toolMissing = true;
        why =
            "the ip command is not installed (Debian package iproute2; "
            "scripts/install-deps.sh installs it)";
        return false;
    }
    std::string out;
    int status = 0;
    if (!Run({"ip", "netns", "add", m_controller}, &out, &status)) {
        why = "this machine does not let the tests make a network namespace (ip netns add: " +
              Said(out, status) + ")";
        return false;
    }
    m_made = true;
    // The interface names use the pid modulo 100000, which is at most five digits. "hmcc" plus
    // five digits is nine characters, well under the kernel's 15-character limit.
    const std::string vc = "hmcc" + std::to_string(::getpid() % 100000);
    const std::string vs = "hmcs" + std::to_string(::getpid() % 100000);
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "netns", "add", m_switch},
        {"ip", "link", "add", vc, "netns", m_controller, "type", "veth", "peer", "name", vs,
         "netns", m_switch},
        {"ip", "-n", m_controller, "addr", "add", std::string(CONTROLLER_IP) + "/16", "dev", vc},
        {"ip", "-n", m_switch, "addr", "add", std::string(SWITCH_IP) + "/16", "dev", vs},
        {"ip", "-n", m_controller, "link", "set", "lo", "up"},
        {"ip", "-n", m_switch, "link", "set", "lo", "up"},
        {"ip", "-n", m_controller, "link", "set", vc, "up"},
        {"ip", "-n", m_switch, "link", "set", vs, "up"},
        // The limited broadcast needs a route; the veth is the only way out of either side.
        {"ip", "-n", m_controller, "route", "add", "default", "dev", vc},
        {"ip", "-n", m_switch, "route", "add", "default", "dev", vs},
    };
    // The steps run in order and stop at the first failure. The reason quotes the failing
    // command's first three words.
    for (const auto& step : steps) {
        if (!Run(step, &out, &status)) {
            why = "setting up the namespaces failed at \"" + step[0] + " " + step[1] + " " +
                  step[2] + " ...\": " + Said(out, status);
            return false;
        }
    }
    return true;
}

bool NetnsRig::Enter(const std::string& name) const {
    const std::string path = "/run/netns/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // CLONE_NEWNET makes setns refuse a descriptor that is not a network namespace.
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
}

// Leave returns false without calling setns when the home namespace could not be opened in the
// constructor.
bool NetnsRig::Leave() const { return m_home >= 0 && ::setns(m_home, CLONE_NEWNET) == 0; }

}  // namespace hmc::test

// Starts a program and reports how long it took to map its first top-level window on the X
// display, and how much memory it used: the peak (VmHWM) and current resident set a while after
// the window appeared. Then it stops the program.
//
//   hmc-startup-probe [--settle MS] [--timeout MS] -- PROGRAM [ARGS...]
//
// Prints one line: "map_ms=<ms> hwm_kb=<kB> rss_kb=<kB>". Exit status 1 when the window did not
// appear in time, 2 on bad usage.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long StatusKb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atol(line.c_str() + n + 1);
    return -1;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        ::usleep(20000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    int settleMs = 1500;
    int timeoutMs = 20000;
    int at = 1;
    for (; at < argc; ++at) {
        if (std::strcmp(argv[at], "--") == 0) {
            ++at;
            break;
        }
        if (std::strcmp(argv[at], "--settle") == 0 && at + 1 < argc) {
            settleMs = std::atoi(argv[++at]);
        } else if (std::strcmp(argv[at], "--timeout") == 0 && at + 1 < argc) {
            timeoutMs = std::atoi(argv[++at]);
        } else {
            break;
        }
    }
    if (at >= argc) {
        std::fprintf(stderr,
                     "usage: hmc-startup-probe [--settle MS] [--timeout MS] -- PROGRAM...\n");
        return 2;
    }

    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (!x || xcb_connection_has_error(x)) {
        std::fprintf(stderr, "hmc-startup-probe: cannot open the display\n");
        return 2;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t cookie =
        xcb_change_window_attributes_checked(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t* e = xcb_request_check(x, cookie)) {
        std::free(e);
        std::fprintf(stderr, "hmc-startup-probe: cannot watch the root window\n");
        return 2;
    }

    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        ::execvp(argv[at], argv + at);
        std::perror(argv[at]);
        ::_exit(127);
    }

    // The first top-level window of anyone mapped after the start is the program's: the probe
    // runs on a display of its own.
    double mapMs = -1;
    const int fd = xcb_get_file_descriptor(x);
    while (mapMs < 0) {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(x)) {
            const bool mapped = (ev->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                                !reinterpret_cast<xcb_map_notify_event_t*>(ev)->override_redirect;
            std::free(ev);
            if (mapped && mapMs < 0) mapMs = Ms(Clock::now() - start);
        }
        if (mapMs >= 0) break;
        const double left = timeoutMs - Ms(Clock::now() - start);
        if (left <= 0 || ::waitpid(pid, nullptr, WNOHANG) == pid) {
            std::fprintf(stderr, "hmc-startup-probe: no window from %s\n", argv[at]);
            Stop(pid);
            return 1;
        }
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left < 50 ? left : 50));
    }
    ::usleep(static_cast<useconds_t>(settleMs) * 1000);
    const long hwm = StatusKb(pid, "VmHWM");
    const long rss = StatusKb(pid, "VmRSS");
    Stop(pid);
    xcb_disconnect(x);
    std::printf("map_ms=%.1f hwm_kb=%ld rss_kb=%ld\n", mapMs, hwm, rss);
    return 0;
}

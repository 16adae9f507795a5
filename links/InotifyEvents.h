#pragma once
// Reading an inotify descriptor (opened non-blocking) to the end: every event waiting on it is
// handed to fn, in order.

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace hmc {

template <typename Fn>
void DrainInotify(int fd, Fn&& fn) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            fn(*e);
        }
    }
}

}  // namespace hmc

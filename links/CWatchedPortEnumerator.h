#pragma once
// The port list as the connection panel refreshes it every 600 ms, recomputed only when
// something that decides it may have changed:
//   - a tty device came or went: the udev monitor (where udev runs) and the device folder;
//   - a virtual port appeared or vanished: the port-alias folder;
//   - some program opened or closed a port, or its access rights changed: the device nodes of
//     every port that could be listed, the held ones included, and the targets of the aliases.
// Otherwise a refresh hands back the last result: reading two idle descriptors, no walk over
// sysfs or /proc. The first refresh after a change is followed by one more, since a program
// that has just opened a port takes its lock a moment later.
//
// Window thread only; nothing runs in the background.

#include <cstdint>
#include <string>
#include <vector>

#include "links/IPortEnumerator.h"

struct udev;
struct udev_monitor;

namespace hmc {

class CWatchedPortEnumerator : public IPortEnumerator {
public:
    // inner does the real enumeration. devRoot holds the device nodes; aliasDir empty means
    // PortAliasDir(), looked up once here.
    explicit CWatchedPortEnumerator(IPortEnumerator& inner, std::string devRoot = "/dev",
                                    std::string aliasDir = {});
    ~CWatchedPortEnumerator() override;
    CWatchedPortEnumerator(const CWatchedPortEnumerator&) = delete;
    CWatchedPortEnumerator& operator=(const CWatchedPortEnumerator&) = delete;

    bool Enumerate(std::vector<SSerInfo>& out, std::string& error) override;

    // How often the inner enumeration has run (for tests and measurements).
    std::uint64_t Recomputes() const { return m_recomputes; }
    // False when the change notifications could not be set up; every refresh then recomputes.
    bool Watching() const { return m_inotify >= 0; }

private:
    // Reads every pending notification; true when any arrived.
    bool DrainNotifications();
    void WatchFolders();
    // Watches the device nodes that could be listed, and the aliases' targets.
    void WatchNodes();

    IPortEnumerator& m_inner;
    std::string m_devRoot;
    std::string m_aliasDir;
    int m_inotify = -1;
    int m_devWatch = -1;
    int m_aliasWatch = -1;
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;

    bool m_valid = false;  // m_cached holds a result
    int m_recheck = 0;     // refreshes that recompute whatever the notifications say
    std::vector<SSerInfo> m_cached;
    std::uint64_t m_recomputes = 0;
};

}  // namespace hmc

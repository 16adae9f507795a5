#pragma once
// The port list as the connection panel refreshes it every 600 ms, recomputed only when
// something that decides it may have changed:
//   - a tty device came or went (the udev monitor, where udev runs, and the device folder), or a
//     virtual port appeared or vanished (the port-alias folder): the inner enumeration runs
//     again in full;
//   - some program opened or closed a port, or its access rights changed (the device nodes of
//     the ports that could be listed, held ones included, and the serial devices that aliases
//     lead to): only those ports are looked at again (IPortEnumerator::Recheck).
// Otherwise a refresh hands back the last result: reading two idle descriptors, no walk over
// sysfs or /proc. The first refresh after a change is followed by one more, since a program
// that has just opened a port takes its lock a moment later. An alias that leads to something
// other than a serial device (/dev/null, which other programs open all the time) is not
// watched: it is never listed either.
//
// The notifications are set up, and the first enumeration made, at the first refresh, or in
// the background from Prefetch(), so that a program's start does not wait for them.

#include <cstdint>
#include <future>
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
                                    std::string aliasDir = {}, std::string sysRoot = "/sys");
    ~CWatchedPortEnumerator() override;
    CWatchedPortEnumerator(const CWatchedPortEnumerator&) = delete;
    CWatchedPortEnumerator& operator=(const CWatchedPortEnumerator&) = delete;

    // Sets up the notifications and makes the first enumeration on a thread of its own; the
    // first Enumerate takes its result (waiting for it if need be). Nothing else may use this
    // object or inner until then.
    void Prefetch();

    bool Enumerate(std::vector<SSerInfo>& out, std::string& error) override;

    // How often the inner enumeration ran in full, and how often it re-checked nodes only.
    std::uint64_t Recomputes() const { return m_recomputes; }
    std::uint64_t Rechecks() const { return m_rechecks; }
    // False when the change notifications could not be set up (they are set up now, if they
    // were not yet); every refresh then recomputes.
    bool Watching();

private:
    void Start();
    // What the notifications say changed since the last refresh.
    struct SChanges {
        bool structure = false;  // devices or aliases came or went
        bool nodes = false;      // a port's node was opened, closed or had its rights changed
    };
    SChanges DrainNotifications();
    void WatchFolders();
    // Watches the device nodes that could be listed, and the aliases' serial devices.
    void WatchNodes();
    bool Recompute(bool full, std::vector<SSerInfo>& out, std::string& error);

    IPortEnumerator& m_inner;
    std::string m_devRoot;
    std::string m_aliasDir;
    std::string m_sysRoot;
    bool m_started = false;
    int m_inotify = -1;
    int m_devWatch = -1;
    int m_aliasWatch = -1;
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;

    struct SFirst {
        bool ok = false;
        std::vector<SSerInfo> ports;
        std::string error;
    };
    std::future<SFirst> m_prefetch;

    bool m_valid = false;  // m_cached holds a result
    int m_recheck = 0;     // refreshes that look again whatever the notifications say
    bool m_recheckFull = false;
    std::vector<SSerInfo> m_cached;
    std::uint64_t m_recomputes = 0;
    std::uint64_t m_rechecks = 0;
};

}  // namespace hmc

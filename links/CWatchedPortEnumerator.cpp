/*
 * Keeps the last port list from an inner enumerator and, at each Enumerate, either hands it back,
 * has the inner one re-check the nodes, or has it enumerate in full. The choice comes from inotify
 * events on the device folder, the alias folder and the watched port nodes, and from a udev tty
 * monitor when devRoot is "/dev". Start opens the descriptors once, WatchFolders and WatchNodes
 * add watches, DrainNotifications turns queued events into structure or node flags, and Recompute
 * refreshes the cache. The members have no lock, so Enumerate, Watching and the destructor first
 * wait for or take the Prefetch future.
 */
#include "links/CWatchedPortEnumerator.h"

#include <dirent.h>
#include <libudev.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "links/ComPortNames.h"
#include "links/InotifyEvents.h"
#include "links/PortAliasDir.h"
#include "links/SerialDeviceCheck.h"

namespace hmc {

namespace {

constexpr std::uint32_t FOLDER_EVENTS =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// Opening and closing by any program, access rights, the node going away.
constexpr std::uint32_t NODE_EVENTS = IN_OPEN | IN_CLOSE | IN_ATTRIB | IN_DELETE_SELF;

// Calls fn with the name of every entry of dir that pick accepts.
template <typename Pick, typename Fn>
void ForEachEntry(const std::string& dir, Pick pick, Fn fn) {
    // An empty dir means there is no alias folder; it and a folder that cannot be opened are both
    // skipped silently.
    if (dir.empty()) return;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d))
        if (pick(e->d_name)) fn(dir + "/" + e->d_name);
    ::closedir(d);
}

// A port node is a name inside a COM block: "ttyUSB1" (COM34) counts, "ttyUSB40" gives 0 and is
// ignored.
bool IsPortNode(const char* name) { return ComNumberForTtyName(name) != 0; }
bool IsAlias(const char* name) { return ComNumberForAliasName(name) != 0; }

}  // namespace

CWatchedPortEnumerator::CWatchedPortEnumerator(IPortEnumerator& inner, std::string devRoot,
                                               std::string aliasDir, std::string sysRoot)
    : m_inner(inner),
      m_devRoot(std::move(devRoot)),
      m_aliasDir(aliasDir.empty() ? PortAliasDir() : std::move(aliasDir)),
      m_sysRoot(std::move(sysRoot)) {}

CWatchedPortEnumerator::~CWatchedPortEnumerator() {
    // The prefetch thread uses m_inotify and m_inner, so it must finish before they are released.
    if (m_prefetch.valid()) m_prefetch.wait();
    if (m_monitor) ::udev_monitor_unref(m_monitor);
    if (m_udev) ::udev_unref(m_udev);
    if (m_inotify >= 0) ::close(m_inotify);
}

bool CWatchedPortEnumerator::Watching() {
    // Waiting first keeps this Start from running alongside the prefetch thread's Start; after it,
    // Start returns at once.
    if (m_prefetch.valid()) m_prefetch.wait();
    Start();
    return m_inotify >= 0;
}

void CWatchedPortEnumerator::Start() {
    // Set even when inotify_init1 fails, so setup is never retried; Watching then stays false and
    // every Enumerate does a full enumeration.
    if (m_started) return;
    m_started = true;
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0) return;
    // Devices coming and going, where udev runs; the device folder covers the rest.
    if (m_devRoot == "/dev" && (m_udev = ::udev_new()) != nullptr) {
        m_monitor = ::udev_monitor_new_from_netlink(m_udev, "udev");
        // A monitor that cannot be filtered to tty or enabled is dropped; the folder watches still
        // see devices come and go.
        if (m_monitor &&
            (::udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) < 0 ||
             ::udev_monitor_enable_receiving(m_monitor) < 0)) {
            ::udev_monitor_unref(m_monitor);
            m_monitor = nullptr;
        }
    }
    WatchFolders();
}

void CWatchedPortEnumerator::Prefetch() {
    // Runs only before the first Start and only once; later calls do nothing.
    if (m_started || m_prefetch.valid()) return;
    m_prefetch = std::async(std::launch::async, [this] {
        SFirst first;
        Start();
        first.ok = m_inner.Enumerate(first.ports, first.error);
        // Node watches are added only after a successful enumeration, as Recompute does.
        if (first.ok && m_inotify >= 0) WatchNodes();
        return first;
    });
}

void CWatchedPortEnumerator::WatchFolders() {
    // A watch reset to -1 after IN_IGNORED is added again here on each refresh; while the folder
    // is missing, inotify_add_watch keeps returning -1.
    if (m_devWatch < 0)
        m_devWatch = ::inotify_add_watch(m_inotify, m_devRoot.c_str(), FOLDER_EVENTS);
    if (m_aliasWatch < 0 && !m_aliasDir.empty())
        m_aliasWatch = ::inotify_add_watch(m_inotify, m_aliasDir.c_str(), FOLDER_EVENTS);
}

void CWatchedPortEnumerator::WatchNodes() {
    // A node already watched keeps its watch; a node that goes away takes its watch with it.
    auto watch = [this](const std::string& path) {
        (void)::inotify_add_watch(m_inotify, path.c_str(), NODE_EVENTS);
    };
    ForEachEntry(m_devRoot, IsPortNode, watch);
    // The link is followed: its target is watched, when it is a serial device at all.
    ForEachEntry(m_aliasDir, IsAlias, [&](const std::string& alias) {
        if (IsSerialNode(ClassifySerialPath(alias, m_sysRoot))) watch(alias);
    });
}

CWatchedPortEnumerator::SChanges CWatchedPortEnumerator::DrainNotifications() {
    SChanges changes;
    DrainInotify(m_inotify, [&](const inotify_event& e) {
        // Events were lost, so the only sound answer is a full enumeration.
        if (e.mask & IN_Q_OVERFLOW) {
            changes.structure = true;
            return;
        }
        const bool folder = e.wd == m_devWatch || e.wd == m_aliasWatch;
        // IN_IGNORED on a node's watch (the node was removed) counts as a node change.
        if (e.mask & IN_IGNORED) {
            // A watched folder went away: watch it again once it is back.
            if (e.wd == m_devWatch) m_devWatch = -1;
            if (e.wd == m_aliasWatch) m_aliasWatch = -1;
            (folder ? changes.structure : changes.nodes) = true;
            return;
        }
        // The device folder reports every device; only the ports' families count.
        if (e.wd == m_devWatch && e.len > 0 && !IsPortNode(e.name)) return;
        (folder ? changes.structure : changes.nodes) = true;
    });
    if (m_monitor) {
        // Each waiting tty device event is discarded and marks a structure change; the loop ends
        // when no more are waiting.
        while (udev_device* d = ::udev_monitor_receive_device(m_monitor)) {
            ::udev_device_unref(d);
            changes.structure = true;
        }
    }
    return changes;
}

bool CWatchedPortEnumerator::Recompute(bool full, std::vector<SSerInfo>& out, std::string& error) {
    ++(full ? m_recomputes : m_rechecks);
    const bool ok = full ? m_inner.Enumerate(out, error) : m_inner.Recheck(out, error);
    // A failed run clears m_valid, so the next Enumerate forces a full enumeration whatever the
    // notifications say.
    if (!ok) {
        m_valid = false;
        return false;
    }
    m_cached = out;
    m_valid = true;
    // New ports get their node watches here, so opening them is noticed next time.
    if (m_inotify >= 0) WatchNodes();
    return true;
}

bool CWatchedPortEnumerator::Enumerate(std::vector<SSerInfo>& out, std::string& error) {
    // The first Enumerate after Prefetch takes the background result and counts it as a full
    // recompute; m_recheck 1 with m_recheckFull false owes one node re-check. On failure the error
    // is kept and a normal refresh follows, which is full since m_valid is still false.
    if (m_prefetch.valid()) {
        SFirst first = m_prefetch.get();
        ++m_recomputes;
        if (first.ok) {
            m_cached = first.ports;
            m_valid = true;
            m_recheck = 1;
            m_recheckFull = false;
            out = std::move(first.ports);
            return true;
        }
        error = first.error;
    }
    Start();
    SChanges changes;
    if (m_inotify >= 0) {
        changes = DrainNotifications();
        const bool aliasWasMissing = m_aliasWatch < 0;
        WatchFolders();
        // A newly made alias folder may already hold aliases, so it is treated as a structure
        // change.
        if (aliasWasMissing && m_aliasWatch >= 0) changes.structure = true;  // it has appeared
    }
    if (!m_valid || m_inotify < 0) changes.structure = true;
    // Nothing changed and no follow-up is owed: the cached list is returned without calling the
    // inner enumerator.
    if (!changes.structure && !changes.nodes && m_recheck == 0) {
        out = m_cached;
        return true;
    }
    // Example: a node change gives full false, m_recheck 1, m_recheckFull false; the next idle
    // refresh re-checks again and drops m_recheck to 0; the third returns the cache. A structure
    // change sets m_recheckFull, so its follow-up is full as well.
    const bool full = changes.structure || (!changes.nodes && m_recheckFull);
    if (changes.structure || changes.nodes) {
        m_recheck = 1;
        m_recheckFull = changes.structure;
    } else {
        --m_recheck;
    }
    return Recompute(full, out, error);
}

}  // namespace hmc

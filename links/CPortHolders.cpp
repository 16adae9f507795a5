#include "links/CPortHolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "links/InotifyEvents.h"

namespace hmc {

namespace {

constexpr std::uint32_t NODE_EVENTS = IN_OPEN | IN_CLOSE;
constexpr std::uint64_t DEVICE_TAG = std::numeric_limits<std::uint64_t>::max();

}  // namespace

CPortHolders::CPortHolders(std::string procRoot) : m_procRoot(std::move(procRoot)) {
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

CPortHolders::~CPortHolders() {
    if (m_inotify >= 0) ::close(m_inotify);
}

CPortHolders::Key CPortHolders::KeyOf(const struct stat& st) {
    if (S_ISCHR(st.st_mode)) return {static_cast<std::uint64_t>(st.st_rdev), DEVICE_TAG};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void CPortHolders::Watch(SState& s) {
    if (m_inotify < 0 || s.wd >= 0) return;
    s.wd = ::inotify_add_watch(m_inotify, s.path.c_str(), NODE_EVENTS);
}

bool CPortHolders::DrainNotifications() {
    if (m_inotify < 0) return false;
    bool any = false;
    DrainInotify(m_inotify, [&](const inotify_event& e) {
        if (e.mask & IN_Q_OVERFLOW) {
            // Counts were lost: every node is looked at afresh.
            for (auto& [key, s] : m_nodes) s.known = false;
            any = true;
            return;
        }
        const auto w = m_byWatch.find(e.wd);
        if (w == m_byWatch.end()) return;
        const auto it = m_nodes.find(w->second);
        if (it == m_nodes.end()) return;
        SState& s = it->second;
        any = true;
        if (e.mask & IN_IGNORED) {
            // The node went away (or was replaced): watch and walk again if it is back.
            m_byWatch.erase(w);
            s.wd = -1;
            s.known = false;
            return;
        }
        if (e.mask & IN_OPEN) ++s.opens;
        if (e.mask & IN_CLOSE) {
            ++s.closes;
            s.closedSinceCheck = true;
        }
    });
    return any;
}

bool CPortHolders::StillHolds(const std::pair<int, int>& holder, const Key& key) const {
    const std::string path =
        m_procRoot + "/" + std::to_string(holder.first) + "/fd/" + std::to_string(holder.second);
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && KeyOf(st) == key;
}

bool CPortHolders::Settle(SState& s, const Key& key) {
    if (!s.known || s.wd < 0) return false;
    if (s.holders.empty()) {
        // Free at the last walk: every open file since has been counted in and out.
        if (s.closes > s.opens) s.opens = s.closes = 0;  // one we could not see has gone
        s.open = s.opens > s.closes;
        s.closedSinceCheck = false;
        return true;
    }
    if (!s.closedSinceCheck) return true;
    s.closedSinceCheck = false;
    if (std::any_of(s.holders.begin(), s.holders.end(),
                    [&](const auto& h) { return StillHolds(h, key); }))
        return true;
    // The holders found by the walk are gone. Opened by nobody since: free, and counted from
    // here on. Opened since: whether those still hold it, only a walk can tell.
    if (s.opens > 0) return false;
    s.holders.clear();
    s.open = false;
    s.opens = s.closes = 0;
    return true;
}

void CPortHolders::Walk(const std::vector<Key>& keys) {
    ++m_walks;
    // Each descriptor is told by the path its link shows, which costs less than following it
    // to the file: a node's own path matches at once; only other paths under /dev (another
    // name of the same device) are followed. Sockets, pipes and files are passed over.
    std::vector<std::pair<std::string, Key>> names;
    for (const Key& k : keys) {
        SState& s = m_nodes[k];
        s.holders.clear();
        s.opens = s.closes = 0;
        s.closedSinceCheck = false;
        char real[PATH_MAX];
        if (::realpath(s.path.c_str(), real)) names.emplace_back(real, k);
    }
    DIR* proc = ::opendir(m_procRoot.c_str());
    if (proc) {
        while (const dirent* entry = ::readdir(proc)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            const int pid = std::atoi(entry->d_name);
            const std::string fdPath = m_procRoot + "/" + entry->d_name + "/fd";
            const int fdDirFd = ::open(fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fdDirFd < 0) continue;  // gone, or another user's process
            DIR* fds = ::fdopendir(fdDirFd);
            if (!fds) {
                ::close(fdDirFd);
                continue;
            }
            while (const dirent* fd = ::readdir(fds)) {
                if (fd->d_name[0] == '.') continue;
                char link[PATH_MAX];
                const ssize_t n = ::readlinkat(fdDirFd, fd->d_name, link, sizeof link - 1);
                if (n <= 0 || link[0] != '/') continue;
                link[n] = '\0';
                const auto named = std::find_if(names.begin(), names.end(),
                                                [&](const auto& p) { return p.first == link; });
                Key key;
                if (named != names.end()) {
                    key = named->second;
                } else {
                    struct stat st {};
                    if (std::strncmp(link, "/dev/", 5) != 0 ||
                        ::fstatat(fdDirFd, fd->d_name, &st, 0) != 0)
                        continue;
                    key = KeyOf(st);
                    if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
                }
                m_nodes[key].holders.emplace_back(pid, std::atoi(fd->d_name));
            }
            ::closedir(fds);
        }
        ::closedir(proc);
    }
    for (const Key& k : keys) {
        SState& s = m_nodes[k];
        s.open = !s.holders.empty();
        s.known = true;
    }
}

// A line reads "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5 0 EOF" (device major:minor in hex,
// inode decimal); waiters carry an extra "->" after the number.
void CPortHolders::MarkLocked(const std::vector<SNode>& nodes, std::vector<bool>& held) const {
    std::ifstream in(m_procRoot + "/locks");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            unsigned maj = 0, min = 0;
            unsigned long long ino = 0;
            char tail = 0;
            if (std::sscanf(word.c_str(), "%x:%x:%llu%c", &maj, &min, &ino, &tail) != 3) continue;
            const dev_t dev = makedev(maj, min);
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                if (nodes[i].st.st_dev == dev &&
                    static_cast<unsigned long long>(nodes[i].st.st_ino) == ino)
                    held[i] = true;
            }
            break;
        }
    }
}

void CPortHolders::Judge(const std::vector<SNode>& nodes, std::vector<bool>& held) {
    DrainNotifications();
    for (auto& [key, s] : m_nodes) s.used = false;
    for (const SNode& n : nodes) {
        if (n.pty) continue;
        SState& s = m_nodes[KeyOf(n.st)];
        s.used = true;
        if (s.path.empty()) s.path = n.path;
    }
    // Forget what is no longer asked about, then watch the new nodes before they are walked, so
    // that no open between the walk and the watch goes unseen.
    for (auto it = m_nodes.begin(); it != m_nodes.end();) {
        if (it->second.used) {
            ++it;
            continue;
        }
        if (it->second.wd >= 0) {
            // Another node may share the watch (the same inode under two names).
            const int wd = it->second.wd;
            m_byWatch.erase(wd);
            const bool shared = std::any_of(m_nodes.begin(), m_nodes.end(), [&](const auto& o) {
                return o.first != it->first && o.second.wd == wd;
            });
            if (!shared) ::inotify_rm_watch(m_inotify, wd);
        }
        it = m_nodes.erase(it);
    }
    std::vector<Key> walk;
    for (auto& [key, s] : m_nodes) {
        if (s.wd < 0) {
            Watch(s);
            if (s.wd >= 0) {
                m_byWatch[s.wd] = key;
                s.known = false;  // what happened before the watch was not counted
            }
        }
        if (!Settle(s, key)) walk.push_back(key);
    }
    if (!walk.empty()) Walk(walk);

    held.assign(nodes.size(), false);
    MarkLocked(nodes, held);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].pty) continue;
        const auto it = m_nodes.find(KeyOf(nodes[i].st));
        if (it != m_nodes.end() && it->second.open) held[i] = true;
    }
}

}  // namespace hmc

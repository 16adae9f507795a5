#pragma once
// Whether another program holds a port's device node, without walking every process's open
// descriptors at every look.
//
// A node counts as held when /proc/locks lists a lock on it, or (for real devices) when some
// process has it open. Pseudo-terminals are judged by lock only: the program that made one
// usually keeps its slave side open.
//
// Who has a node open is found once by a walk over /proc/*/fd, and kept up to date from then on
// by inotify on the node: every open of the node adds one, every last close of an open file
// removes one. A walk is needed again only for a node seen for the first time, after the
// notifications overflowed, or when a process that held the node at the last walk closed it
// after others had opened it since (which of them still hold it, the count cannot tell). A node
// that programs open and close all the time thus costs a few reads of the notifications, and one
// walk serves every node that needs one. Without inotify every look walks, as before.
//
// One thread at a time.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace hmc {

class CPortHolders {
public:
    // A node to judge: its path (watched), and what stat(2) said of it.
    struct SNode {
        std::string path;
        struct stat st {};
        bool pty = false;
    };

    explicit CPortHolders(std::string procRoot = "/proc");
    ~CPortHolders();
    CPortHolders(const CPortHolders&) = delete;
    CPortHolders& operator=(const CPortHolders&) = delete;

    // held[i] tells whether nodes[i] is held now. Nodes not given are forgotten.
    void Judge(const std::vector<SNode>& nodes, std::vector<bool>& held);

    // Reads the notifications that arrived; true when any concerned a node being judged.
    bool DrainNotifications();
    // The inotify descriptor (readable when something happened to a node), or -1.
    int NotifyFd() const { return m_inotify; }

    // How many walks over /proc/*/fd were made (for the tests and measurements).
    std::uint64_t Walks() const { return m_walks; }

private:
    // Device number for device nodes (a node may exist in several places), else the inode.
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    static Key KeyOf(const struct stat& st);

    struct SState {
        std::string path;
        int wd = -1;
        bool known = false;                        // the open state below is known
        bool open = false;                         // some process had it open at the last look
        std::vector<std::pair<int, int>> holders;  // (pid, descriptor) found at the last walk
        int opens = 0;                             // opens since the last walk
        int closes = 0;                            // last closes since the last walk
        bool closedSinceCheck = false;             // a close to look into
        bool used = false;                         // among the nodes of this judgement
    };

    void Watch(SState& s);
    // Brings a known node up to date after its notifications; false when it needs a walk.
    bool Settle(SState& s, const Key& key);
    bool StillHolds(const std::pair<int, int>& holder, const Key& key) const;
    // One pass over every process's descriptors for the given nodes.
    void Walk(const std::vector<Key>& keys);
    void MarkLocked(const std::vector<SNode>& nodes, std::vector<bool>& held) const;

    std::string m_procRoot;
    int m_inotify = -1;
    std::map<Key, SState> m_nodes;
    std::map<int, Key> m_byWatch;
    std::uint64_t m_walks = 0;
};

}  // namespace hmc

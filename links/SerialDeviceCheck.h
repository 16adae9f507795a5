#pragma once
// What a port path leads to, decided from the file system alone, before anything is opened.
//
// Only two kinds of node may be opened as a serial port: a character device that the kernel
// files under the tty subsystem (/sys/dev/char/<major>:<minor>/subsystem names "tty"), and a
// pseudo-terminal's slave side (/dev/pts/<n>). Everything else a port alias or a typed path
// could lead to (a regular file, a FIFO, a folder, /dev/null, /dev/zero, a watchdog or memory
// device) is refused without being opened.

#include <sys/stat.h>

#include <string>

namespace hmc {

enum class ESerialNode {
    Tty,            // a character device of the tty subsystem
    Pty,            // a pseudo-terminal slave
    Missing,        // nothing there (a dangling link included)
    NotCharDevice,  // a regular file, folder, FIFO, socket or block device
    NotTty,         // a character device of another subsystem (/dev/null, /dev/zero, ...)
};

// True for the two kinds that may be opened.
inline bool IsSerialNode(ESerialNode kind) {
    return kind == ESerialNode::Tty || kind == ESerialNode::Pty;
}

// Pseudo-terminal slaves use majors 136 to 143.
bool IsPtySlave(const struct stat& st);

// The kind of node st describes (as stat(2) reports it, links followed); sysRoot is where sysfs
// is mounted (a fake tree in the tests).
ESerialNode ClassifySerialNode(const struct stat& st, const std::string& sysRoot = "/sys");

// The kind of node path leads to; st receives what stat(2) said when it is not null.
ESerialNode ClassifySerialPath(const std::string& path, const std::string& sysRoot = "/sys",
                               struct stat* st = nullptr);

// Why a node of that kind is refused, for messages ("is a regular file or folder").
const char* SerialNodeProblem(ESerialNode kind);

}  // namespace hmc

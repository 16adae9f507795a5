/*
 * Decides, from stat(2) and sysfs alone, whether a path may be opened as a serial port.
 * ClassifySerialPath stats the path and hands the result to ClassifySerialNode. That function
 * accepts pseudo-terminal slaves by major number and any other character device whose sysfs
 * subsystem link ends in "tty". SerialNodeProblem turns the resulting kind into message text.
 */
#include "links/SerialDeviceCheck.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

namespace hmc {

bool IsPtySlave(const struct stat& st) {
    return S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

ESerialNode ClassifySerialNode(const struct stat& st, const std::string& sysRoot) {
    if (!S_ISCHR(st.st_mode)) return ESerialNode::NotCharDevice;
    if (IsPtySlave(st)) return ESerialNode::Pty;
    // Device 4:64 with sysRoot "/sys" gives "/sys/dev/char/4:64/subsystem".
    const std::string link = sysRoot + "/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                             std::to_string(minor(st.st_rdev)) + "/subsystem";
    char target[256];
    // readlink does not terminate the text, so one byte is kept free for the terminator written
    // below; a missing link counts as not a tty.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return ESerialNode::NotTty;
    target[n] = '\0';
    // Only the last part of the target counts: "../../class/tty" gives "tty".
    const char* slash = std::strrchr(target, '/');
    return std::strcmp(slash ? slash + 1 : target, "tty") == 0 ? ESerialNode::Tty
                                                               : ESerialNode::NotTty;
}

ESerialNode ClassifySerialPath(const std::string& path, const std::string& sysRoot,
                               struct stat* out) {
    struct stat st {};
    // stat follows links, so a dangling alias lands here as Missing and out is left untouched.
    if (::stat(path.c_str(), &st) != 0) return ESerialNode::Missing;
    if (out) *out = st;
    return ClassifySerialNode(st, sysRoot);
}

const char* SerialNodeProblem(ESerialNode kind) {
    switch (kind) {
        case ESerialNode::Tty:
        case ESerialNode::Pty:
            return "";
        case ESerialNode::Missing:
            return "does not exist";
        case ESerialNode::NotCharDevice:
            return "is not a device (a file, folder or pipe)";
        case ESerialNode::NotTty:
            return "is a device but not a serial port";
    }
    return "";
}

}  // namespace hmc

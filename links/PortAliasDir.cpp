/*
 * Chooses the folder where COM<n> port aliases live: the environment setting when given, else a
 * folder under XDG_RUNTIME_DIR, else a per-user fallback under tmpRoot. The fallback is accepted
 * only while its folders are real directories owned by the user and not writable by group or
 * others; otherwise PortAliasDir returns "" and a reason. MakePortAliasDir creates the two
 * fallback folders with mode 0700 and checks each before returning it. The first two choices are
 * returned without being created or checked.
 */
#include "links/PortAliasDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace hmc {

namespace {

// An unset variable reads as "", which callers take as not given.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The fallback's parent and the folder itself.
struct STmpFolders {
    std::string parent;
    std::string ports;
};

STmpFolders TmpFolders(const SAliasDirPlace& place) {
    // Example: tmpRoot "/tmp" and uid 1000 give "/tmp/hdmi-matrix-1000" and
    // "/tmp/hdmi-matrix-1000/ports".
    const std::string parent = place.tmpRoot + "/hdmi-matrix-" + std::to_string(place.uid);
    return {parent, parent + "/ports"};
}

// Both folders of the fallback are private; else the reason, naming the folder.
std::string TmpProblem(const STmpFolders& f, uid_t uid) {
    // The parent is checked first, so the reason names the outer folder when both fail.
    for (const std::string* dir : {&f.parent, &f.ports}) {
        const std::string problem = PrivateFolderProblem(*dir, uid);
        if (!problem.empty()) return *dir + " " + problem + "; its port aliases are ignored";
    }
    return {};
}

}  // namespace

SAliasDirPlace ThisProcessAliasDirPlace() {
    SAliasDirPlace place;
    place.portDir = Env(PORT_ALIAS_ENV);
    place.runtimeDir = Env("XDG_RUNTIME_DIR");
    place.uid = ::getuid();
    return place;
}

std::string PrivateFolderProblem(const std::string& dir, uid_t uid) {
    struct stat st {};
    // lstat, not stat, so a symlink to a folder is reported instead of followed.
    if (::lstat(dir.c_str(), &st) != 0)
        return std::string("cannot be read: ") + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return "is a symbolic link, not a folder";
    if (!S_ISDIR(st.st_mode)) return "is not a folder";
    if (st.st_uid != uid) return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    // Example: mode 0755 passes, 0775 fails on group write.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "may be written by other users";
    return {};
}

std::string PortAliasDir(const SAliasDirPlace& place, std::string* why) {
    if (!place.portDir.empty()) return place.portDir;
    if (!place.runtimeDir.empty()) return place.runtimeDir + "/hdmi-matrix/ports";
    const STmpFolders f = TmpFolders(place);
    struct stat st {};
    // Not there yet: nothing to read, and nothing wrong either; the folder is watched for.
    if (::lstat(f.parent.c_str(), &st) != 0 && errno == ENOENT) return f.ports;
    const std::string problem = TmpProblem(f, place.uid);
    if (problem.empty()) return f.ports;
    // A private parent without a ports folder yet is still accepted.
    if (::lstat(f.ports.c_str(), &st) != 0 && errno == ENOENT &&
        PrivateFolderProblem(f.parent, place.uid).empty())
        return f.ports;  // our own parent, the ports folder not made yet
    if (why) *why = problem;
    return {};
}

std::string PortAliasDir(std::string* why) { return PortAliasDir(ThisProcessAliasDirPlace(), why); }

std::string MakePortAliasDir(const SAliasDirPlace& place, std::string* why) {
    if (!place.portDir.empty() || !place.runtimeDir.empty()) return PortAliasDir(place, why);
    const STmpFolders f = TmpFolders(place);
    for (const std::string* dir : {&f.parent, &f.ports}) {
        // EEXIST is accepted here; the check below decides whether the existing folder may be
        // used.
        if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) {
            if (why) *why = "cannot create " + *dir + ": " + std::strerror(errno);
            return {};
        }
        // Whoever made it first, it must be ours alone before anything is put inside.
        const std::string problem = PrivateFolderProblem(*dir, place.uid);
        if (!problem.empty()) {
            if (why) *why = *dir + " " + problem + "; no port alias is made there";
            return {};
        }
    }
    return f.ports;
}

std::string MakePortAliasDir(std::string* why) {
    return MakePortAliasDir(ThisProcessAliasDirPlace(), why);
}

}  // namespace hmc

#pragma once
// The folder of virtual COM ports: symlinks named COM<n> that point at a serial device (a
// simulator's pseudo-terminal, one end of a socat pair).
//
// $HMC_PORT_DIR when set and not empty; else $XDG_RUNTIME_DIR/hdmi-matrix/ports; else the
// fallback /tmp/hdmi-matrix-<uid>/ports. /tmp is shared with every user of the machine, so the
// fallback is made with mode 0700 and used only while both it and its parent are real folders
// (not links) owned by this user that no group or other user may write to: otherwise anyone
// could hand us aliases of their choosing.

#include <sys/types.h>

#include <string>

namespace hmc {

// Name of the environment variable that moves the folder.
inline constexpr const char* PORT_ALIAS_ENV = "HMC_PORT_DIR";

// Where the folder is looked for, from explicit inputs (the tests give their own).
struct SAliasDirPlace {
    std::string portDir;     // $HMC_PORT_DIR
    std::string runtimeDir;  // $XDG_RUNTIME_DIR
    std::string tmpRoot = "/tmp";
    uid_t uid = 0;
};

// The inputs of this process: its environment, /tmp and its real user.
SAliasDirPlace ThisProcessAliasDirPlace();

// The folder to read aliases from, or "" when the /tmp fallback may not be used; why (when not
// null) then tells the reason. Nothing is created.
std::string PortAliasDir(const SAliasDirPlace& place, std::string* why = nullptr);
std::string PortAliasDir(std::string* why = nullptr);

// For programs that make aliases: the folder, created when missing (the /tmp fallback and its
// parent with mode 0700); "" with the reason in why when it cannot be made or may not be used.
std::string MakePortAliasDir(const SAliasDirPlace& place, std::string* why);
std::string MakePortAliasDir(std::string* why);

// "" when dir is a real folder owned by uid that neither group nor others may write; else
// what is wrong with it.
std::string PrivateFolderProblem(const std::string& dir, uid_t uid);

}  // namespace hmc

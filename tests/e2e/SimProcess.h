#pragma once
// One hdmi-matrix-sim process for the end-to-end runs: its own alias folder in a fresh temporary
// directory, standard error captured in a log file there, the ready line read with a bounded
// wait. The process is stopped by its pid only; the destructor kills what is still running and
// removes the directory.

#include <sys/types.h>

#include <string>
#include <vector>

namespace hmc::e2e {

class SimProcess {
public:
    SimProcess();
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // False when the temporary directory could not be made.
    bool Ok() const { return !dir_.empty(); }
    const std::string& Dir() const { return dir_; }
    const std::string& PortDir() const { return portDir_; }
    const std::string& LogPath() const { return logPath_; }

    // Starts exe with args (plus --port-dir) and waits at most timeoutMs for its ready line.
    // False, with the reason in *error, when it cannot start, exits or stays silent.
    bool Start(const std::string& exe, const std::vector<std::string>& args, int timeoutMs,
               std::string* error);
    const std::string& ReadyLine() const { return ready_; }
    // One field of the ready line ("pty", "tcp", ...); empty when absent.
    std::string Field(const std::string& name) const;

    pid_t Pid() const { return pid_; }
    // Reaps the process if it has ended; true when no process runs.
    bool Exited();
    // SIGTERM to the pid, then a bounded wait for its end. Returns the exit code (128 + signal
    // when a signal ended it), or -1 when it did not end in time.
    int Terminate(int timeoutMs);
    // SIGKILL to the pid and reap it, if it still runs.
    void Kill();

    // The captured standard error so far.
    std::string Log() const;

private:
    std::string dir_;
    std::string portDir_;
    std::string logPath_;
    std::string ready_;
    pid_t pid_ = -1;
    int out_ = -1;
    int exitCode_ = -1;
};

// The frames that the simulator logged as read on link (e.g. "COM201"), as hex text, in order.
std::vector<std::string> FramesReadOn(const std::string& log, const std::string& link);

// Asks the switch directly, once the controller has let go of its port: writes one frame on the
// port at path and reads up to 13 bytes of answer, at most waitMs.
std::vector<unsigned char> Exchange(const std::string& path, const std::vector<unsigned char>& q,
                                    int waitMs);

}  // namespace hmc::e2e

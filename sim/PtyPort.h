#pragma once
// The simulator's serial port: a pseudo-terminal in raw mode whose slave is registered as a
// COM<n> symlink in the alias folder. The simulator keeps a slave descriptor open itself, so the
// master never sees a hang-up when the controller closes its end; the controller's opens and
// closes of the slave are watched with inotify.

#include <cstddef>
#include <cstdint>
#include <string>

namespace hmc::sim {

class PtyPort {
public:
    PtyPort() = default;
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    // Creates the pseudo-terminal and the alias dir/COM<comNumber>. The folder is created with
    // mode 0700 if missing. An existing alias is replaced only when it dangles or points at our
    // own device, unless force is set. Returns false with a message in *error.
    bool Open(const std::string& dir, int comNumber, bool force, std::string* error);
    // Drops the line (the controller's end sees a hang-up) and starts over with a fresh
    // pseudo-terminal behind the same alias.
    bool Reopen(std::string* error);
    // Removes the alias (if it is still ours) and closes everything.
    void Close();

    int MasterFd() const { return m_master; }
    int WatchFd() const { return m_watch; }
    const std::string& AliasPath() const { return m_alias; }
    const std::string& SlavePath() const { return m_slavePath; }
    int Openers() const { return m_openers; }

    enum class Change { None, Opened, Closed };
    // Reads the inotify events; reports when the first opener arrives or the last one leaves.
    // On the last close the line is flushed and exclusive mode cleared, so the next open finds
    // a clean port.
    Change ReadWatch();

    // Non-blocking read/write on the master; -1 with errno on failure.
    long Read(std::uint8_t* p, std::size_t n);
    long Write(const std::uint8_t* p, std::size_t n);

private:
    bool CreatePty(std::string* error);
    bool PlaceAlias(bool force, std::string* error);
    void ClosePty();

    int m_master = -1;
    int m_slave = -1;
    int m_watch = -1;
    int m_openers = 0;
    std::string m_slavePath;
    std::string m_alias;
};

}  // namespace hmc::sim

#pragma once
// Pieces of the MQTT tests: Debian's mosquitto broker started on a free loopback port with its
// own configuration in a temporary folder, a subscriber of our own (libmosquitto with its own
// thread, independent of the gateway's client), and the simulator process with its control
// channel. Waiting always runs the Qt event loop, where the gateway under test lives.

#include <sys/types.h>

#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/QtWait.h"

struct mosquitto;

namespace hmc::test {

// Runs the Qt event loop until done() holds or timeoutMs pass; false on time-out.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    return PollUntil(done, timeoutMs);
}
inline void RunFor(int ms) { ProcessEventsFor(ms); }

// A free TCP port on 127.0.0.1 at the time of asking.
int FreeLoopbackPort();

class BrokerProcess {
public:
    BrokerProcess();
    ~BrokerProcess();
    // Starts mosquitto on 127.0.0.1:port (a free one the first time). extraConfig is added to
    // its configuration file. False with the reason in *error.
    bool Start(std::string* error, const std::string& extraConfig = {});
    // SIGTERM and a bounded wait.
    void Stop();
    bool Running() const { return m_pid > 0; }
    int Port() const { return m_port; }
    std::string Dir() const { return m_dir.path().toStdString(); }
    std::string Log() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    pid_t m_pid = -1;
};

struct SReceived {
    std::string topic;
    std::string payload;
    bool retained = false;
    std::chrono::steady_clock::time_point at;
};

class Subscriber {
public:
    Subscriber();
    ~Subscriber();
    // Connects to 127.0.0.1:port and subscribes to each pattern; waits for the subscriptions.
    bool Connect(int port, const std::vector<std::string>& patterns, std::string* error);
    void Disconnect();
    // QoS 1, not retained unless asked.
    bool Publish(const std::string& topic, const std::string& payload, bool retain = false);

    std::vector<SReceived> Messages() const;
    std::size_t Count() const;
    // The last payload seen on a topic ("" when cleared); nullopt-like: found=false when none.
    bool Last(const std::string& topic, std::string* payload) const;
    // Topic -> last payload, for every topic seen (cleared ones have "").
    std::map<std::string, std::string> Latest() const;
    // Waits (running the Qt loop) until the topic's last payload is `payload`.
    bool WaitValue(const std::string& topic, const std::string& payload, int timeoutMs = 5000);

private:
    static void OnMessage(struct mosquitto*, void*, const void* m);
    static void OnSubscribe(struct mosquitto*, void*, int, int, const int*);

    struct mosquitto* m_mosq = nullptr;
    mutable std::mutex m_mutex;
    std::vector<SReceived> m_messages;
    int m_subacks = 0;
};

// hdmi-matrix-sim with --control on a pseudo-terminal in a temporary alias folder.
class SimControl {
public:
    ~SimControl();
    bool Start(const std::vector<std::string>& args, std::string* error);
    const std::string& PtyPath() const { return m_pty; }
    // Sends one control line and returns its answer line ("OK", "STATE ...").
    std::string Command(const std::string& line);
    // Frames the simulator read on its port so far, as hex ("A5 5B 02 03 ...").
    std::vector<std::string> FramesRead();
    void Kill();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    std::string m_pty;
    std::string m_link;
    std::string m_stderr;
};

}  // namespace hmc::test

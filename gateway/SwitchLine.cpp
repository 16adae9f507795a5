/*
 * Keeps a byte line to one switch open on the Qt event loop, as a serial device or a TCP socket,
 * and reopens it after each failure. Start sets a running flag and makes the first attempt; each
 * failed attempt or lost line reports why through the closed callback and arms a single-shot retry
 * timer, whose timeout tries again until Stop clears the flag. Incoming bytes reach the received
 * callback as they arrive. Each line's signal connections are made against its own context
 * QObject, so they end when the line is destroyed.
 */
#include "gateway/SwitchLine.h"

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "links/ComPortNames.h"
#include "links/PortAliasDir.h"
#include "links/PosixSerialDevice.h"
#include "links/SerialTermios.h"

namespace hmc::gw {

// Text containing '/' is used as a path as given, and text not starting with "COM" in any letter
// case is also returned as given, e.g. "ttyS0". A COM name needs one to three digits without a
// leading zero: "com7" maps to port 7, while "COM07" and "COM1000" are rejected.
std::string ResolveSerialPath(const std::string& port, std::string* error) {
    if (port.find('/') != std::string::npos) return port;
    std::string upper = port;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.rfind("COM", 0) != 0) return port;
    const std::string digits = port.substr(3);
    const bool numeric = !digits.empty() && digits.size() <= 3 && digits[0] != '0' &&
                         std::all_of(digits.begin(), digits.end(), ::isdigit);
    // std::stoi cannot throw here because the text is at most three checked digits.
    const int n = numeric ? std::stoi(digits) : 0;
    if (n < 1 || n > MAX_COM_NUMBER) {
        if (error) *error = "'" + port + "' is not a COM port name (COM1..COM255)";
        return {};
    }
    // An empty result means the alias folder and the device names have no port for n.
    std::string path = ResolveComDevicePath(n, PortAliasDir(), "/dev");
    if (path.empty() && error) *error = port + " is not a port of this machine";
    return path;
}

namespace {

// --- Serial ------------------------------------------------------------------------------------

class CSerialSwitchLine : public ISwitchLine {
public:
    explicit CSerialSwitchLine(const SSwitchConfig& c)
        : m_port(c.serialPort), m_reopenMs(c.reopenMs) {
        m_retry.setSingleShot(true);
        // The connection belongs to m_context, so it ends when the line is destroyed.
        QObject::connect(&m_retry, &QTimer::timeout, &m_context, [this] { TryOpen(); });
    }
    ~CSerialSwitchLine() override { Stop(); }

    void Start() override {
        m_running = true;
        TryOpen();
    }
    void Stop() override {
        m_running = false;
        m_retry.stop();
        CloseDevice();
    }
    bool IsOpen() const override { return m_device.IsOpen(); }
    std::string Name() const override { return m_port; }

    // Loops until all n bytes are written. EINTR retries at once; a full driver buffer waits up to
    // 100 ms for room, at most 20 times, which is about 2 s in all, before the line fails.
    bool Write(const std::uint8_t* data, std::size_t n) override {
        if (!m_device.IsOpen()) return false;
        std::size_t done = 0;
        int waits = 0;
        while (done < n) {
            const ssize_t w = m_device.Write(data + done, n - done);
            if (w > 0) {
                done += static_cast<std::size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waits < 20) {
                // The driver's buffer is full (a 257-byte block on a slow line): wait a little.
                pollfd p{m_device.Fd(), POLLOUT, 0};
                ::poll(&p, 1, 100);
                ++waits;
                continue;
            }
            // Fail closes the device and schedules a reopen, so a failed write also ends the
            // current open line.
            Fail(std::string("write failed: ") + (w < 0 ? std::strerror(errno) : "no progress"));
            return false;
        }
        return true;
    }

private:
    // Resolves the name, checks that the path exists and is a character device, then opens and
    // configures it; each failure goes to Retry with its reason.
    void TryOpen() {
        if (!m_running || m_device.IsOpen()) return;
        std::string why;
        const std::string path = ResolveSerialPath(m_port, &why);
        if (path.empty()) {
            Retry(why);
            return;
        }
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            Retry(path + ": " + std::strerror(errno));
            return;
        }
        if (!S_ISCHR(st.st_mode)) {
            Retry(path + " is not a serial device");
            return;
        }
        if (!m_device.Open(path)) {
            Retry(path + ": " + std::strerror(errno));
            return;
        }
        // When the line settings are refused, the port stays open with its current settings as
        // long as tcgetattr still works; only a device without terminal attributes is closed.
        if (!m_device.Configure(SLineSettings{})) {
            termios t{};
            if (::tcgetattr(m_device.Fd(), &t) != 0) {
                m_device.Close();
                Retry(path + " is not a serial port");
                return;
            }
        }
        // Clears bytes queued before the open so they are not read as replies.
        m_device.Purge();
        m_lastError.clear();
        m_notifier = std::make_unique<QSocketNotifier>(m_device.Fd(), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &m_context,
                         [this] { OnReadable(); });
        // The opened callback runs only after the notifier is set up, so the owner can write and
        // expect reads at once.
        if (m_opened) m_opened();
    }

    // Reports a reason only when it differs from the last one. A device missing for minutes is
    // reported once, while the retry runs every m_reopenMs.
    void Retry(const std::string& why) {
        if (why != m_lastError) {
            m_lastError = why;
            if (m_closed) m_closed(why);  // reported once per reason, not every period
        }
        if (m_running) m_retry.start(m_reopenMs);
    }

    // Reads until the device has nothing more. A read of 0 or any error other than EINTR and
    // EAGAIN/EWOULDBLOCK closes the line through Fail.
    void OnReadable() {
        std::uint8_t buf[512];
        for (;;) {
            const ssize_t n = m_device.Read(buf, sizeof buf);
            if (n > 0) {
                if (m_received) m_received(buf, static_cast<std::size_t>(n));
                // The received callback may close the line; reading on would use a closed
                // descriptor.
                if (!m_device.IsOpen()) return;  // closed from inside the callback
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            // 0 or EIO: the device is gone (unplugged, or the other end of a pseudo-terminal
            // closed).
            Fail(n == 0 ? "the port hung up" : std::string("read failed: ") + std::strerror(errno));
            return;
        }
    }

    // Unlike Retry, always reports, even when the reason repeats, because an open line was lost.
    void Fail(const std::string& why) {
        CloseDevice();
        m_lastError = why;
        if (m_closed) m_closed(why);
        if (m_running) m_retry.start(m_reopenMs);
    }

    // The notifier is disabled and deleted later, since CloseDevice can run inside the notifier's
    // own activated signal.
    void CloseDevice() {
        if (m_notifier) {
            m_notifier->setEnabled(false);
            m_notifier.release()->deleteLater();
        }
        m_device.Close();
    }

    std::string m_port;
    int m_reopenMs;
    bool m_running = false;
    std::string m_lastError;
    PosixSerialDevice m_device;
    QObject m_context;
    QTimer m_retry;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// --- TCP ---------------------------------------------------------------------------------------

class CTcpSwitchLine : public ISwitchLine {
public:
    explicit CTcpSwitchLine(const SSwitchConfig& c)
        : m_host(c.host), m_port(c.hostPort), m_reopenMs(c.reopenMs) {
        m_retry.setSingleShot(true);
        QObject::connect(&m_retry, &QTimer::timeout, &m_context, [this] { TryOpen(); });
    }
    ~CTcpSwitchLine() override { Stop(); }

    void Start() override {
        m_running = true;
        TryOpen();
    }
    // The socket's signals are detached from m_context before abort, so abort does not call Lost
    // and arm a retry after Stop.
    void Stop() override {
        m_running = false;
        m_retry.stop();
        if (m_socket) {
            m_socket->disconnect(&m_context);
            m_socket->abort();
            m_socket.release()->deleteLater();
        }
        m_open = false;
    }
    bool IsOpen() const override { return m_open; }
    std::string Name() const override { return m_host + ":" + std::to_string(m_port); }

    // Returns false when the socket takes fewer bytes than given; unlike the serial line, it does
    // not close the line itself.
    bool Write(const std::uint8_t* data, std::size_t n) override {
        if (!m_open || !m_socket) return false;
        const qint64 w =
            m_socket->write(reinterpret_cast<const char*>(data), static_cast<qint64>(n));
        m_socket->flush();  // now, not at the next turn of the event loop
        return w == static_cast<qint64>(n);
    }

private:
    // Each attempt replaces the old socket, detached and aborted first, so only the newest
    // socket's signals reach this line.
    void TryOpen() {
        if (!m_running) return;
        if (m_socket) {
            m_socket->disconnect(&m_context);
            m_socket->abort();
            m_socket.release()->deleteLater();
        }
        m_socket = std::make_unique<QTcpSocket>();
        QTcpSocket* s = m_socket.get();
        QObject::connect(s, &QTcpSocket::connected, &m_context, [this, s] {
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            m_open = true;
            m_lastError.clear();
            // m_open is set before the callback, so the owner's writes from inside it are
            // accepted.
            if (m_opened) m_opened();
        });
        QObject::connect(s, &QTcpSocket::readyRead, &m_context, [this, s] {
            while (s->bytesAvailable() > 0) {
                const QByteArray b = s->read(4096);
                if (b.isEmpty()) break;
                if (m_received)
                    m_received(reinterpret_cast<const std::uint8_t*>(b.constData()),
                               static_cast<std::size_t>(b.size()));
                // The callback may stop or reopen the line, replacing m_socket; reading from the
                // old socket then stops.
                if (m_socket.get() != s) return;
            }
        });
        // A failure can emit both errorOccurred and disconnected; Lost reports the second only if
        // its reason differs and the line is already marked closed.
        QObject::connect(s, &QTcpSocket::disconnected, &m_context,
                         [this] { Lost("the switch closed the connection"); });
        QObject::connect(s, &QTcpSocket::errorOccurred, &m_context,
                         [this, s] { Lost(s->errorString().toStdString()); });
        s->connectToHost(QString::fromStdString(m_host), static_cast<quint16>(m_port));
    }

    void Lost(const std::string& why) {
        const bool wasOpen = m_open;
        m_open = false;
        // A line that was open is always reported, while repeated failures to connect are reported
        // once per reason.
        if (wasOpen || why != m_lastError) {
            m_lastError = why;
            if (m_closed) m_closed(why);
        }
        // A retry already pending is left alone, so the second signal of one failure does not push
        // the next attempt later.
        if (m_running && !m_retry.isActive()) m_retry.start(m_reopenMs);
    }

    std::string m_host;
    int m_port;
    int m_reopenMs;
    bool m_running = false;
    bool m_open = false;
    std::string m_lastError;
    QObject m_context;
    QTimer m_retry;
    std::unique_ptr<QTcpSocket> m_socket;
};

}  // namespace

// A configuration that is not serial always gets a TCP line, whatever its host fields hold.
std::unique_ptr<ISwitchLine> MakeSwitchLine(const SSwitchConfig& config) {
    if (config.IsSerial()) return std::make_unique<CSerialSwitchLine>(config);
    return std::make_unique<CTcpSwitchLine>(config);
}

}  // namespace hmc::gw

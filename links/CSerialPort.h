#pragma once
// The controller's serial link to the switch.
//
// The main window owns one CSerialPort. Open configures a COM port (raw, 8 data bits, no
// parity, two stop bits, 19200 baud, DTR and RTS asserted), StartMonitorThread starts the
// monitor, which delivers every received byte to the owner as WM_SERIAL_RXCHAR (sent: the
// monitor waits until the window thread has handled it), writes whatever QueueWrite put in the
// transmit buffer, and posts WM_SERIAL_CLOSED (1, 0) once when the port fails. RequestStop makes
// the monitor close the port and end; Open and the destructor wait for that.
//
// Threads: Open, StartMonitorThread, RequestStop, QueueWrite and the destructor run on the window
// thread. The descriptor belongs to the window thread while no monitor runs and to the monitor
// while it runs (the start and the join of the thread hand it over); the transmit buffer is
// shared under a mutex; the stop request is an atomic flag plus a wake-up event.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "kit/Window.h"
#include "links/ISerialPort.h"
#include "links/PosixSerialDevice.h"
#include "links/SerialTermios.h"
#include "links/WakeEvent.h"

namespace hmc {

class CSerialPort : public ISerialPort {
public:
    // The name of the monitor thread.
    static constexpr const char* MONITOR_THREAD_NAME = "hmc-serial";

    // Capacity of the transmit buffer; one request (a 13-byte frame or a 257-byte block) fits.
    static constexpr std::size_t TX_CAPACITY = 1024;

    CSerialPort() = default;
    ~CSerialPort() override;
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Stops a previous monitor and waits for it to end, then opens and configures port
    // COM<comNumber> (see ComPortNames.h for the device it names). False only when the port
    // cannot be opened: no such port, or another program holds it. Settings the driver refuses
    // are not reported. eventMask is kept for the owner's sake; every received byte is
    // delivered whatever it holds.
    bool Open(kit::MessageTarget* owner, int comNumber, int baud, char16_t parity, int dataBits,
              int stopBits, std::uint32_t eventMask) override;
    // Starts the monitor on the open port. Does nothing when no port is open or a monitor
    // already runs.
    void StartMonitorThread() override;
    // Asks the monitor to close the port and end, and returns at once. Without a monitor the
    // port is closed here.
    void RequestStop() override;
    void StopAndWait() override;
    // Replaces the transmit buffer with n bytes (at most TX_CAPACITY; the rest is cut off) and
    // wakes the monitor, which delivers the input that has arrived, discards pending output,
    // then writes them.
    void QueueWrite(const std::uint8_t* data, std::size_t n) override;

    int ComNumber() const { return comNumber_; }
    std::uint32_t EventMask() const { return eventMask_; }

private:
    void StopAndJoin();
    void MonitorLoop();
    // Writes the transmit buffer; false when the port failed.
    bool WritePending();
    // Reads until the driver holds nothing more and delivers the bytes one by one; false when
    // the port failed.
    bool DrainInput();

    PosixSerialDevice device_;
    std::thread monitor_;
    std::atomic<bool> stop_{false};
    WakeEvent stopEvent_;
    WakeEvent txEvent_;

    kit::MessageTarget* owner_ = nullptr;
    int comNumber_ = 0;
    std::uint32_t eventMask_ = 0;

    std::mutex txMutex_;
    std::array<std::uint8_t, TX_CAPACITY> txBuffer_{};
    std::size_t txLength_ = 0;
};

}  // namespace hmc

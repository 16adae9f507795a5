#pragma once
// The serial link as the main window drives it. CSerialPort is the real one; the tests put a
// virtual line with a simulated switch behind the same operations.

#include <cstddef>
#include <cstdint>

#include "kit/Window.h"
#include "links/ILink.h"

namespace hmc {

class ISerialPort : public ILink {
public:
    // Stops any previous monitor and opens the port; false when it cannot be opened.
    virtual bool Open(kit::MessageTarget* owner, int comNumber, int baud, char16_t parity,
                      int dataBits, int stopBits, std::uint32_t eventMask) = 0;
    virtual void StartMonitorThread() = 0;
    // Asks the monitor to close the port and end; returns at once.
    virtual void RequestStop() = 0;
    // Stops the monitor and waits until it has ended, so that nothing reaches the owner any
    // more; then the port is closed. For an owner that is about to go away.
    virtual void StopAndWait() { RequestStop(); }
    // Queues bytes for the monitor to write (at most 1024); returns at once.
    virtual void QueueWrite(const std::uint8_t* bytes, std::size_t n) = 0;
    void Transmit(const std::uint8_t* data, std::size_t n) override { QueueWrite(data, n); }
};

}  // namespace hmc

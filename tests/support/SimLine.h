#pragma once
// The virtual serial line between the controller's main window and the simulated switch. Both
// directions take the wire time of 19200 baud 8N2 (11 bits a byte), so a test that lets virtual
// time pass sees the switch's answers when a real line would deliver them.

#include <cstdint>
#include <vector>

#include "kit/virtual/VirtualKit.h"
#include "kit/virtual/VirtualWindow.h"
#include "links/LinkMessages.h"
#include "sim/DeviceModel.h"

namespace hmc::test {

// Milliseconds that n bytes take on the wire, rounded up.
inline std::int64_t WireMs(std::size_t n) {
    return static_cast<std::int64_t>((n * 11 * 1000 + 19199) / 19200);
}

class SimLine {
public:
    SimLine(kit::virt::VirtualKit& kit, sim::DeviceModel& model) : m_kit(kit), m_model(model) {}

    // Where the switch's bytes go: the main window, as the serial monitor would send them.
    void Connect(kit::virt::VirtualWindow* const* main, const int* comNumber) {
        m_main = main;
        m_com = comNumber;
    }
    // The controller wrote n bytes: the switch reads them after their wire time.
    void FromController(const std::uint8_t* b, std::size_t n) {
        std::vector<std::uint8_t> bytes(b, b + n);
        m_kit.After(WireMs(n), [this, bytes] {
            m_model.Feed(bytes.data(), bytes.size(), m_kit.NowMs());
            SchedulePump();
        });
    }

private:
    void SchedulePump() {
        auto next = m_model.NextDueMs();
        if (!next || (m_scheduledPump >= 0 && m_scheduledPump <= *next)) return;
        m_scheduledPump = *next;
        m_kit.At(*next, [this] {
            m_scheduledPump = -1;
            std::vector<sim::Emission> out;
            m_model.TakeDue(m_kit.NowMs(), out);
            for (auto& e : out) {
                if (e.hangUp) {
                    m_kit.After(0, [this] { (*m_main)->PostMessage(WM_SERIAL_CLOSED, 1, 0); });
                    continue;
                }
                m_kit.After(WireMs(e.bytes.size()), [this, bytes = e.bytes] {
                    for (std::uint8_t x : bytes)
                        (*m_main)->PostMessage(WM_SERIAL_RXCHAR, x, *m_com);
                });
            }
            SchedulePump();
        });
    }

    kit::virt::VirtualKit& m_kit;
    sim::DeviceModel& m_model;
    kit::virt::VirtualWindow* const* m_main = nullptr;
    const int* m_com = nullptr;
    std::int64_t m_scheduledPump = -1;
};

}  // namespace hmc::test

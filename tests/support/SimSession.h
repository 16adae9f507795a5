#pragma once
// The controller on the virtual kit, talking over a virtual serial line to the simulated switch.
// Both directions of the line take the wire time of 19200 baud 8N2 (11 bits a byte), so a test
// that lets virtual time pass sees the switch's answers when a real line would deliver them.

#include <string>
#include <vector>

#include "sim/DeviceModel.h"
#include "sim/FaultPlan.h"
#include "tests/support/Session.h"

namespace hmc::test {

// Milliseconds that n bytes take on the wire, rounded up.
inline std::int64_t WireMs(std::size_t n) {
    return static_cast<std::int64_t>((n * 11 * 1000 + 19199) / 19200);
}

class SimSession : public Session {
protected:
    sim::DeviceModel model;
    std::int64_t scheduledPump = -1;

    void SetUp() override {
        Session::SetUp();
        serial.far = [this](const std::uint8_t* b, std::size_t n) {
            std::vector<std::uint8_t> bytes(b, b + n);
            kit.After(WireMs(n), [this, bytes] {
                model.Feed(bytes.data(), bytes.size(), kit.NowMs());
                SchedulePump();
            });
        };
    }

    void SchedulePump() {
        auto next = model.NextDueMs();
        if (!next || (scheduledPump >= 0 && scheduledPump <= *next)) return;
        scheduledPump = *next;
        kit.At(*next, [this] {
            scheduledPump = -1;
            std::vector<sim::Emission> out;
            model.TakeDue(kit.NowMs(), out);
            for (auto& e : out) {
                if (e.hangUp) {
                    kit.After(0, [this] { main->PostMessage(WM_SERIAL_CLOSED, 1, 0); });
                    continue;
                }
                kit.After(WireMs(e.bytes.size()), [this, bytes = e.bytes] { Receive(bytes); });
            }
            SchedulePump();
        });
    }

    void Fault(const char* rule) {
        std::string error;
        auto r = sim::FaultPlan::Parse(rule, &error);
        ASSERT_TRUE(r) << rule << ": " << error;
        model.Faults().Add(*r);
    }

    // The frames the controller sent, as hex, with their virtual send times.
    std::vector<std::string> SentAt() const {
        std::vector<std::string> v;
        for (const auto& w : serial.writes)
            v.push_back(std::to_string(w.atMs) + ": " + Hex(w.bytes));
        return v;
    }
    // Code bytes of the frames sent, "01 04 P0" style: code and P0.
    std::vector<std::string> SentCodes() const {
        std::vector<std::string> v;
        for (const auto& w : serial.writes) v.push_back(Hex(w.bytes.data() + 2, 3));
        return v;
    }
};

}  // namespace hmc::test

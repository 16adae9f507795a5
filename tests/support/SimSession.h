#pragma once
// The controller on the virtual kit, talking over a virtual serial line (SimLine.h) to the
// simulated switch.

#include <string>
#include <vector>

#include "sim/DeviceModel.h"
#include "sim/FaultPlan.h"
#include "tests/support/Session.h"
#include "tests/support/SimLine.h"

namespace hmc::test {

class SimSession : public Session {
protected:
    sim::DeviceModel model;
    SimLine simLine{kit, model};

    void SetUp() override {
        Session::SetUp();
        simLine.Connect(&main, &serial.openedCom);
        serial.far = [this](const std::uint8_t* b, std::size_t n) { simLine.FromController(b, n); };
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

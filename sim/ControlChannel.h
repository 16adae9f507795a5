#pragma once
// The simulator's control channel: one text command a line, for demos and tests that change the
// switch while it runs (plug a source, route from the front panel, misbehave from now on) and
// read its state. Each command gets one answer line: "OK ...", "ERROR ..." or "STATE ...".

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/DeviceModel.h"

namespace hmc::sim {

class ControlChannel {
public:
    explicit ControlChannel(DeviceModel& model) : m_model(model) {}

    // Runs one command line (without its line end) at virtual or monotonic time nowMs and
    // returns the answer line (without line end); an empty or comment line gets no answer.
    std::string Execute(std::string_view line, std::int64_t nowMs);

    // Bytes from the channel; calls out(answer) for each whole line. Lines longer than
    // MAX_LINE are dropped with an error answer.
    template <typename Out>
    void Feed(const char* p, std::size_t n, std::int64_t nowMs, Out&& out) {
        for (std::size_t i = 0; i < n; ++i) {
            const char c = p[i];
            if (c == '\n') {
                if (m_overlong)
                    out(std::string("ERROR line too long"));
                else if (auto a = Execute(m_line, nowMs); !a.empty())
                    out(a);
                m_line.clear();
                m_overlong = false;
            } else if (m_line.size() < MAX_LINE) {
                if (c != '\r') m_line.push_back(c);
            } else {
                m_overlong = true;
            }
        }
    }

    // The switch's state on one line.
    std::string StateLine() const;
    // What the channel understands, one command a line.
    static const char* Help();

    static constexpr std::size_t MAX_LINE = 512;

private:
    DeviceModel& m_model;
    std::string m_line;
    bool m_overlong = false;
};

}  // namespace hmc::sim

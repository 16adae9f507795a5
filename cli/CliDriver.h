#pragma once
// One request at a time, synchronously: a command frame goes out with its checksum completed,
// and the driver waits for the reply that the step accepts. A step that gets no answer is sent
// once more after its first wait and fails after the second, like the controller's guard
// timers; a step with no second wait fails at the end of its one wait.

#include <cstdint>
#include <functional>
#include <string>

#include "cli/CliLink.h"
#include "protocol/SCmdFrame.h"

namespace hmc::cli {

struct SStepTiming {
    int firstMs;  // wait after the first send
    int retryMs;  // wait after the one re-send; 0: no re-send
};

// Queries and the steps of the reset sequences: re-sent after 3 s, failed 3 s later.
inline constexpr SStepTiming QUERY_TIMING{3000, 3000};
// Matrix and EDID settings: one send, 7 s.
inline constexpr SStepTiming SETTING_TIMING{7000, 0};

enum class StepFailure { None, NoAnswer, Refused, LinkLost };

class CliDriver {
public:
    using Match = std::function<bool(const SCmdFrame&)>;

    explicit CliDriver(CliLink& link) : m_link(link) {}

    // Sends cmd (its checksum completed here) and waits for a reply that `accept` takes. A reply
    // that `refuse` takes ends the step at once as refused. `step` names the step in errors.
    // afterSend runs after each send of the frame (a data block that follows its header).
    // False with Failure() and Error() set; the reply in *reply on success.
    bool Exchange(SCmdFrame cmd, const Match& accept, const Match& refuse, SStepTiming timing,
                  const std::string& step, SCmdFrame* reply = nullptr,
                  const std::function<bool()>& afterSend = nullptr);
    // Writes a data block with its checksum completed.
    bool SendBlock(SDataBlock block, const std::string& step);
    // Keeps reading frames until the time has passed (they reach the tracer only).
    void Idle(int ms);

    StepFailure Failure() const { return m_failure; }
    const std::string& Error() const { return m_error; }
    const std::string& FailedStep() const { return m_step; }
    // How many frames and blocks were written, and how many bytes.
    int FramesSent() const { return m_framesSent; }
    long BytesSent() const { return m_bytesSent; }

private:
    bool Fail(StepFailure f, const std::string& step, const std::string& why);

    CliLink& m_link;
    StepFailure m_failure = StepFailure::None;
    std::string m_error;
    std::string m_step;
    int m_framesSent = 0;
    long m_bytesSent = 0;
};

}  // namespace hmc::cli

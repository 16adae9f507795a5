/*
 * Sends one request at a time over the shared link and waits for the reply a step accepts.
 * Exchange completes the checksum, drops stale replies, writes the frame and reads frames until
 * one is accepted or refused, re-sending once when a second wait is set. Fail records the failure
 * kind, the step name and a message, which callers read back through the accessors; every write
 * adds to the frame and byte counts.
 */
#include "cli/CliDriver.h"

#include "cli/FrameText.h"

namespace hmc::cli {

bool CliDriver::Fail(StepFailure f, const std::string& step, const std::string& why) {
    m_failure = f;
    m_step = step;
    m_error = step + ": " + why;
    return false;
}

bool CliDriver::Exchange(SCmdFrame cmd, const Match& accept, const Match& refuse,
                         SStepTiming timing, const std::string& step, SCmdFrame* reply,
                         const std::function<bool()>& afterSend) {
    cmd.CompleteChecksum();
    // Replies left over from an earlier step would otherwise be matched against this one.
    m_link.DropPending();
    const int waits[2] = {timing.firstMs, timing.retryMs};
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A wait of zero or less ends the loop: a retry wait of 0 means one send only, and a first
        // wait of 0 sends nothing and fails as NoAnswer.
        if (waits[attempt] <= 0) break;
        if (!m_link.Write(cmd.data(), FRAME_SIZE))
            return Fail(StepFailure::LinkLost, step, m_link.FailReason());
        ++m_framesSent;
        m_bytesSent += static_cast<long>(FRAME_SIZE);
        // Returns without calling Fail, so the failure state is whatever afterSend left.
        if (afterSend && !afterSend()) return false;
        const auto deadline = Clock::now() + std::chrono::milliseconds(waits[attempt]);
        SCmdFrame got;
        while (m_link.NextFrame(got, deadline)) {
            if (accept(got)) {
                if (reply) *reply = got;
                m_failure = StepFailure::None;
                return true;
            }
            if (refuse && refuse(got))
                return Fail(StepFailure::Refused, step,
                            "the switch refused (reply " + HexBytes(got.data(), FRAME_SIZE) + ")");
        }
        if (m_link.Failed()) return Fail(StepFailure::LinkLost, step, m_link.FailReason());
    }
    // Rounded to whole seconds: 3000 + 3000 gives (6000 + 500) / 1000 = 6 s, and 7000 + 0 gives 7
    // s.
    const int total = (timing.firstMs + timing.retryMs + 500) / 1000;
    return Fail(StepFailure::NoAnswer, step,
                "no answer from the switch within " + std::to_string(total) + " s" +
                    (timing.retryMs > 0 ? " (sent twice)" : ""));
}

bool CliDriver::SendBlock(SDataBlock block, const std::string& step) {
    block.CompleteChecksum();
    if (!m_link.Write(block.data(), BLOCK_SIZE))
        return Fail(StepFailure::LinkLost, step, m_link.FailReason());
    ++m_framesSent;
    m_bytesSent += static_cast<long>(BLOCK_SIZE);
    return true;
}

void CliDriver::Idle(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    SCmdFrame got;
    // Frames read here are taken off the queue and thrown away, so only the link's tracer sees
    // them.
    while (m_link.NextFrame(got, deadline)) {
    }
}

}  // namespace hmc::cli

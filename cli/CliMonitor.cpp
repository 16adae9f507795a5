// Raw frames: monitor prints what the switch sends, send puts one frame on the wire and prints
// the reply.

#include <algorithm>
#include <csignal>
#include <iostream>

#include "cli/CliApp.h"
#include "cli/CliArgs.h"
#include "cli/FrameText.h"

namespace hmc::cli {

namespace {

// The handler only sets this flag; the monitor loop checks it between slices.
volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

}  // namespace

// Each argument after the first fills one frame byte from code byte 1 on, in order, and must parse
// as one hex byte.
int CliApp::Send() {
    SCmdFrame f;
    f.ClearCommand();
    for (std::size_t k = 1; k < m_opt.args.size(); ++k) {
        const auto b = ParseHexByte(m_opt.args[k]);
        if (!b) return UsageError("'" + m_opt.args[k] + "' is not a hex byte (00..FF)");
        f.bytes[FRAME_CODE_1 + k - 1] = *b;
    }
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    SCmdFrame r;
    const std::uint8_t c1 = f.Code1(), c2 = f.Code2();
    // This copy gets its checksum only for printing; Exchange completes its own copy of f.
    SCmdFrame sent = f;
    sent.CompleteChecksum();
    // Any reply with the same two code bytes is accepted, whatever its parameters.
    if (!d.Exchange(
            f, [=](const SCmdFrame& x) { return x.Is(c1, c2); }, nullptr, QUERY_TIMING,
            "reply to " + HexBytes(&sent.bytes[FRAME_CODE_1], 2), &r))
        return SwitchFailure(d);
    const std::string name = DescribeFrame(r, true);
    Line("sent:  " + HexBytes(sent.data(), FRAME_SIZE));
    Line("reply: " + HexBytes(r.data(), FRAME_SIZE) + "  " + name);
    if (m_opt.json)
        BeginJson()
            .Field("sent", HexBytes(sent.data(), FRAME_SIZE))
            .Field("reply", HexBytes(r.data(), FRAME_SIZE))
            .Field("name", name);
    return m_opt.json ? FinishJson() : EXIT_DONE;
}

int CliApp::Monitor() {
    if (const int rc = OpenLink()) return rc;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    // Every frame, good checksum or not, reaches the tracer.
    const bool json = m_opt.json;
    long frames = 0;
    // Printing happens in the tracer, which sees frames before the checksum test; NextFrame below
    // only drains the queue.
    m_link.SetTracer([&](CliLink::Direction dir, const std::uint8_t* p, std::size_t n) {
        // Skips outgoing data and anything that is not one full frame.
        if (dir != CliLink::Direction::In || n != FRAME_SIZE) return;
        SCmdFrame f;
        std::copy(p, p + n, f.data());
        ++frames;
        if (json) {
            JsonWriter j;
            j.BeginObject()
                .Field("time", TimeStamp())
                .Field("dir", "in")
                .Field("hex", HexBytes(p, n));
            j.Field("name", DescribeFrame(f, true))
                .Field("checksum_ok", f.ChecksumOk())
                .EndObject();
            std::cout << j.Text() << std::endl;
        } else {
            std::cout << TimeStamp() << " <- " << HexBytes(p, n) << "  " << DescribeFrame(f, true)
                      << std::endl;
        }
    });
    if (!json) std::cerr << "monitoring " << m_link.Name() << " (Ctrl-C ends)\n";
    // A timeout of 0 or less runs until an interrupt or a link failure.
    const auto end = m_opt.timeoutMs > 0 ? Clock::now() + std::chrono::milliseconds(m_opt.timeoutMs)
                                         : Clock::time_point::max();
    SCmdFrame f;
    while (!g_interrupted && Clock::now() < end && !m_link.Failed()) {
        // 200 ms slices let the flag set by Ctrl-C end the loop within about one slice.
        const auto slice = std::min(end, Clock::now() + std::chrono::milliseconds(200));
        while (m_link.NextFrame(f, slice)) {
        }
    }
    // A failed link ends with the switch error status even when the timeout had been reached.
    if (m_link.Failed()) {
        std::cerr << "hdmi-matrix: monitor ended: " << m_link.FailReason() << '\n';
        return EXIT_SWITCH;
    }
    if (!json) std::cerr << frames << " frame(s)\n";
    return EXIT_DONE;
}

}  // namespace hmc::cli

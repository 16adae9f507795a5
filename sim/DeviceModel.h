#pragma once
// The simulated 4x2 HDMI matrix switch: its state and how it answers each command. It never
// reads a clock: every call carries the virtual time, and answers fall due after a turnaround.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "sim/DeviceState.h"
#include "sim/FaultPlan.h"
#include "sim/FrameAssembler.h"
#include "sim/NetworkIdentity.h"

namespace hmc::sim {

// Something to do on a link: write bytes, or drop the link.
struct Emission {
    int link = 0;  // ALL_LINKS: every open link
    std::vector<std::uint8_t> bytes;
    bool hangUp = false;
    std::int64_t dueMs = 0;
};

inline constexpr int ALL_LINKS = -1;

struct ModelConfig {
    std::int64_t turnaroundMinMs = 0;
    std::int64_t turnaroundMaxMs = 5;
    std::int64_t restartDelayMs = 4000;  // from the last firmware block to the restart answer
    std::int64_t blockTimeoutMs = 2000;  // an announced block must start and flow within this
    std::uint32_t seed = 1;              // for the turnaround within [min, max]
};

// Trace of frames and blocks as the switch reads them (dir 'I') or wrote them (dir 'O').
using TraceFn =
    std::function<void(int link, char dir, const std::uint8_t* p, std::size_t n, const char* note)>;

class DeviceModel {
public:
    explicit DeviceModel(ModelConfig config = {});
    ~DeviceModel();
    DeviceModel(const DeviceModel&) = delete;
    DeviceModel& operator=(const DeviceModel&) = delete;

    // Bytes received on a link.
    void Feed(const std::uint8_t* p, std::size_t n, std::int64_t nowMs, int link = 0);
    // The link was closed or reopened: its half-read input and its pending answers go.
    void ResetLink(int link);

    std::optional<std::int64_t> NextDueMs() const;
    // Moves every emission due at nowMs or earlier to out, in due order.
    void TakeDue(std::int64_t nowMs, std::vector<Emission>& out);

    // An unsolicited frame (code and up to 8 parameters), due after the turnaround.
    void SendUnsolicited(Code code, const std::vector<std::uint8_t>& params, std::int64_t nowMs,
                         int link = ALL_LINKS);
    // The switch's own nudge for the automatic EDID choice: 01 05 for output A with marker 88.
    void AnnounceAutoEdid(std::int64_t nowMs, int link = ALL_LINKS);

    const DeviceState& State() const { return m_state; }
    const ModelConfig& Config() const { return m_config; }
    void SetConfig(const ModelConfig& config) { m_config = config; }
    FaultPlan& Faults() { return m_faults; }
    NetworkIdentity& Network() { return m_network; }
    const NetworkIdentity& Network() const { return m_network; }
    void SetTrace(TraceFn trace) { m_trace = std::move(trace); }

    // Scenario setters; inputs 1..4, outputs 1..2. They return false on a number out of range.
    bool ConnectSource(int input, bool connected);
    bool ConnectDisplay(int output, bool connected);
    bool SetRoute(int output, int input);
    bool SetArc(int output, bool on);
    bool SetOutputEnabled(int output, bool enabled);
    void SetBeep(bool on) { m_state.beepOn = on; }
    bool SetEdidStatus(int input, std::uint8_t status);
    void SetIdentity(std::uint8_t deviceType, std::uint8_t portsA, std::uint8_t portsB,
                     std::uint8_t major, std::uint8_t minor);

private:
    class LinkSink;
    struct Reply {
        Code code;
        std::array<std::uint8_t, 8> p{};
        bool firmwareBlockAck = false;
    };

    void HandleFrame(int link, const std::uint8_t* f, std::int64_t nowMs);
    void HandleBlock(int link, const std::uint8_t* b, Code announcer, std::int64_t nowMs);
    std::optional<Reply> Answer(int link, const std::uint8_t* f, std::int64_t nowMs);
    std::optional<Reply> AnswerEdid(int link, Code c, const std::uint8_t* p, std::int64_t nowMs);
    std::optional<Reply> AnswerFirmware(int link, const std::uint8_t* p, std::int64_t nowMs);
    void Emit(int link, const Reply& r, Code commandCode, std::int64_t nowMs);
    void Queue(Emission e);
    std::int64_t Turnaround();
    FrameAssembler& Assembler(int link);

    ModelConfig m_config;
    DeviceState m_state;
    NetworkIdentity m_network;
    FaultPlan m_faults;
    TraceFn m_trace;
    std::map<int, FrameAssembler> m_links;
    std::vector<Emission> m_pending;  // sorted by due time, stable
    std::uint32_t m_rng;

    // EDID upload in progress.
    bool m_edidArmed = false;            // 03 08 seen
    std::optional<Code> m_edidStepCode;  // 03 07 or 03 06 after step 1
    int m_edidTarget = 0;                // input 1..4, 0 = all
    std::array<std::uint8_t, 8> m_edidStep2{};

    // Firmware block announced by the last header.
    FirmwareHeader m_fwPendingHeader;
    std::optional<FirmwareHeader> m_fwLastAckedHeader;  // when its ack was plain
    std::size_t m_fwLastAckedOffset = 0;
};

}  // namespace hmc::sim

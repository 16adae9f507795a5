/*
 * Bytes fed on a link pass through that link's FrameAssembler, whose sink hands each whole frame
 * to HandleFrame and each announced data block to HandleBlock. HandleFrame asks Answer for a
 * reply. Answer passes EDID-class codes to AnswerEdid and the firmware code to AnswerFirmware.
 * Emit runs the reply through the fault plan, builds the frame and queues it in m_pending, due
 * after a turnaround. Callers poll NextDueMs and TakeDue to collect the emissions in due order.
 * EDID upload and firmware transfer are exchanges of several steps whose progress sits in m_state
 * and the m_edid/m_fw members, so the order of commands decides what is accepted.
 */
#include "sim/DeviceModel.h"

#include <algorithm>

namespace hmc::sim {

namespace {

// Reads the two command code bytes from their fixed positions in the frame.
Code CodeOf(const std::uint8_t* f) { return Code{f[FRAME_CODE_1], f[FRAME_CODE_2]}; }

// Port numbers are 1-based. Every array access below uses n - 1 only after one of these checks has
// passed.
bool ValidInput(int n) { return n >= 1 && n <= NUM_INPUTS; }
bool ValidOutput(int n) { return n >= 1 && n <= NUM_OUTPUTS; }

// Status value an entry number of 03 01 / 03 02 gives, if the entry exists.
std::optional<std::uint8_t> EntryStatus(std::uint8_t entry) {
    // A fixed entry's status is one below its number, so entry 04 gives status 03 if it lies in
    // the fixed range. Any other entry gives nullopt, which the callers turn into a refusal.
    if (entry >= ENTRY_FIRST && entry <= ENTRY_LAST_FIXED)
        return static_cast<std::uint8_t>(entry - 1);
    if (entry == ENTRY_AUTO) return EDID_AUTO;
    return std::nullopt;
}

std::uint8_t Connected(bool c) { return c ? CONNECTED : NOT_CONNECTED; }

}  // namespace

// Routes one link's assembled frames and blocks into the model.
class DeviceModel::LinkSink : public FrameAssembler::Sink {
public:
    // A LinkSink is built for each Feed call and carries the link number, so the model's handlers
    // know which link the data came from.
    LinkSink(DeviceModel& m, int link) : m_model(m), m_link(link) {}
    void OnFrame(const std::uint8_t* f, std::int64_t now) override {
        m_model.HandleFrame(m_link, f, now);
    }
    void OnBlock(const std::uint8_t* b, Code announcer, std::int64_t now) override {
        m_model.HandleBlock(m_link, b, announcer, now);
    }
    // Frames with a bad checksum are counted and traced but never answered.
    void OnBadFrame(const std::uint8_t* f, std::int64_t) override {
        ++m_model.m_state.badChecksumFrames;
        if (m_model.m_trace) m_model.m_trace(m_link, 'I', f, FRAME_SIZE, "bad checksum, ignored");
    }

private:
    DeviceModel& m_model;
    int m_link;
};

// Setting the low bit of the seed means a seed of 0 starts the generator at 1.
DeviceModel::DeviceModel(ModelConfig config) : m_config(config), m_rng(config.seed | 1u) {}
DeviceModel::~DeviceModel() = default;

// The link's assembler is created on first use with the block timeout configured at that moment. A
// later SetConfig does not change the timeout already passed to an existing assembler.
FrameAssembler& DeviceModel::Assembler(int link) {
    auto it = m_links.find(link);
    if (it == m_links.end())
        it = m_links.emplace(link, FrameAssembler(m_config.blockTimeoutMs)).first;
    return it->second;
}

// The sink is a local, so it serves only this one Push call.
void DeviceModel::Feed(const std::uint8_t* p, std::size_t n, std::int64_t nowMs, int link) {
    LinkSink sink(*this, link);
    Assembler(link).Push(p, n, nowMs, sink);
}

// Erasing the assembler drops any half-read frame and any expected block; the next Feed creates a
// fresh one. Only emissions queued for this exact link number are removed, so ones queued for
// ALL_LINKS stay.
void DeviceModel::ResetLink(int link) {
    m_links.erase(link);
    std::erase_if(m_pending, [link](const Emission& e) { return e.link == link; });
}

// m_pending is kept sorted by due time, so its front is the earliest emission.
std::optional<std::int64_t> DeviceModel::NextDueMs() const {
    if (m_pending.empty()) return std::nullopt;
    return m_pending.front().dueMs;
}

// Because the queue is sorted, every entry before the first one not yet due is due. The moved-from
// entries are erased only after the loop, so none of them stay in the queue.
void DeviceModel::TakeDue(std::int64_t nowMs, std::vector<Emission>& out) {
    auto end = std::find_if(m_pending.begin(), m_pending.end(),
                            [nowMs](const Emission& e) { return e.dueMs > nowMs; });
    for (auto it = m_pending.begin(); it != end; ++it) {
        if (m_trace && !it->hangUp) m_trace(it->link, 'O', it->bytes.data(), it->bytes.size(), "");
        if (m_trace && it->hangUp) m_trace(it->link, 'O', nullptr, 0, "hang-up");
        out.push_back(std::move(*it));
    }
    m_pending.erase(m_pending.begin(), end);
}

// upper_bound inserts after every entry with the same due time. Two emissions both due at 10
// therefore leave in the order they were queued.
void DeviceModel::Queue(Emission e) {
    auto pos = std::upper_bound(m_pending.begin(), m_pending.end(), e.dueMs,
                                [](std::int64_t due, const Emission& x) { return due < x.dueMs; });
    m_pending.insert(pos, std::move(e));
}

// hi is clamped to lo, so a maximum below the minimum gives a fixed turnaround. Otherwise the
// generator is stepped and its bits above the low eight are taken modulo the range width. With min
// 0 and max 5 this gives a value from 0 to 5.
std::int64_t DeviceModel::Turnaround() {
    std::int64_t lo = m_config.turnaroundMinMs;
    std::int64_t hi = std::max(lo, m_config.turnaroundMaxMs);
    if (hi == lo) return lo;
    m_rng = m_rng * 1664525u + 1013904223u;
    return lo + static_cast<std::int64_t>((m_rng >> 8) % static_cast<std::uint32_t>(hi - lo + 1));
}

// Only the first 8 parameters are used; missing ones stay 0. Unsolicited frames skip the fault
// plan, because they are queued directly.
void DeviceModel::SendUnsolicited(Code code, const std::vector<std::uint8_t>& params,
                                  std::int64_t nowMs, int link) {
    std::vector<std::uint8_t> f(FRAME_SIZE, 0);
    f[0] = FRAME_HEADER_1;
    f[1] = FRAME_HEADER_2;
    f[FRAME_CODE_1] = code.c1;
    f[FRAME_CODE_2] = code.c2;
    for (std::size_t i = 0; i < params.size() && i < 8; ++i) f[FRAME_P0 + i] = params[i];
    f[FRAME_CHECKSUM] = FrameChecksum(f.data());
    Queue(Emission{link, std::move(f), false, nowMs + Turnaround()});
}

// Sends output 1 with output A's connection byte and AUTO_MARKER in P6, the same marker that
// Answer echoes for an OUTPUT_STATUS query.
void DeviceModel::AnnounceAutoEdid(std::int64_t nowMs, int link) {
    SendUnsolicited(code::OUTPUT_STATUS,
                    {1, 0, Connected(m_state.displayConnected[0]), 0, 0, 0, AUTO_MARKER}, nowMs,
                    link);
}

// The input is traced before the reply is queued. The note "no answer" also covers frames that
// announce a block (EDID step 2, firmware header), whose acknowledgement comes later from
// HandleBlock.
void DeviceModel::HandleFrame(int link, const std::uint8_t* f, std::int64_t nowMs) {
    std::optional<Reply> r = Answer(link, f, nowMs);
    const char* note = r ? "" : "no answer";
    if (m_trace) m_trace(link, 'I', f, FRAME_SIZE, note);
    if (r) Emit(link, *r, CodeOf(f), nowMs);
}

// Faults are chosen by the command's code, and ack-only faults are chosen only when the reply is a
// firmware block acknowledgement.
void DeviceModel::Emit(int link, const Reply& r, Code commandCode, std::int64_t nowMs) {
    FaultEffect fx = m_faults.Select(commandCode, r.firmwareBlockAck);
    std::array<std::uint8_t, FRAME_SIZE> f{FRAME_HEADER_1, FRAME_HEADER_2, r.code.c1, r.code.c2};
    std::copy(r.p.begin(), r.p.end(), f.begin() + FRAME_P0);
    // With a skip answer, HandleBlock has already advanced the write offset by BLOCK_DATA_SIZE.
    // The addition puts the next block FW_SKIP_BYTES past the acknowledged one.
    if (r.firmwareBlockAck && fx.ackP6) {
        f[FRAME_P0 + 6] = *fx.ackP6;
        m_fwLastAckedHeader.reset();  // the next header may look like this one
        // Told to skip, the sender's next block is the one 4 KiB after the acknowledged one.
        if (*fx.ackP6 == FW_ACK_B0) m_state.firmwareWriteOffset += FW_SKIP_BYTES - BLOCK_DATA_SIZE;
    }

    // A hang-up outranks every other effect and is queued with the full delay. A silent reply
    // queues nothing. Either way, the rules' counters in the fault plan have already advanced.
    std::int64_t due = nowMs + Turnaround() + fx.delayMs;
    if (fx.hangUp) {
        Queue(Emission{link, {}, true, due});
        return;
    }
    if (fx.silent) return;
    // Explicit parameter values replace those bytes. A "wrong" fault with no values flips P0 and
    // P2 instead, so the reply still differs from the correct one.
    if (fx.wrongParams) {
        bool any = std::any_of(fx.setParams.begin(), fx.setParams.end(),
                               [](const auto& v) { return v.has_value(); });
        for (std::size_t i = 0; i < 8; ++i) {
            if (fx.setParams[i]) f[FRAME_P0 + i] = *fx.setParams[i];
        }
        if (!any) {
            f[FRAME_P0] ^= 0x5A;
            f[FRAME_P0 + 2] ^= 0x5A;
        }
    }
    // The checksum is computed after the parameter faults, so wrong parameters arrive with a valid
    // checksum unless a bad checksum is also selected.
    f[FRAME_CHECKSUM] = FrameChecksum(f.data());
    if (fx.badChecksum) f[FRAME_CHECKSUM] ^= 0x55;

    // Stray bytes come first in the same emission, then the reply frame, then any extra frame.
    Emission e{link, fx.stray, false, due};
    e.bytes.insert(e.bytes.end(), f.begin(), f.end());
    if (!fx.extra.empty()) {
        // The extra frame holds the header, the rule's two code bytes and up to 8 parameters; its
        // other bytes stay 0 and it gets its own valid checksum.
        std::array<std::uint8_t, FRAME_SIZE> x{FRAME_HEADER_1, FRAME_HEADER_2};
        std::copy(fx.extra.begin(), fx.extra.end(), x.begin() + FRAME_CODE_1);
        x[FRAME_CHECKSUM] = FrameChecksum(x.data());
        e.bytes.insert(e.bytes.end(), x.begin(), x.end());
    }
    Queue(std::move(e));
}

// While the switch is restarting, frames are ignored without being counted. The first frame at or
// after restartDoneMs ends the restart, is counted in restarts and is then answered normally.
std::optional<DeviceModel::Reply> DeviceModel::Answer(int link, const std::uint8_t* f,
                                                      std::int64_t nowMs) {
    const Code c = CodeOf(f);
    const std::uint8_t* p = f + FRAME_P0;
    DeviceState& s = m_state;

    if (s.firmwarePhase == FirmwarePhase::Restarting) {
        if (nowMs < s.restartDoneMs) return std::nullopt;  // still booting: deaf
        s.firmwarePhase = FirmwarePhase::Idle;
        ++s.restarts;
    }

    // The reply echoes the command code, and its parameters are zero unless set below.
    Reply r{c, {}};
    auto& q = r.p;
    if (c == code::DEVICE_TYPE) {
        q[0] = s.deviceType;
        q[6] = p[6];
        return r;
    }
    if (c == code::DEVICE_SIZE) {
        q[0] = s.portCountA;
        q[2] = s.portCountB;
        q[6] = p[6];
        return r;
    }
    if (c == code::DEVICE_VERSION) {
        q[0] = s.versionMajor;
        q[2] = s.versionMinor;
        q[6] = p[6];
        return r;
    }
    if (c == code::INPUT_STATUS) {
        if (!ValidInput(p[0])) return std::nullopt;
        q[0] = p[0];
        q[2] = Connected(s.sourceConnected[p[0] - 1]);
        return r;
    }
    if (c == code::OUTPUT_STATUS) {
        if (!ValidOutput(p[0])) return std::nullopt;
        q[0] = p[0];
        q[2] = Connected(s.displayConnected[p[0] - 1]);
        // The auto marker is echoed only when the query carried it, which is how an answer to
        // AnnounceAutoEdid's form stays recognisable.
        q[6] = p[6] == AUTO_MARKER ? AUTO_MARKER : 0x00;
        return r;
    }
    if (c == code::BEEP_STATUS) {
        q[0] = ACK;
        // Reports 00 when the beep is on and FF when it is off.
        q[2] = s.beepOn ? 0x00 : 0xFF;
        return r;
    }
    if (c == code::EDID_STATUS) {
        if (!ValidInput(p[0])) return std::nullopt;
        q[0] = p[0];
        q[2] = s.edidStatus[p[0] - 1];
        return r;
    }
    if (c == code::ROUTE_STATUS) {
        if (!ValidOutput(p[0])) return std::nullopt;
        q[0] = p[0];
        q[2] = s.route[p[0] - 1];
        return r;
    }
    if (c == code::ROUTE_SET) {
        // The requested output is echoed even in a refusal.
        q[2] = p[2];
        if (!ValidInput(p[0]) || !ValidOutput(p[2])) {
            q[0] = NAK;
            return r;
        }
        s.route[p[2] - 1] = p[0];
        q[0] = ACK;
        return r;
    }
    if (c == code::BEEP_SET) {
        // Turning the beep on needs BEEP_ON_TAG in P2, while off accepts any P2. Anything else is
        // refused and leaves the state unchanged. P2 of the reply always reports the resulting
        // state.
        if (p[0] == ON && p[2] == BEEP_ON_TAG)
            s.beepOn = true;
        else if (p[0] == OFF)
            s.beepOn = false;
        else
            q[0] = NAK;
        q[2] = s.beepOn ? BEEP_ON_TAG : 0x00;
        return r;
    }
    if (c == code::ARC_SET) {
        q[2] = p[2];
        q[6] = p[6];
        // A valid ARC command repeats its P0 (on or off) in P6 and names a valid output in P2.
        if ((p[0] != ON && p[0] != OFF) || p[6] != p[0] || !ValidOutput(p[2])) {
            q[0] = NAK;
            return r;
        }
        s.arcOn[p[2] - 1] = p[0] == ON;
        q[0] = ACK;
        return r;
    }
    if (c == code::ARC_STATUS) {
        if (!ValidOutput(p[2])) return std::nullopt;
        q[0] = s.arcOn[p[2] - 1] ? ON : OFF;
        q[2] = p[2];
        return r;
    }
    // P1 = 01 selects output A and P3 = 01 output B, either or both. A command selecting neither
    // is refused.
    if (c == code::OUTPUT_ENABLE || c == code::OUTPUT_DISABLE) {
        q[1] = p[1];
        q[3] = p[3];
        if (p[1] != 0x01 && p[3] != 0x01) {
            q[0] = NAK;
            return r;
        }
        bool enable = c == code::OUTPUT_ENABLE;
        if (p[1] == 0x01) s.outputEnabled[0] = enable;
        if (p[3] == 0x01) s.outputEnabled[1] = enable;
        q[0] = ACK;
        return r;
    }
    if (c == code::OUTPUT_ENABLE_STATUS) {
        // The status reports 00 for an enabled output and 01 for a disabled one.
        q[1] = s.outputEnabled[0] ? 0x00 : 0x01;
        q[3] = s.outputEnabled[1] ? 0x00 : 0x01;
        return r;
    }
    if (c == code::EDID_FALLBACK) {
        // The fallback replaces the EDID status of every input, including uploaded ones; their
        // uploaded data is kept.
        s.edidStatus.fill(s.fallbackEdidStatus);
        q[0] = ACK;
        return r;
    }
    // Any other EDID-class code goes to AnswerEdid, which counts unknown codes of its class
    // itself.
    if (c.c1 == 0x03) return AnswerEdid(link, c, p, nowMs);
    if (c == code::FIRMWARE) return AnswerFirmware(link, p, nowMs);

    ++s.unknownCommands;
    return std::nullopt;
}

std::optional<DeviceModel::Reply> DeviceModel::AnswerEdid(int link, Code c, const std::uint8_t* p,
                                                          std::int64_t nowMs) {
    DeviceState& s = m_state;
    Reply r{c, {}};
    auto& q = r.p;
    // Settings are acknowledged with P0 = P1 = 0 and the command's P2, P3; refused with P0 = 01.
    q[2] = p[2];
    q[3] = p[3];
    // A refusal keeps the P2 and P3 already echoed.
    auto refuse = [&]() {
        q[0] = NAK;
        return r;
    };

    // The "all" variants ignore P2; the single variants need a valid input there.
    if (c == code::FIXED_EDID_ALL || c == code::FIXED_EDID) {
        auto status = EntryStatus(p[0]);
        bool all = c == code::FIXED_EDID_ALL;
        if (!status || (!all && !ValidInput(p[2]))) return refuse();
        for (int i = 1; i <= NUM_INPUTS; ++i) {
            if (all || i == p[2]) s.edidStatus[i - 1] = *status;
        }
        return r;
    }
    if (c == code::COPY_EDID_ALL || c == code::COPY_EDID) {
        bool all = c == code::COPY_EDID_ALL;
        if (!ValidOutput(p[0]) || (!all && !ValidInput(p[2]))) return refuse();
        // Copying from an output with no display attached is refused. Output 1 gives EDID_COPY_A,
        // and any other valid output gives EDID_COPY_B.
        if (!s.displayConnected[p[0] - 1]) return refuse();  // nothing to copy from
        std::uint8_t status = p[0] == 1 ? EDID_COPY_A : EDID_COPY_B;
        for (int i = 1; i <= NUM_INPUTS; ++i) {
            if (all || i == p[2]) s.edidStatus[i - 1] = status;
        }
        return r;
    }
    if (c == code::UPLOAD_EDID_BEGIN) {
        // The begin reply clears the echoed P2 and P3, so a correct begin is answered with zeros
        // and EDID_FILE_TAG in P6.
        r.p = {};
        if (p[0] != OFF || p[6] != EDID_FILE_TAG) {
            q[0] = NAK;
            return r;
        }
        // Arming also discards any step 1 done before, so the upload starts over.
        m_edidArmed = true;
        m_edidStepCode.reset();
        q[6] = EDID_FILE_TAG;
        return r;
    }
    if (c == code::UPLOAD_EDID || c == code::UPLOAD_EDID_ALL) {
        bool all = c == code::UPLOAD_EDID_ALL;
        // Step 2 must use exactly the code of step 1; a step 1 with UPLOAD_EDID followed by a step
        // 2 with UPLOAD_EDID_ALL is refused. Its parameters are kept for the P2 and P3 of the
        // final acknowledgement.
        if (p[0] == LAST_BLOCK && p[3] == 0x01) {
            // Step 2: the block follows; it is acknowledged once it has arrived intact.
            if (!m_edidStepCode || !(*m_edidStepCode == c)) return refuse();
            std::copy_n(p, 8, m_edidStep2.begin());
            Assembler(link).ExpectBlock(c, nowMs);
            return std::nullopt;
        }
        // Step 1 leaves the upload armed, so it may be repeated with another target before step 2.
        r.p = {};
        bool targetOk = all ? p[0] == ALL_INPUTS_UPLOAD : ValidInput(p[0]);
        if (!m_edidArmed || p[1] != OFF || !targetOk) {
            q[0] = NAK;
            return r;
        }
        m_edidStepCode = c;
        m_edidTarget = all ? 0 : p[0];
        q[0] = READY;
        return r;
    }
    ++s.unknownCommands;
    return std::nullopt;
}

std::optional<DeviceModel::Reply> DeviceModel::AnswerFirmware(int link, const std::uint8_t* p,
                                                              std::int64_t nowMs) {
    DeviceState& s = m_state;
    Reply r{code::FIRMWARE, {}};
    auto& q = r.p;
    // A firmware header is a normal or last block marker in P0, with 01 in both P3 and P4.
    const bool header = (p[0] == FW_BLOCK || p[0] == LAST_BLOCK) && p[3] == 0x01 && p[4] == 0x01;

    // Start is accepted from any phase that reaches this point, and it moves a transfer in
    // progress back to Accepted.
    if (p[0] == FW_START) {
        s.firmwarePhase = FirmwarePhase::Accepted;
        q[0] = READY;
        return r;
    }
    // The mode command is ignored while idle. After Accepted it is echoed with FW_MODE_TAG, and a
    // repeat in a later phase echoes it without changing the phase.
    if (p[0] == FW_MODE && p[6] == FW_MODE_TAG) {
        if (s.firmwarePhase == FirmwarePhase::Idle) return std::nullopt;
        if (s.firmwarePhase == FirmwarePhase::Accepted)
            s.firmwarePhase = FirmwarePhase::UpgradeMode;
        q[6] = FW_MODE_TAG;
        return r;
    }
    // Prepare needs upgrade mode or a later phase, and it discards everything written so far.
    if (p[0] == FW_PREPARE) {
        if (s.firmwarePhase == FirmwarePhase::Idle || s.firmwarePhase == FirmwarePhase::Accepted)
            return std::nullopt;
        // Prepare (again) starts the image from its first block, as the sender does.
        s.firmwarePhase = FirmwarePhase::Transfer;
        s.firmwareImage.clear();
        s.firmwareHeaders.clear();
        s.firmwareWriteOffset = 0;
        s.firmwareBlocksAcked = 0;
        m_fwLastAckedHeader.reset();
        return r;
    }
    // A header outside the Transfer phase falls through and is ignored. Inside it, no reply is
    // sent until the block arrives.
    if (header && s.firmwarePhase == FirmwarePhase::Transfer) {
        m_fwPendingHeader = FirmwareHeader{p[0], p[5], p[6]};
        Assembler(link).ExpectBlock(code::FIRMWARE, nowMs);
        return std::nullopt;
    }
    return std::nullopt;  // out of sequence: ignored
}

void DeviceModel::HandleBlock(int link, const std::uint8_t* b, Code announcer, std::int64_t nowMs) {
    DeviceState& s = m_state;
    // The block's first byte is the checksum of the bytes after it.
    const bool ok = BlockChecksum(b + 1) == b[0];
    if (m_trace) m_trace(link, 'I', b, BLOCK_SIZE, ok ? "data block" : "data block, bad checksum");
    if (!ok) {
        ++s.badBlocks;  // not acknowledged: the sender repeats it after its time-out
        return;
    }

    // An EDID block counts only if its announcer matches step 1. Its BLOCK_SIZE - 1 data bytes go
    // to every target input, and the upload is disarmed, so another upload needs a new begin.
    if (!(announcer == code::FIRMWARE)) {
        if (!m_edidStepCode || !(*m_edidStepCode == announcer)) return;
        std::vector<std::uint8_t> edid(b + 1, b + BLOCK_SIZE);
        for (int i = 1; i <= NUM_INPUTS; ++i) {
            if (m_edidTarget == 0 || i == m_edidTarget) {
                s.uploadedEdid[i - 1] = edid;
                s.edidStatus[i - 1] = EDID_UPLOADED;
            }
        }
        Reply r{*m_edidStepCode, {}};
        r.p[2] = m_edidStep2[2];
        r.p[3] = m_edidStep2[3];
        Code c = *m_edidStepCode;
        m_edidStepCode.reset();
        m_edidArmed = false;
        Emit(link, r, c, nowMs);
        return;
    }
    // A firmware block arriving outside the Transfer phase is dropped without an answer.
    if (s.firmwarePhase != FirmwarePhase::Transfer) return;

    // A header identical to the one acknowledged last (after a plain acknowledgement the next
    // header always differs) means the acknowledgement got lost: the block is written again in
    // its old place.
    std::size_t offset = s.firmwareWriteOffset;
    // Suppose a block at offset 0 is acknowledged, the acknowledgement is lost, and the same
    // header arrives again. The block is rewritten at offset 0, the count and write offset stay
    // put, and the header is still appended to firmwareHeaders.
    bool resend = m_fwLastAckedHeader && *m_fwLastAckedHeader == m_fwPendingHeader;
    if (resend) offset = m_fwLastAckedOffset;
    // Gaps left by a skip answer are filled with 0xFF before the copy.
    if (s.firmwareImage.size() < offset + BLOCK_DATA_SIZE)
        s.firmwareImage.resize(offset + BLOCK_DATA_SIZE, 0xFF);  // erased flash in any gap
    std::copy(b + 1, b + BLOCK_SIZE, s.firmwareImage.begin() + static_cast<std::ptrdiff_t>(offset));
    s.firmwareHeaders.push_back(m_fwPendingHeader);
    if (!resend) {
        ++s.firmwareBlocksAcked;
        s.firmwareWriteOffset = offset + BLOCK_DATA_SIZE;
    }
    m_fwLastAckedHeader = m_fwPendingHeader;
    m_fwLastAckedOffset = offset;

    // Setting firmwareBlockAck lets ack-only faults apply. P2 carries only the low byte of the
    // count, so the 256th block reports 00.
    Reply r{code::FIRMWARE, {}, true};
    r.p[0] = ACK;
    r.p[2] = static_cast<std::uint8_t>(s.firmwareBlocksAcked & 0xFF);
    r.p[3] = 0x01;
    r.p[4] = 0x01;
    r.p[5] = m_fwPendingHeader.p5;
    r.p[6] = FW_ACK_PLAIN;
    // The last block's acknowledgement is still emitted, and afterwards Answer ignores frames
    // until the restart delay has passed.
    if (m_fwPendingHeader.p0 == LAST_BLOCK) {
        s.firmwarePhase = FirmwarePhase::Restarting;
        s.restartDoneMs = nowMs + m_config.restartDelayMs;
    }
    Emit(link, r, code::FIRMWARE, nowMs);
}

// The scenario setters change the state directly and never queue an answer.
bool DeviceModel::ConnectSource(int input, bool connected) {
    if (!ValidInput(input)) return false;
    m_state.sourceConnected[input - 1] = connected;
    return true;
}

bool DeviceModel::ConnectDisplay(int output, bool connected) {
    if (!ValidOutput(output)) return false;
    m_state.displayConnected[output - 1] = connected;
    return true;
}

bool DeviceModel::SetRoute(int output, int input) {
    if (!ValidOutput(output) || !ValidInput(input)) return false;
    m_state.route[output - 1] = static_cast<std::uint8_t>(input);
    return true;
}

bool DeviceModel::SetArc(int output, bool on) {
    if (!ValidOutput(output)) return false;
    m_state.arcOn[output - 1] = on;
    return true;
}

bool DeviceModel::SetOutputEnabled(int output, bool enabled) {
    if (!ValidOutput(output)) return false;
    m_state.outputEnabled[output - 1] = enabled;
    return true;
}

bool DeviceModel::SetEdidStatus(int input, std::uint8_t status) {
    if (!ValidInput(input)) return false;
    m_state.edidStatus[input - 1] = status;
    return true;
}

void DeviceModel::SetIdentity(std::uint8_t deviceType, std::uint8_t portsA, std::uint8_t portsB,
                              std::uint8_t major, std::uint8_t minor) {
    // The identity values are stored unchecked and reported by the identification queries.
    m_state.deviceType = deviceType;
    m_state.portCountA = portsA;
    m_state.portCountB = portsB;
    m_state.versionMajor = major;
    m_state.versionMinor = minor;
}

}  // namespace hmc::sim

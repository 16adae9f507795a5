/*
 * Drives a CSwitchArbiter against a sim::DeviceModel on VirtualTimers: each write the arbiter
 * makes is logged in line and reaches the model after its wire time, and the model's due emissions
 * come back to the arbiter the same way. Each TestClient registers a sink with the arbiter and
 * owns two CClientStreams: its sends reach the arbiter TCP_MS later as frames and blocks, and the
 * arbiter's bytes reach it TCP_MS later as logged frames handed to OnFrame. Poller, EdidUploader
 * and FirmwareClient script their next step in OnFrame. Unplug bumps an epoch that pending line
 * callbacks check, so nothing in flight arrives afterwards.
 */
#pragma once
// The arbitration of one switch on a virtual clock: the simulated switch's model behind a
// virtual serial line (19200 baud 8N2 wire time both ways), and scripted TCP clients whose bytes
// pass through the same stream cutter as the gateway's real clients. A test reads like a
// session: clients start at virtual times, the clock runs, each client's log is checked.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gateway/CSwitchArbiter.h"
#include "gateway/ClientStream.h"
#include "protocol/CommandCatalogue.h"
#include "protocol/FirmwareTransfer.h"
#include "protocol/ReplyMatch.h"
#include "sim/DeviceModel.h"
#include "tests/gateway/VirtualTimers.h"

namespace hmc::gw::test {

// Milliseconds for n bytes at 19200 baud with 11 bits per byte (start, eight data, two stop),
// rounded up: one byte takes 0.57 ms and counts as 1, 128 bytes take 73.3 ms and count as 74.
inline std::int64_t WireMs(std::size_t n) {
    return static_cast<std::int64_t>((n * 11 * 1000 + 19199) / 19200);
}

// Upper-case hex with single spaces between bytes, so {0x0A, 0xFF} gives "0A FF"; used to print
// frames in failure messages.
inline std::string HexOf(const std::uint8_t* p, std::size_t n) {
    static const char* H = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += H[p[i] >> 4];
        s += H[p[i] & 15];
    }
    return s;
}
inline std::string HexOf(const SCmdFrame& f) { return HexOf(f.data(), FRAME_SIZE); }

// Returns a completed copy and leaves the argument as it was; Poller needs it because SendFrame
// completes only its own copy, so the stored query must be completed again to match what went out.
inline SCmdFrame Complete(SCmdFrame f) {
    f.CompleteChecksum();
    return f;
}

class ArbiterRig;

// A scripted TCP client. Subclasses react to the frames they receive.
class TestClient {
public:
    // The client has no id and no streams until Connect.
    explicit TestClient(ArbiterRig& rig, std::string name);
    virtual ~TestClient() = default;

    void Connect();
    void Disconnect();
    bool Connected() const { return m_connected; }
    // Writes a frame (checksum completed) on the client's connection.
    void SendFrame(SCmdFrame f);
    void SendBytes(const std::vector<std::uint8_t>& bytes);
    void SendBlock(SDataBlock b);

    const std::string& Name() const { return m_name; }
    ClientId Id() const { return m_id; }
    const std::vector<SCmdFrame>& Sent() const { return m_sent; }
    const std::vector<SCmdFrame>& Received() const { return m_received; }
    // Frames received that answer none of the commands this client sent.
    std::vector<std::string> Foreign() const;
    // True once the arbiter refused a frame or the stream could not take the bytes; the client is
    // then disconnected.
    bool CutOff() const { return m_cutOff; }
    bool Done() const { return m_done; }

protected:
    // Called for each frame the arbiter sends this client, after it is logged in Received; the
    // base class ignores it.
    virtual void OnFrame(const SCmdFrame&) {}
    ArbiterRig& m_rig;
    // Set by subclasses when their script is finished; the base client never sets it.
    bool m_done = false;

private:
    friend class ArbiterRig;
    void Deliver(const std::vector<std::uint8_t>& bytes);

    std::string m_name;
    ClientId m_id = 0;
    bool m_connected = false;
    bool m_cutOff = false;
    // True while the arbiter takes this client's bytes whole through ClientBytes; the first bytes
    // it then declines reset the stream before being fed, so cutting starts over.
    bool m_raw = false;
    std::vector<SCmdFrame> m_sent;
    std::vector<SCmdFrame> m_received;
    std::unique_ptr<CClientStream> m_rxStream;  // the gateway's side: client -> switch
    std::unique_ptr<CClientStream> m_txStream;  // the client's side: gateway -> client
};

class ArbiterRig {
public:
    static constexpr std::int64_t TCP_MS = 1;  // loopback delay each way

    struct SLineWrite {
        std::int64_t atMs;
        std::vector<std::uint8_t> bytes;
    };

    // The line counts as up from the start, before any client connects.
    explicit ArbiterRig(sim::ModelConfig config = {}) : model(config) { arbiter.LineOpened(); }

    VirtualTimers timers;
    sim::DeviceModel model;
    // Each successful write with the virtual time it was made, before its wire time; writes while
    // unplugged are refused and not recorded.
    std::vector<SLineWrite> line;  // everything written to the switch
    CSwitchArbiter arbiter{
        timers, [this](const std::uint8_t* p, std::size_t n) { return WriteLine(p, n); }};
    bool lineUp = true;

    // Frames written on the line with this code, with their times.
    std::vector<std::pair<std::int64_t, SCmdFrame>> LineFrames(SCmdCode code) const {
        std::vector<std::pair<std::int64_t, SCmdFrame>> v;
        for (const auto& w : line) {
            // Only writes of exactly one frame's length count, so data blocks and multi-frame
            // writes are skipped.
            if (w.bytes.size() != FRAME_SIZE) continue;
            SCmdFrame f;
            std::copy(w.bytes.begin(), w.bytes.end(), f.bytes.begin());
            if (HasCode(f, code)) v.emplace_back(w.atMs, f);
        }
        return v;
    }

    // Unplugs the line: the arbiter hears it at once; the switch's answers in flight are lost.
    void Unplug() {
        lineUp = false;
        // Callbacks already queued carry the old epoch and return without effect, so bytes on
        // their way to the model and answers on their way back are lost.
        ++m_epoch;
        arbiter.LineClosed();
    }
    void Replug() {
        lineUp = true;
        // The model's link is reset before the arbiter hears the line is back.
        model.ResetLink(0);
        arbiter.LineOpened();
    }

private:
    bool WriteLine(const std::uint8_t* p, std::size_t n) {
        // A false return is how the arbiter learns the line is down.
        if (!lineUp) return false;
        std::vector<std::uint8_t> bytes(p, p + n);
        line.push_back({timers.NowMs(), bytes});
        // The epoch at write time travels with the bytes; an Unplug during their wire time drops
        // them.
        const int epoch = m_epoch;
        timers.Start(static_cast<int>(WireMs(n)), [this, bytes, epoch] {
            if (epoch != m_epoch) return;
            model.Feed(bytes.data(), bytes.size(), timers.NowMs());
            // Feeding may give the model something due, so a pump follows each delivery; this is
            // also what carries out announcements the model queued on its own.
            SchedulePump();
        });
        return true;
    }
    // Schedules a pump at the model's next due time unless one is already pending at or before it.
    // E.g. with a pump pending at 40 ms, an emission due at 55 ms adds nothing, while one due at
    // 30 ms starts a second pump and the one at 40 ms later takes whatever is left.
    void SchedulePump() {
        auto next = model.NextDueMs();
        if (!next || (m_pumpAt >= 0 && m_pumpAt <= *next)) return;
        m_pumpAt = *next;
        const int epoch = m_epoch;
        // Clamped to zero when the due time has already passed.
        timers.Start(static_cast<int>(std::max<std::int64_t>(0, *next - timers.NowMs())), [this,
                                                                                           epoch] {
            // Cleared first so the SchedulePump at the end can set up the next one.
            m_pumpAt = -1;
            std::vector<sim::Emission> out;
            model.TakeDue(timers.NowMs(), out);
            for (auto& e : out) {
                // Hang-up emissions are not passed to the arbiter, and emissions taken after an
                // Unplug are dropped.
                if (e.hangUp || epoch != m_epoch) continue;
                // Each answer travels back for its own wire time and reaches the arbiter only if
                // the line is up and was not unplugged meanwhile.
                timers.Start(static_cast<int>(WireMs(e.bytes.size())), [this, b = e.bytes, epoch] {
                    if (epoch != m_epoch || !lineUp) return;
                    arbiter.LineBytes(b.data(), b.size());
                });
            }
            SchedulePump();
        });
    }
    // -1 when no pump is pending, else the virtual time of the pending one.
    std::int64_t m_pumpAt = -1;
    int m_epoch = 0;
};

inline TestClient::TestClient(ArbiterRig& rig, std::string name)
    : m_rig(rig), m_name(std::move(name)) {}

inline void TestClient::Connect() {
    m_connected = true;
    // The arbiter's sink for this client delays each write by TCP_MS, as a loopback socket would,
    // before it is cut into frames.
    m_id = m_rig.arbiter.AddClient([this](const std::uint8_t* p, std::size_t n) {
        std::vector<std::uint8_t> bytes(p, p + n);
        m_rig.timers.Start(ArbiterRig::TCP_MS, [this, bytes] { Deliver(bytes); });
    });
    // Bytes the client sends, cut as the gateway cuts them: a frame the arbiter refuses cuts this
    // client off, blocks are passed on, and AnnouncesBlock tells the stream which frames are
    // followed by a data block.
    m_rxStream = std::make_unique<CClientStream>(
        [this](const SCmdFrame& f) {
            if (!m_connected) return;
            if (!m_rig.arbiter.ClientFrame(m_id, f)) {
                m_cutOff = true;
                Disconnect();
            }
        },
        [this](const SDataBlock& b) {
            if (m_connected) m_rig.arbiter.ClientBlock(m_id, b);
        },
        [](const SCmdFrame& f) { return CSwitchArbiter::AnnouncesBlock(f); });
    // Bytes from the arbiter are cut into frames here, logged and handed to OnFrame; this side
    // takes no blocks.
    m_txStream = std::make_unique<CClientStream>(
        [this](const SCmdFrame& f) {
            m_received.push_back(f);
            OnFrame(f);
        },
        nullptr, nullptr);
}

inline void TestClient::Disconnect() {
    // Repeated calls do nothing, so the arbiter removes the client once.
    if (!m_connected) return;
    m_connected = false;
    m_rig.arbiter.RemoveClient(m_id);
}

inline void TestClient::SendBytes(const std::vector<std::uint8_t>& bytes) {
    m_rig.timers.Start(ArbiterRig::TCP_MS, [this, bytes] {
        if (!m_connected) return;
        // When the arbiter takes the bytes whole they skip the stream altogether.
        if (m_rig.arbiter.ClientBytes(m_id, bytes.data(), bytes.size())) {
            m_raw = true;
            return;
        }
        if (m_raw) {
            m_raw = false;
            m_rxStream->Reset();
        }
        if (!m_rxStream->Feed(bytes.data(), bytes.size())) {
            m_cutOff = true;
            Disconnect();
        }
    });
}

inline void TestClient::SendFrame(SCmdFrame f) {
    // Completed on the client's copy and logged as sent, so Foreign matches replies against
    // exactly what went out.
    f.CompleteChecksum();
    m_sent.push_back(f);
    SendBytes({f.bytes.begin(), f.bytes.end()});
}

inline void TestClient::SendBlock(SDataBlock b) {
    b.CompleteChecksum();
    SendBytes({b.bytes.begin(), b.bytes.end()});
}

inline void TestClient::Deliver(const std::vector<std::uint8_t>& bytes) {
    if (!m_connected) return;
    m_txStream->Feed(bytes.data(), bytes.size());
}

// A reply is the client's own if it answers any frame it ever sent, not only the latest.
inline std::vector<std::string> TestClient::Foreign() const {
    std::vector<std::string> v;
    for (const auto& r : m_received) {
        bool mine = false;
        for (const auto& s : m_sent)
            if (ReplyAnswers(s, r)) mine = true;
        if (!mine) v.push_back(HexOf(r));
    }
    return v;
}

// Sends its queries one after the other; each is re-sent once after 3 s without an answer and
// given up 3 s later, as the desktop controller's guard timers do.
class Poller : public TestClient {
public:
    Poller(ArbiterRig& rig, std::string name, std::vector<SCmdFrame> queries)
        : TestClient(rig, std::move(name)), m_queries(std::move(queries)) {}
    void Start() { Next(); }
    int Answered() const { return m_answered; }
    int TimedOut() const { return m_timedOut; }

protected:
    // Only an answer to the latest query counts; frames before Start, after the script ends or
    // answering something else are ignored.
    void OnFrame(const SCmdFrame& f) override {
        if (m_index == 0 || m_done) return;
        if (!ReplyAnswers(Complete(m_queries[m_index - 1]), f)) return;
        // The pending guard is cancelled, so neither the re-send nor the timeout fires for an
        // answered query.
        m_rig.timers.Cancel(m_guard);
        ++m_answered;
        Next();
    }

private:
    void Next() {
        // A disconnected poller stops without becoming Done.
        if (!Connected()) return;
        if (m_index >= m_queries.size()) {
            m_done = true;
            return;
        }
        SendFrame(m_queries[m_index++]);
        // at is the query's 1-based number; a guard whose query is no longer the latest does
        // nothing.
        const std::size_t at = m_index;
        // A query sent at t is re-sent at t+3000 and given up at t+6000, when the next query goes
        // out.
        m_guard = m_rig.timers.Start(3000, [this, at] {
            if (m_index != at) return;
            SendFrame(m_queries[at - 1]);
            m_guard = m_rig.timers.Start(3000, [this, at] {
                if (m_index != at) return;
                ++m_timedOut;
                Next();
            });
        });
    }
    std::vector<SCmdFrame> m_queries;
    std::size_t m_index = 0;
    int m_answered = 0;
    int m_timedOut = 0;
    // The latest guard; the re-send replaces it, so cancelling it stops whichever stage is
    // pending.
    ITimers::TimerId m_guard = 0;
};

// An EDID file upload to one input, as the EDID page runs it.
class EdidUploader : public TestClient {
public:
    EdidUploader(ArbiterRig& rig, std::string name, std::uint8_t input)
        : TestClient(rig, std::move(name)), m_input(input) {}
    void Start() {
        SCmdFrame f;
        BuildUploadEdidBegin(f);
        SendFrame(f);
    }
    bool Acknowledged() const { return m_ack; }
    std::int64_t DoneAt() const { return m_doneAt; }

protected:
    // Three replies drive the upload in order: a begin reply with P(0) zero sends step 1 for
    // m_input, a ready reply sends step 2 and, 100 ms later, the 128-byte data block, and an
    // upload reply with P(0) zero and P(3) one ends it.
    void OnFrame(const SCmdFrame& r) override {
        SCmdFrame f;
        if (HasCode(r, CMD_UPLOAD_EDID_BEGIN) && r.P(0) == 0x00) {
            BuildUploadEdidStep1(f, m_input);
            SendFrame(f);
        } else if (HasCode(r, CMD_UPLOAD_EDID) && r.P(0) == EDID_UPLOAD_READY) {
            BuildUploadEdidStep2(f);
            SendFrame(f);
            m_rig.timers.Start(100, [this] {
                SDataBlock b;
                for (int i = 0; i < 128; ++i) b.Payload()[i] = static_cast<std::uint8_t>(i * 7);
                SendBlock(b);
            });
        } else if (HasCode(r, CMD_UPLOAD_EDID) && r.P(0) == 0x00 && r.P(3) == 0x01) {
            m_ack = true;
            m_done = true;
            // Stamped when the acknowledgement reaches the client, TCP_MS after the arbiter
            // relayed it.
            m_doneAt = m_rig.timers.NowMs();
        }
    }

private:
    std::uint8_t m_input;
    bool m_ack = false;
    std::int64_t m_doneAt = -1;
};

// A firmware upgrade of an image, as the firmware page runs it (restart queries every 6 s).
class FirmwareClient : public TestClient {
public:
    FirmwareClient(ArbiterRig& rig, std::string name, std::vector<std::uint8_t> image)
        : TestClient(rig, std::move(name)), m_image(std::move(image)) {}
    void Start() {
        SCmdFrame f;
        BuildFirmwareStart(f);
        SendFrame(f);
    }
    bool Restarted() const { return m_restarted; }
    std::int64_t StartedAt() const { return m_startAt; }
    std::int64_t RestartedAt() const { return m_doneAt; }
    int Blocks() const { return m_blocks; }

protected:
    // The branches are tried in order, so a plain reply carrying the mode marker is answered with
    // a prepare frame and never starts the blocks.
    void OnFrame(const SCmdFrame& r) override {
        SCmdFrame f;
        // P(1), P(5) and the bytes after P(6) play no part in plain.
        const bool plain = r.P(0) == 0 && r.P(2) == 0 && r.P(3) == 0 && r.P(4) == 0;
        if (HasCode(r, CMD_FIRMWARE) && r.P(0) == FW_ACCEPTED) {
            m_startAt = m_rig.timers.NowMs();
            BuildFirmwareUpgradeMode(f);
            SendFrame(f);
            // The mode frame goes out twice, 500 ms apart, so two echoes come back and both are
            // answered.
            m_rig.timers.Start(500, [this, f] { SendFrame(f); });
        } else if (HasCode(r, CMD_FIRMWARE) && plain && r.P(6) == MARKER_FW_MODE) {
            // Every echo is answered, the second one too (the page does the same).
            BuildFirmwarePrepare(f);
            SendFrame(f);
        } else if (HasCode(r, CMD_FIRMWARE) && plain) {
            // The first header starts at offset 0; its second argument is true only when the whole
            // image fits in 256 bytes.
            m_offset = 0;
            BuildFirmwareBlockHeader(f, static_cast<std::int32_t>(m_image.size()) <= 256,
                                     FW_POSITION_SEQUENCE, 0);
            SendHeaderAndBlock(f);
        } else if (HasCode(r, CMD_FIRMWARE) && r.P(0) == 0 && r.P(3) == 1 && r.P(4) == 1) {
            // NextFirmwareBlock gets the offset, sequence, image size and the reply's P(6) to
            // build the next header; false means the image is through, and the client starts
            // asking whether the switch restarted.
            if (!NextFirmwareBlock(m_offset, m_seq, static_cast<std::int32_t>(m_image.size()),
                                   r.P(6), f)) {
                BuildRestartQuery(f);
                m_restartQuery = f;
                SendFrame(f);
                ScheduleRestartQuery();
                return;
            }
            SendHeaderAndBlock(f);
        } else if (HasCode(r, CMD_DEVICE_TYPE) && r.P(3) == 0 && r.P(4) == 0 && r.P(6) == 0 &&
                   m_restartQuery) {
            m_restarted = true;
            m_done = true;
            m_doneAt = m_rig.timers.NowMs();
        }
    }

private:
    void SendHeaderAndBlock(const SCmdFrame& header) {
        SendFrame(header);
        // The offset is taken now, since a later reply may move m_offset before the block goes
        // out.
        const std::int32_t offset = m_offset;
        // One block timer, restarted by every header (the page's timer 3000).
        m_rig.timers.Cancel(m_blockTimer);
        // The block goes out 500 ms after its header; a header sent within that time cancels the
        // pending block, so only the latest header's block is sent.
        m_blockTimer = m_rig.timers.Start(500, [this, offset] {
            SDataBlock b;
            FillFirmwareBlock(m_image.data(), static_cast<std::int32_t>(m_image.size()), offset, b);
            ++m_blocks;
            SendBlock(b);
        });
    }
    // Repeats the restart query every 6 s until the switch answers or the client leaves.
    void ScheduleRestartQuery() {
        m_rig.timers.Start(6000, [this] {
            if (m_restarted || !Connected()) return;
            SendFrame(*m_restartQuery);
            ScheduleRestartQuery();
        });
    }
    std::vector<std::uint8_t> m_image;
    std::int32_t m_offset = 0;
    std::int32_t m_seq = 0;
    ITimers::TimerId m_blockTimer = 0;
    bool m_restarted = false;
    // Counts blocks actually sent, not headers.
    int m_blocks = 0;
    std::int64_t m_startAt = -1;
    std::int64_t m_doneAt = -1;
    // Empty until the last block; device-type replies arriving before then are ignored.
    std::optional<SCmdFrame> m_restartQuery;
};

// The queries of the controller's status button and matrix page, round after round.
inline std::vector<SCmdFrame> StatusQueries(int rounds) {
    // Each round is 11 queries: four inputs, then output, route and arc status for each of two
    // outputs, then the output-enable status; 2 rounds give 22.
    std::vector<SCmdFrame> v;
    for (int r = 0; r < rounds; ++r) {
        // One frame is rebuilt each time; push_back stores a copy.
        SCmdFrame f;
        for (std::uint8_t in = 1; in <= 4; ++in) {
            BuildInputStatus(f, in);
            v.push_back(f);
        }
        for (std::uint8_t out = 1; out <= 2; ++out) {
            BuildOutputStatus(f, out);
            v.push_back(f);
            BuildRouteStatus(f, out);
            v.push_back(f);
            BuildArcStatus(f, out);
            v.push_back(f);
        }
        BuildOutputEnableStatus(f);
        v.push_back(f);
    }
    return v;
}

}  // namespace hmc::gw::test

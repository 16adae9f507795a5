// The model's answers to every command, the controller's query sequences, and reassembly.

#include <gtest/gtest.h>

#include "SimTestUtil.h"

namespace hmc::sim::test {
namespace {

// A switch with sources on IN1 and IN3, a display on output A, IN2 routed to A and IN4 to B,
// ARC on for A, output B disabled, and known EDIDs on each input.
void Scenario(DeviceModel& m) {
    // Ports are numbered from 1. SetRoute(1, 2) routes IN2 to output A, and SetRoute(2, 4) routes
    // IN4 to B. The EDID statuses set here are what the 01 0C query returns for each input, for
    // example 08 for IN3.
    m.ConnectSource(1, true);
    m.ConnectSource(3, true);
    m.ConnectDisplay(1, true);
    m.SetRoute(1, 2);
    m.SetRoute(2, 4);
    m.SetArc(1, true);
    m.SetOutputEnabled(2, false);
    m.SetEdidStatus(1, 0x00);
    m.SetEdidStatus(2, 0x0F);
    m.SetEdidStatus(3, 0x08);
    m.SetEdidStatus(4, 0x12);
}

// A command frame and the exact bytes expected back. Comparing whole replies also checks the
// echoed parameters and the checksum.
struct Exchange {
    const char* what;
    Bytes command;
    Bytes reply;  // empty: the switch stays silent
};

// Patterns in the table: a trailing parameter such as CC, 88, DD or BB is echoed in the reply.
// Status 00 means connected and FF not connected. ARC answers 0F for on and F0 for off. A refused
// setting answers 01. A port that does not exist, an unknown code and a firmware block header
// outside an upgrade get no reply at all.
TEST(DeviceModel, AnswersEachCommandOfTheCatalogue) {
    const Exchange table[] = {
        {"device type", Frame(0x01, 0x01, {0, 0, 0, 0, 0, 0, 0xCC}),
         Frame(0x01, 0x01, {0x01, 0, 0, 0, 0, 0, 0xCC})},
        {"device type, plain", Frame(0x01, 0x01), Frame(0x01, 0x01, {0x01})},
        {"port counts", Frame(0x01, 0x02, {0, 0, 0, 0, 0, 0, 0xCC}),
         Frame(0x01, 0x02, {0x04, 0, 0x02, 0, 0, 0, 0xCC})},
        {"version 1.16", Frame(0x01, 0x03, {0, 0, 0, 0, 0, 0, 0xCC}),
         Frame(0x01, 0x03, {0x01, 0, 0x10, 0, 0, 0, 0xCC})},
        {"IN1 connected", Frame(0x01, 0x04, {1}), Frame(0x01, 0x04, {1, 0, 0x00})},
        {"IN2 not connected", Frame(0x01, 0x04, {2}), Frame(0x01, 0x04, {2, 0, 0xFF})},
        {"IN5 does not exist", Frame(0x01, 0x04, {5}), {}},
        {"output A connected", Frame(0x01, 0x05, {1}), Frame(0x01, 0x05, {1, 0, 0x00})},
        {"output B not connected", Frame(0x01, 0x05, {2}), Frame(0x01, 0x05, {2, 0, 0xFF})},
        {"output B, marker 88", Frame(0x01, 0x05, {2, 0, 2, 0, 0, 0, 0x88}),
         Frame(0x01, 0x05, {2, 0, 0xFF, 0, 0, 0, 0x88})},
        {"beep state", Frame(0x01, 0x0B), Frame(0x01, 0x0B, {0x00, 0, 0x00})},
        {"EDID of IN3", Frame(0x01, 0x0C, {3}), Frame(0x01, 0x0C, {3, 0, 0x08})},
        {"routing of A", Frame(0x02, 0x01, {1}), Frame(0x02, 0x01, {1, 0, 2})},
        {"routing of B", Frame(0x02, 0x01, {2}), Frame(0x02, 0x01, {2, 0, 4})},
        {"ARC of A", Frame(0x10, 0x02, {0, 0, 1}), Frame(0x10, 0x02, {0x0F, 0, 1})},
        {"ARC of B", Frame(0x10, 0x02, {0, 0, 2}), Frame(0x10, 0x02, {0xF0, 0, 2})},
        {"enable states", Frame(0x38, 0x01), Frame(0x38, 0x01, {0, 0x00, 0, 0x01})},
        {"route IN3 to B", Frame(0x02, 0x03, {3, 0, 2}), Frame(0x02, 0x03, {0x00, 0, 2})},
        {"route IN5 refused", Frame(0x02, 0x03, {5, 0, 1}), Frame(0x02, 0x03, {0x01, 0, 1})},
        {"beep on", Frame(0x06, 0x01, {0x0F, 0, 0xDD}), Frame(0x06, 0x01, {0x00, 0, 0xDD})},
        {"beep off", Frame(0x06, 0x01, {0xF0}), Frame(0x06, 0x01, {0x00, 0, 0x00})},
        {"ARC of B on", Frame(0x10, 0x01, {0x0F, 0, 2, 0, 0, 0, 0x0F}),
         Frame(0x10, 0x01, {0x00, 0, 2, 0, 0, 0, 0x0F})},
        {"ARC with P6 unlike P0", Frame(0x10, 0x01, {0x0F, 0, 2, 0, 0, 0, 0xF0}),
         Frame(0x10, 0x01, {0x01, 0, 2, 0, 0, 0, 0xF0})},
        {"enable B", Frame(0x36, 0x0F, {0, 0, 0, 0x01}), Frame(0x36, 0x0F, {0x00, 0, 0, 0x01})},
        {"disable A", Frame(0x36, 0xF0, {0, 0x01}), Frame(0x36, 0xF0, {0x00, 0x01})},
        {"enable nothing", Frame(0x36, 0x0F), Frame(0x36, 0x0F, {0x01})},
        {"fixed EDID 3D HD 7.1 on IN3", Frame(0x03, 0x02, {0x09, 0xF0, 3}),
         Frame(0x03, 0x02, {0x00, 0x00, 3, 0})},
        {"fixed EDID 10 does not exist", Frame(0x03, 0x02, {0x10, 0xF0, 3}),
         Frame(0x03, 0x02, {0x01, 0x00, 3, 0})},
        {"EDID_AUTO on all, reset form", Frame(0x03, 0x01, {0x12, 0xF0, 5}),
         Frame(0x03, 0x01, {0x00, 0x00, 5, 0})},
        {"copy A to all, automatic form", Frame(0x03, 0x03, {1, 0xF0, 5}),
         Frame(0x03, 0x03, {0x00, 0x00, 5, 0})},
        {"copy B without a display refused", Frame(0x03, 0x04, {2, 0, 1}),
         Frame(0x03, 0x04, {0x01, 0x00, 1, 0})},
        {"copy A to IN2", Frame(0x03, 0x04, {1, 0, 2}), Frame(0x03, 0x04, {0x00, 0x00, 2, 0})},
        {"EDID fallback", Frame(0x09, 0x0B), Frame(0x09, 0x0B)},
        {"EDID file announced", Frame(0x03, 0x08, {0xF0, 0, 0, 0, 0, 0, 0xBB}),
         Frame(0x03, 0x08, {0x00, 0, 0, 0, 0, 0, 0xBB})},
        {"upload without announcement refused", Frame(0x03, 0x07, {1, 0xF0}),
         Frame(0x03, 0x07, {0x01})},
        {"unknown code", Frame(0x7F, 0x7F), {}},
        {"firmware block header outside an upgrade",
         Frame(0x20, 0x01, {0xAA, 0, 0, 1, 1, 0x40}),
         {}},
    };
    // Each row gets a fresh harness and scenario, so settings made by earlier rows (routing, beep,
    // EDID) cannot change what later rows see.
    for (const auto& row : table) {
        Harness h;
        Scenario(h.model);
        // Comparing as hex text gives a readable diff, and the failing command is printed with the
        // row's name.
        EXPECT_EQ(Hex(h.Send(row.command)), Hex(row.reply))
            << row.what << ": command " << Hex(row.command);
    }
}

// A5 5B opens the frame, 01 04 is the code, P0=01 names IN1 and FA is the checksum. Because IN1 is
// connected, the reply's status byte is 00, the same as the query's. The reply is therefore
// identical to the query, checksum included.
TEST(DeviceModel, WorkedFrameOfTheInputQueryIsAnsweredByteForByte) {
    Harness h;
    h.model.ConnectSource(1, true);
    auto reply = h.Send(HexText::Parse("A5 5B 01 04 01 00 00 00 00 00 00 00 FA").value());
    EXPECT_EQ(Hex(reply), "A5 5B 01 04 01 00 00 00 00 00 00 00 FA");
}

// Each setting is followed by the query that reads it back, on a fresh scenario. For example,
// routing IN3 to B makes the query for B answer 3 where it answered 4 before.
TEST(DeviceModel, SettingsShowInTheMatchingQuery) {
    struct Case {
        const char* what;
        Bytes setting;
        Bytes query;
        Bytes answer;
    } table[] = {
        {"routing", Frame(0x02, 0x03, {3, 0, 2}), Frame(0x02, 0x01, {2}),
         Frame(0x02, 0x01, {2, 0, 3})},
        {"ARC off", Frame(0x10, 0x01, {0xF0, 0, 1, 0, 0, 0, 0xF0}), Frame(0x10, 0x02, {0, 0, 1}),
         Frame(0x10, 0x02, {0xF0, 0, 1})},
        {"disable A", Frame(0x36, 0xF0, {0, 1}), Frame(0x38, 0x01),
         Frame(0x38, 0x01, {0, 1, 0, 1})},
        {"beep off", Frame(0x06, 0x01, {0xF0}), Frame(0x01, 0x0B), Frame(0x01, 0x0B, {0, 0, 0xFF})},
        {"fixed entry 0F reports 0E", Frame(0x03, 0x02, {0x0F, 0xF0, 4}), Frame(0x01, 0x0C, {4}),
         Frame(0x01, 0x0C, {4, 0, 0x0E})},
        {"EDID_AUTO reports 12", Frame(0x03, 0x01, {0x12, 0xF0}), Frame(0x01, 0x0C, {1}),
         Frame(0x01, 0x0C, {1, 0, 0x12})},
        {"copy from A reports 0F", Frame(0x03, 0x03, {1}), Frame(0x01, 0x0C, {3}),
         Frame(0x01, 0x0C, {3, 0, 0x0F})},
        {"fallback gives 1080p stereo", Frame(0x09, 0x0B), Frame(0x01, 0x0C, {2}),
         Frame(0x01, 0x0C, {2, 0, 0x03})},
    };
    // The setting's own reply is ignored here; only the query that follows is checked.
    for (const auto& c : table) {
        Harness h;
        Scenario(h.model);
        h.Send(c.setting);
        EXPECT_EQ(Hex(h.Send(c.query)), Hex(c.answer)) << c.what;
    }
}

// One harness serves all steps, in the order the controller polls. Each frame arrives a byte at a
// time with 1 ms between bytes, so reassembly must tolerate gaps and hold partial frames.
TEST(DeviceModel, StatusSequenceFedByteByByte) {
    Harness h;
    Scenario(h.model);
    const Exchange steps[] = {
        {"IN1", Frame(0x01, 0x04, {1}), Frame(0x01, 0x04, {1, 0, 0x00})},
        {"OUTA", Frame(0x01, 0x05, {1}), Frame(0x01, 0x05, {1, 0, 0x00})},
        {"IN2", Frame(0x01, 0x04, {2}), Frame(0x01, 0x04, {2, 0, 0xFF})},
        {"OUTB", Frame(0x01, 0x05, {2}), Frame(0x01, 0x05, {2, 0, 0xFF})},
        {"IN3", Frame(0x01, 0x04, {3}), Frame(0x01, 0x04, {3, 0, 0x00})},
        {"IN4", Frame(0x01, 0x04, {4}), Frame(0x01, 0x04, {4, 0, 0xFF})},
        {"ARC A", Frame(0x10, 0x02, {0, 0, 1}), Frame(0x10, 0x02, {0x0F, 0, 1})},
        {"ARC B", Frame(0x10, 0x02, {0, 0, 2}), Frame(0x10, 0x02, {0xF0, 0, 2})},
    };
    for (const auto& s : steps) {
        Bytes got;
        for (std::size_t i = 0; i < s.command.size(); ++i) {
            Bytes one{s.command[i]};
            auto out = h.Send(one);
            // Any byte before the last must produce nothing. The output of Advance is discarded,
            // so the reply has to come from the Send of the final byte.
            if (i + 1 < s.command.size()) {
                EXPECT_TRUE(out.empty()) << s.what << " byte " << i;
            }
            got.insert(got.end(), out.begin(), out.end());
            h.Advance(1);
        }
        EXPECT_EQ(Hex(got), Hex(s.reply)) << s.what;
    }
}

// The first route command's P0 is 1 or 3, for reset and factory reset. Setting ARC on for B
// beforehand gives "ARC B off" something to undo. The EDID command with P2=5 applies to every
// input.
TEST(DeviceModel, ResetSequenceRestoresRoutingArcAndEdid) {
    for (std::uint8_t first : {std::uint8_t{1}, std::uint8_t{3}}) {  // reset, factory reset
        Harness h;
        Scenario(h.model);
        h.model.SetArc(2, true);
        const Exchange steps[] = {
            {"route A", Frame(0x02, 0x03, {first, 0, 1}), Frame(0x02, 0x03, {0, 0, 1})},
            {"route B", Frame(0x02, 0x03, {1, 0, 2}), Frame(0x02, 0x03, {0, 0, 2})},
            {"ARC A off", Frame(0x10, 0x01, {0xF0, 0, 1, 0, 0, 0, 0xF0}),
             Frame(0x10, 0x01, {0, 0, 1, 0, 0, 0, 0xF0})},
            {"ARC B off", Frame(0x10, 0x01, {0xF0, 0, 2, 0, 0, 0, 0xF0}),
             Frame(0x10, 0x01, {0, 0, 2, 0, 0, 0, 0xF0})},
            {"EDID auto", Frame(0x03, 0x01, {0x12, 0xF0, 5}), Frame(0x03, 0x01, {0, 0, 5})},
        };
        for (const auto& s : steps) EXPECT_EQ(Hex(h.Send(s.command)), Hex(s.reply)) << s.what;
        const DeviceState& st = h.model.State();
        EXPECT_EQ(st.route[0], first);
        EXPECT_EQ(st.route[1], 1);
        EXPECT_FALSE(st.arcOn[0]);
        EXPECT_FALSE(st.arcOn[1]);
        // Each input's status must be back to EDID_AUTO, including IN2, IN3 and IN4, which the
        // scenario set to other values.
        for (auto e : st.edidStatus) EXPECT_EQ(e, EDID_AUTO);
    }
}

// AnnounceAutoEdid produces a frame with no command sent. It has the same shape as an output A
// status answer, ending in marker 88.
TEST(DeviceModel, AutomaticEdidNudgeReportsOutputA) {
    Harness h;
    h.model.ConnectDisplay(1, true);
    h.model.AnnounceAutoEdid(h.now);
    EXPECT_EQ(Hex(h.Take()), Hex(Frame(0x01, 0x05, {1, 0, 0x00, 0, 0, 0, 0x88})));
}

// Every stream is split at each position from 0 to its full size and sent in two writes, so an
// empty first or second half, and a cut inside a header, are each covered.
TEST(DeviceModel, ReassemblesFramesFromNoiseSplitsAndBatches) {
    const Bytes q1 = Frame(0x01, 0x04, {1});
    const Bytes q2 = Frame(0x02, 0x01, {2});
    const Bytes a1 = Frame(0x01, 0x04, {1, 0, 0xFF});
    const Bytes a2 = Frame(0x02, 0x01, {2, 0, 1});
    // Flipping the low bit of checksum byte 12 spoils a command that would route IN2 to output A.
    // route[0] staying at 1 shows the frame was dropped, not applied.
    const Bytes badSum = [] {
        Bytes f = Frame(0x02, 0x03, {2, 0, 1});
        f[12] ^= 1;
        return f;
    }();
    struct Case {
        const char* what;
        Bytes stream;
        Bytes replies;
    } table[] = {
        {"noise before", Cat({{0xFF, 0x00, 0xA5, 0x12}, q1}), a1},
        {"stray header before", Cat({{0xA5, 0x5B, 0x01}, q1}), a1},
        {"two frames in one write", Cat({q1, q2}), Cat({a1, a2})},
        {"bad checksum is ignored", Cat({badSum, q2}), a2},
    };
    for (const auto& c : table) {
        for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
            Harness h;
            Bytes got = h.Send(Bytes(c.stream.begin(), c.stream.begin() + cut));
            Bytes rest = h.Send(Bytes(c.stream.begin() + cut, c.stream.end()));
            got.insert(got.end(), rest.begin(), rest.end());
            EXPECT_EQ(Hex(got), Hex(c.replies)) << c.what << ", cut at " << cut;
            EXPECT_EQ(h.model.State().route[0], 1) << c.what;  // the bad 02 03 did nothing
        }
    }
}

// The last Feed argument is the link. Link 1 gets the first 7 bytes and link 2 gets all 13, so
// only link 2 completes a frame. The halves on different links are never joined.
TEST(DeviceModel, LinksAreReassembledApartAndAnsweredOnTheirOwnLink) {
    Harness h;
    const Bytes q = Frame(0x01, 0x0B);
    h.model.Feed(q.data(), 7, 0, 1);
    h.model.Feed(q.data(), 7, 0, 2);
    h.model.Feed(q.data() + 7, 6, 0, 2);
    std::vector<Emission> out;
    h.model.TakeDue(0, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].link, 2);
    // After ResetLink, the full 13-byte frame on link 1 gives exactly one answer. If the old 7
    // bytes had stayed, the buffer would hold 20 bytes that begin with an incomplete frame.
    h.model.ResetLink(1);  // link 1 closed half way: its 7 bytes are gone
    h.model.Feed(q.data(), q.size(), 0, 1);
    out.clear();
    h.model.TakeDue(0, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].link, 1);
}

// With turnaround 2..5 ms, nothing can arrive within 1 ms of the send. The reply falls due between
// send+2 and send+5, which is now+1 to now+4 after the first Advance. Advancing 4 more releases it
// and empties the queue. Fifty rounds cover the random spread.
TEST(DeviceModel, TurnaroundStaysWithinItsRangeAndKeepsOrder) {
    ModelConfig cfg;
    cfg.turnaroundMinMs = 2;
    cfg.turnaroundMaxMs = 5;
    Harness h(cfg);
    for (int i = 0; i < 50; ++i) {
        h.Send(Frame(0x01, 0x0B));
        EXPECT_TRUE(h.Advance(1).empty());
        auto due = h.model.NextDueMs();
        ASSERT_TRUE(due.has_value());
        EXPECT_GE(*due, h.now + 1);
        EXPECT_LE(*due, h.now + 4);
        EXPECT_EQ(Hex(h.Advance(4)), Hex(Frame(0x01, 0x0B)));
        EXPECT_FALSE(h.model.NextDueMs().has_value());
    }
}

}  // namespace
}  // namespace hmc::sim::test

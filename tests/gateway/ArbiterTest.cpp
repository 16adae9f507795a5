// The arbitration of one switch among several clients, on a virtual clock with the simulated
// switch's model behind a virtual serial line.

#include <gtest/gtest.h>

#include <random>

#include "sim/SimCodes.h"
#include "tests/gateway/ArbiterRig.h"

namespace hmc::gw::test {
namespace {

// Puts each string on its own indented line, for failure messages.
std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += "\n  " + x;
    return s;
}

// The fixed seed gives the same bytes on every run.
std::vector<std::uint8_t> Image(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::mt19937 rng(7);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

// --- Interleavings -------------------------------------------------------------------------------
// Each row is a session: who is on the switch, what they do and when; every client must see
// exactly the answers to its own commands, and everyone must finish.

struct SInterleaving {
    const char* name;
    int pollers;      // clients polling status
    int pollRounds;   // rounds of 11 queries each
    bool edidUpload;  // one more client uploads an EDID file
    bool firmware;    // one more client upgrades the firmware
    int leaverAtMs;   // a client that sends a query and leaves this long after (-1: none)
    // Virtual time at which the EDID upload or the firmware upgrade starts.
    std::int64_t uploadStartMs;
};

class Interleavings : public ::testing::TestWithParam<SInterleaving> {};

TEST_P(Interleavings, EachClientGetsExactlyItsOwnAnswers) {
    const SInterleaving& row = GetParam();
    sim::ModelConfig config;
    // The model's restart delay, shorter than the 6 s between FirmwareClient's restart queries.
    config.restartDelayMs = 4000;
    ArbiterRig rig(config);

    std::vector<std::unique_ptr<Poller>> pollers;
    for (int i = 0; i < row.pollers; ++i) {
        pollers.push_back(std::make_unique<Poller>(rig, "poller" + std::to_string(i),
                                                   StatusQueries(row.pollRounds)));
        pollers.back()->Connect();
        // Staggered starts, so the clients' commands interleave on the line.
        rig.timers.Start(3 * i, [p = pollers.back().get()] { p->Start(); });
    }
    std::unique_ptr<TestClient> leaver;
    if (row.leaverAtMs >= 0) {
        // A plain TestClient: it sends one query and never reacts to anything.
        leaver = std::make_unique<TestClient>(rig, "leaver");
        leaver->Connect();
        // These lambdas capture the locals by reference; they run inside RunUntilIdle below, while
        // all of them are still alive.
        rig.timers.Start(1, [&] {
            SCmdFrame f;
            BuildRouteStatus(f, OUTPUT_B);
            leaver->SendFrame(f);
        });
        // Leaving between query and answer: the answer must then go to nobody else, which the
        // Foreign checks below catch.
        rig.timers.Start(1 + row.leaverAtMs, [&] { leaver->Disconnect(); });
    }
    std::unique_ptr<EdidUploader> uploader;
    if (row.edidUpload) {
        uploader = std::make_unique<EdidUploader>(rig, "uploader", INPUT_2);
        uploader->Connect();
        rig.timers.Start(static_cast<int>(row.uploadStartMs), [&] { uploader->Start(); });
    }
    std::unique_ptr<FirmwareClient> fw;
    if (row.firmware) {
        // The 1000-byte image is expected below to go out as four data blocks.
        fw = std::make_unique<FirmwareClient>(rig, "firmware", Image(1000));
        fw->Connect();
        rig.timers.Start(static_cast<int>(row.uploadStartMs), [&] { fw->Start(); });
    }

    // Runs the virtual clock until no timer is left, so every script must have ended by then.
    ASSERT_TRUE(rig.timers.RunUntilIdle());

    for (const auto& p : pollers) {
        EXPECT_TRUE(p->Done()) << p->Name();
        // Every query is either answered or given up: 11 per round.
        EXPECT_EQ(p->Answered() + p->TimedOut(), 11 * row.pollRounds) << p->Name();
        // An upgrade holds the line for seconds: a controller's query waiting behind it times
        // out as it would against a switch that is busy upgrading. Nothing else may.
        if (!row.firmware) {
            EXPECT_EQ(p->TimedOut(), 0) << p->Name();
        }
        // Even beside an upgrade each poller gets some answers.
        EXPECT_GT(p->Answered(), 0) << p->Name();
        EXPECT_TRUE(p->Foreign().empty()) << p->Name() << " got:" << Join(p->Foreign());
        EXPECT_FALSE(p->CutOff()) << p->Name();
    }
    if (leaver) {
        // The leaver may lose its answer, but it must never get anyone else's.
        EXPECT_TRUE(leaver->Foreign().empty()) << Join(leaver->Foreign());
    }
    if (uploader) {
        EXPECT_TRUE(uploader->Acknowledged());
        EXPECT_TRUE(uploader->Foreign().empty()) << Join(uploader->Foreign());
        // Nothing of anyone else went on the line between the upload's start and its end.
        const auto begins = rig.LineFrames(CMD_UPLOAD_EDID_BEGIN);
        // Exactly one begin frame on the line: the upload was not repeated.
        ASSERT_EQ(begins.size(), 1u);
        for (const auto& [at, f] : rig.LineFrames(CMD_INPUT_STATUS))
            EXPECT_FALSE(at > begins[0].first && at < uploader->DoneAt() - ArbiterRig::TCP_MS)
                << "query at " << at << " ms inside the upload, " << begins[0].first << ".."
                << uploader->DoneAt();
        // edidStatus is zero-based, so index 1 is INPUT_2.
        EXPECT_EQ(rig.model.State().edidStatus[1], sim::EDID_UPLOADED) << "input 2 holds the file";
    }
    if (fw) {
        EXPECT_TRUE(fw->Restarted());
        EXPECT_EQ(fw->Blocks(), 4);
        EXPECT_TRUE(fw->Foreign().empty()) << Join(fw->Foreign());
        for (const auto& [at, f] : rig.LineFrames(CMD_INPUT_STATUS))
            EXPECT_FALSE(at > fw->StartedAt() && at < fw->RestartedAt() - ArbiterRig::TCP_MS)
                << "query at " << at << " ms inside the upgrade";
        // No poller ever sees a firmware reply; those belong to the upgrading client alone.
        for (const auto& p : pollers)
            for (const auto& r : p->Received()) EXPECT_FALSE(HasCode(r, CMD_FIRMWARE));
    }
    // Once all clients are done nothing is held and nothing is queued.
    EXPECT_FALSE(rig.arbiter.Busy());
    EXPECT_EQ(rig.arbiter.QueueLength(), 0u);
}

// Each row's name is also its test name.
INSTANTIATE_TEST_SUITE_P(
    Sessions, Interleavings,
    ::testing::Values(SInterleaving{"OnePoller", 1, 3, false, false, -1, 0},
                      SInterleaving{"TwoControllersPolling", 2, 5, false, false, -1, 0},
                      SInterleaving{"FourClientsPolling", 4, 4, false, false, -1, 0},
                      SInterleaving{"ClientLeavesBeforeItsAnswer", 2, 3, false, false, 2, 0},
                      SInterleaving{"ClientLeavesWhileQueued", 3, 3, false, false, 20, 0},
                      SInterleaving{"EdidUploadWhileTwoPoll", 2, 6, true, false, -1, 40},
                      SInterleaving{"EdidUploadFirstThenPolls", 2, 3, true, false, -1, 0},
                      SInterleaving{"FirmwareWhileTwoPoll", 2, 8, false, true, -1, 40},
                      SInterleaving{"FirmwareAndLeaverWhileThreePoll", 3, 6, false, true, 30, 60}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Single rules --------------------------------------------------------------------------------

TEST(Arbiter, ASilentSwitchFreesTheLineAfterTheHoldTime) {
    ArbiterRig rig;
    // The fault rule keeps the model from answering a's route query.
    rig.model.Faults().Add(*sim::FaultPlan::Parse("02 01=silent", nullptr));
    TestClient a(rig, "a"), b(rig, "b");
    a.Connect();
    b.Connect();
    SCmdFrame q;
    BuildRouteStatus(q, OUTPUT_A);
    a.SendFrame(q);
    BuildInputStatus(q, INPUT_1);
    // q now holds b's input query; a's frame was copied when sent, so reusing q does not change
    // it.
    rig.timers.Start(1, [&] { b.SendFrame(q); });
    // Just short of the hold time b's query is still waiting.
    rig.timers.RunFor(CSwitchArbiter::QUERY_HOLD_MS - 10);
    EXPECT_TRUE(b.Received().empty()) << "b waits while a's command holds the line";
    // 200 ms more passes the hold time and covers b's round trip.
    rig.timers.RunFor(200);
    ASSERT_EQ(b.Received().size(), 1u);
    EXPECT_TRUE(b.Foreign().empty());
    EXPECT_TRUE(a.Received().empty());
}

TEST(Arbiter, ALateAnswerStillGoesToItsClient) {
    ArbiterRig rig;
    // The model answers a's query once, 4000 ms late.
    rig.model.Faults().Add(*sim::FaultPlan::Parse("02 01=late:4000,times=1", nullptr));
    TestClient a(rig, "a"), b(rig, "b");
    a.Connect();
    b.Connect();
    SCmdFrame q;
    BuildRouteStatus(q, OUTPUT_A);
    a.SendFrame(q);
    ASSERT_TRUE(rig.timers.RunUntilIdle());
    ASSERT_EQ(a.Received().size(), 1u);
    EXPECT_TRUE(a.Foreign().empty());
    EXPECT_TRUE(b.Received().empty()) << "a late answer is not everyone's";
}

TEST(Arbiter, AFrameThatAnswersNothingGoesToEveryClient) {
    ArbiterRig rig;
    TestClient a(rig, "a"), b(rig, "b"), c(rig, "c");
    a.Connect();
    b.Connect();
    c.Connect();
    rig.model.AnnounceAutoEdid(rig.timers.NowMs());
    // The model's announcement is pumped by the next line activity: a's query.
    SCmdFrame q;
    BuildBeepStatus(q);
    a.SendFrame(q);
    ASSERT_TRUE(rig.timers.RunUntilIdle());
    for (TestClient* t : {&a, &b, &c}) {
        int marked = 0;
        for (const auto& r : t->Received())
            if (HasCode(r, CMD_OUTPUT_STATUS) && r.P(6) == MARKER_AUTO_EDID) ++marked;
        EXPECT_EQ(marked, 1) << t->Name();
    }
    // a gets its beep answer and the announcement; the others only the announcement.
    EXPECT_EQ(a.Received().size(), 2u);
    EXPECT_EQ(b.Received().size(), 1u);
}

TEST(Arbiter, AClientRepeatingItsCommandIsARetryNotASecondCommand) {
    ArbiterRig rig;
    // The model ignores the first input status query only.
    rig.model.Faults().Add(*sim::FaultPlan::Parse("01 04=silent,times=1", nullptr));
    TestClient a(rig, "a");
    a.Connect();
    SCmdFrame q;
    BuildInputStatus(q, INPUT_3);
    a.SendFrame(q);
    // 2000 ms is still inside the first query's wait, so the next send is a retry of the same
    // command.
    rig.timers.RunFor(2000);
    a.SendFrame(q);  // the controller's re-send
    a.SendFrame(q);  // and a repeat within a second: not sent again
    ASSERT_TRUE(rig.timers.RunUntilIdle());
    // Two reach the line: the first and the retry; the third send does not.
    EXPECT_EQ(rig.LineFrames(CMD_INPUT_STATUS).size(), 2u);
    // One answer for all three sends.
    EXPECT_EQ(a.Received().size(), 1u);
}

TEST(Arbiter, AFloodingClientIsCutOffAndTheOthersCarryOn) {
    ArbiterRig rig;
    Poller good(rig, "good", StatusQueries(2));
    good.Connect();
    good.Start();
    TestClient flood(rig, "flood");
    flood.Connect();
    std::vector<std::uint8_t> bytes;
    // 40 queries that differ in P(6), so none repeats another.
    for (int i = 0; i < 40; ++i) {
        SCmdFrame f;
        BuildEdidStatus(f, static_cast<std::uint8_t>(1 + i % 4));
        f.SetP(6, static_cast<std::uint8_t>(i));  // all different
        f.CompleteChecksum();
        bytes.insert(bytes.end(), f.bytes.begin(), f.bytes.end());
    }
    // All 40 frames go in a single write.
    flood.SendBytes(bytes);
    ASSERT_TRUE(rig.timers.RunUntilIdle());
    EXPECT_TRUE(flood.CutOff());
    EXPECT_TRUE(good.Done());
    // All 22 of good's queries are answered.
    EXPECT_EQ(good.Answered(), 22);
    EXPECT_TRUE(good.Foreign().empty()) << Join(good.Foreign());
    // At most the per-client queue limit plus one of the flood's queries reach the line before it
    // is cut off.
    EXPECT_LE(rig.LineFrames(CMD_EDID_STATUS).size(), CSwitchArbiter::MAX_QUEUED_PER_CLIENT + 1);
}

TEST(Arbiter, GarbageCutsOffOnlyItsSender) {
    ArbiterRig rig;
    Poller good(rig, "good", StatusQueries(2));
    good.Connect();
    good.Start();
    TestClient bad(rig, "bad");
    bad.Connect();
    std::vector<std::uint8_t> junk(200);
    // Bytes of the pattern i times 37, not frames.
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(i * 37);
    // Sent at 5 ms, while good's polling is under way.
    rig.timers.Start(5, [&] { bad.SendBytes(junk); });
    ASSERT_TRUE(rig.timers.RunUntilIdle());
    EXPECT_TRUE(bad.CutOff());
    EXPECT_FALSE(good.CutOff());
    EXPECT_EQ(good.Answered(), 22);
    EXPECT_TRUE(good.Foreign().empty());
}

TEST(Arbiter, AnUploaderThatLeavesFreesTheLine) {
    ArbiterRig rig;
    TestClient up(rig, "up");
    up.Connect();
    SCmdFrame f;
    BuildUploadEdidBegin(f);
    up.SendFrame(f);
    // 100 ms lets the begin frame out and the arbiter give the line to up.
    rig.timers.RunFor(100);
    ASSERT_TRUE(rig.arbiter.Holder().has_value());
    Poller p(rig, "p", StatusQueries(1));
    p.Connect();
    p.Start();
    rig.timers.RunFor(200);
    EXPECT_EQ(p.Answered(), 0) << "the line is held";
    // Leaving releases the hold; the poller's waiting queries then go through.
    up.Disconnect();
    ASSERT_TRUE(rig.timers.RunUntilIdle());
    EXPECT_EQ(p.Answered(), 11);
    EXPECT_FALSE(rig.arbiter.Holder().has_value());
}

TEST(Arbiter, AnUploadThatStallsFreesTheLineAfterItsIdleTime) {
    ArbiterRig rig;
    TestClient up(rig, "up");
    up.Connect();
    SCmdFrame f;
    BuildUploadEdidBegin(f);
    up.SendFrame(f);
    rig.timers.RunFor(100);
    Poller p(rig, "p", StatusQueries(1));
    p.Connect();
    p.Start();
    // Half a second before the upload's idle time runs out the line is still held.
    rig.timers.RunFor(CSwitchArbiter::EDID_UPLOAD_IDLE_MS - 500);
    EXPECT_TRUE(rig.arbiter.Holder().has_value());
    ASSERT_TRUE(rig.timers.RunUntilIdle());
    EXPECT_FALSE(rig.arbiter.Holder().has_value());
    // The controller gives up its first query after 6 s; the rest go through.
    EXPECT_EQ(p.Answered() + p.TimedOut(), 11);
    EXPECT_GE(p.Answered(), 10);
}

TEST(Arbiter, UnplugAndReplug) {
    ArbiterRig rig;
    TestClient a(rig, "a");
    a.Connect();
    SCmdFrame q;
    BuildInputStatus(q, INPUT_1);
    a.SendFrame(q);
    // After 3 ms a's query has left the client; the unplug then loses its answer.
    rig.timers.RunFor(3);
    rig.Unplug();
    rig.timers.RunFor(100);
    EXPECT_TRUE(a.Received().empty());
    // The unplug ends the pending command, so the arbiter is not left busy.
    EXPECT_FALSE(rig.arbiter.Busy());
    rig.Replug();
    BuildInputStatus(q, INPUT_2);
    a.SendFrame(q);
    ASSERT_TRUE(rig.timers.RunUntilIdle());
    ASSERT_EQ(a.Received().size(), 1u);
    // The one reply is for the second query, not a late answer to the first.
    EXPECT_EQ(a.Received()[0].P(0), INPUT_2);
    EXPECT_TRUE(a.Connected());
}

// --- The command API -----------------------------------------------------------------------------

struct SApiCase {
    const char* name;
    SSwitchCommand command;
    const char* fault;  // fault rule for the model, or ""
    bool unplugged;
    ResultKind expected;
    int sends;  // frames of the command on the line
};

class CommandApi : public ::testing::TestWithParam<SApiCase> {};

TEST_P(CommandApi, Result) {
    const SApiCase& c = GetParam();
    ArbiterRig rig;
    if (*c.fault) rig.model.Faults().Add(*sim::FaultPlan::Parse(c.fault, nullptr));
    if (c.unplugged) rig.Unplug();
    std::optional<SCommandResult> result;
    // inline_call is true only while Submit runs, so a result delivered from inside Submit fails
    // the check.
    bool inline_call = true;
    rig.arbiter.Submit(c.command, [&](const SCommandResult& r) {
        EXPECT_FALSE(inline_call) << "the result comes from the event loop";
        result = r;
    });
    inline_call = false;
    ASSERT_TRUE(rig.timers.RunUntilIdle());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(ResultKindName(result->kind), std::string(ResultKindName(c.expected)))
        << result->message;
    int sends = 0;
    for (const auto& w : rig.line)
        if (c.command.Validate().empty() && w.bytes.size() == FRAME_SIZE &&
            std::equal(w.bytes.begin(), w.bytes.end(), c.command.Frame().bytes.begin()))
            ++sends;
    EXPECT_EQ(sends, c.sends);
    // A confirmed result carries the switch's reply, which must answer the command's own frame.
    if (c.expected == ResultKind::Confirmed) {
        ASSERT_TRUE(result->reply.has_value());
        EXPECT_TRUE(ReplyAnswers(c.command.Frame(), *result->reply));
    }
}

// A silent switch gets the command once more before timing out, two frames in all; an unplugged
// line or out-of-range values put none on the line.
INSTANTIATE_TEST_SUITE_P(
    Results, CommandApi,
    ::testing::Values(
        SApiCase{"RouteConfirmed", SSwitchCommand::Route(3, 2), "", false, ResultKind::Confirmed,
                 1},
        SApiCase{"ArcConfirmed", SSwitchCommand::Arc(1, true), "", false, ResultKind::Confirmed, 1},
        SApiCase{"OutputOffConfirmed", SSwitchCommand::OutputEnable(2, false), "", false,
                 ResultKind::Confirmed, 1},
        SApiCase{"BeepConfirmed", SSwitchCommand::Beep(false), "", false, ResultKind::Confirmed, 1},
        SApiCase{"FixedEdidAllConfirmed", SSwitchCommand::FixedEdid(0, 15), "", false,
                 ResultKind::Confirmed, 1},
        SApiCase{"CopyFromNoDisplayRefused", SSwitchCommand::CopyEdid(1, 1), "", false,
                 ResultKind::Refused, 1},
        SApiCase{"SilentTimesOutAfterOneResend", SSwitchCommand::Route(2, 1), "02 03=silent", false,
                 ResultKind::TimedOut, 2},
        SApiCase{"UnpluggedIsOffline", SSwitchCommand::Route(2, 1), "", true, ResultKind::Offline,
                 0},
        SApiCase{"InputOutOfRange", SSwitchCommand::Route(5, 1), "", false, ResultKind::BadRequest,
                 0},
        SApiCase{"OutputOutOfRange", SSwitchCommand::Arc(3, true), "", false,
                 ResultKind::BadRequest, 0},
        SApiCase{"EdidOutOfRange", SSwitchCommand::FixedEdid(1, 16), "", false,
                 ResultKind::BadRequest, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandApi, InternalRequestsQueueBehindClientsFirstComeFirstServed) {
    ArbiterRig rig;
    TestClient a(rig, "a");
    a.Connect();
    SCmdFrame q;
    BuildRouteStatus(q, OUTPUT_A);
    a.SendFrame(q);
    // At 2 ms a's query is already with the arbiter when the API's route is submitted.
    rig.timers.RunFor(2);
    std::vector<std::string> order;
    rig.arbiter.Submit(SSwitchCommand::Route(4, 1), [&](const SCommandResult& r) {
        order.push_back(std::string("api:") + ResultKindName(r.kind));
    });
    ASSERT_TRUE(rig.timers.RunUntilIdle());
    ASSERT_EQ(a.Received().size(), 1u);
    EXPECT_EQ(a.Received()[0].P(2), 1) << "a's query answered before the API's route";
    EXPECT_EQ(order, std::vector<std::string>{"api:confirmed"});
    // route[0] is output 1, now fed by input 4.
    EXPECT_EQ(rig.model.State().route[0], 4);
}

}  // namespace
}  // namespace hmc::gw::test

// Fault injection: each kind, its matching by code and its counters, and the text form.

#include <gtest/gtest.h>

#include "SimTestUtil.h"

namespace hmc::sim::test {
namespace {

// On a fresh harness IN2 has no source, so the plain answer carries FF.
const Bytes QUERY = Frame(0x01, 0x04, {2});
const Bytes ANSWER = Frame(0x01, 0x04, {2, 0, 0xFF});

// Byte 12 is the checksum. Overwriting it leaves the rest of the frame untouched.
Bytes WithSum(Bytes f, std::uint8_t sum) {
    f[12] = sum;
    return f;
}

// Each rule is parsed from text and added to a fresh harness before one IN2 query. badsum XORs the
// checksum with 55. As wrongXor shows, wrong XORs P0 and P2 with 5A and leaves the zero parameters
// alone. stray puts bytes before the answer, and double adds a second frame (01 0B unless one is
// given). hangup sends nothing and counts a hang-up.
TEST(Faults, EachKindChangesTheAnswerAsAsked) {
    Bytes wrongXor = Frame(0x01, 0x04, {2 ^ 0x5A, 0, 0xFF ^ 0x5A});
    struct Case {
        const char* fault;
        Bytes expected;
        int hangUps;
    } table[] = {
        {"01 04=silent", {}, 0},
        {"01 04=badsum", WithSum(ANSWER, ANSWER[12] ^ 0x55), 0},
        {"01 04=wrong", wrongXor, 0},
        {"01 04=wrong:P0=03+P6=77", Frame(0x01, 0x04, {3, 0, 0xFF, 0, 0, 0, 0x77}), 0},
        {"01 04=stray:FFA5", Cat({{0xFF, 0xA5}, ANSWER}), 0},
        {"01 04=double", Cat({ANSWER, Frame(0x01, 0x0B)}), 0},
        {"0104=double:0105018800", Cat({ANSWER, Frame(0x01, 0x05, {0x01, 0x88})}), 0},
        {"01 04=hangup", {}, 1},
        {"all=badsum", WithSum(ANSWER, ANSWER[12] ^ 0x55), 0},
        {"01 05=silent", ANSWER, 0},  // another code: untouched
        {"01 04=ackb0", ANSWER, 0},   // only firmware blocks
    };
    // ASSERT stops a row whose rule fails to parse and prints the parser's reason.
    for (const auto& c : table) {
        Harness h;
        std::string error;
        auto rule = FaultPlan::Parse(c.fault, &error);
        ASSERT_TRUE(rule) << c.fault << ": " << error;
        h.model.Faults().Add(*rule);
        EXPECT_EQ(Hex(h.Send(QUERY)), Hex(c.expected)) << c.fault;
        EXPECT_EQ(h.hangUps, c.hangUps) << c.fault;
    }
}

// The query is sent at time 0, so a 4000 ms delay makes the answer due at exactly 4000. It is
// still absent at 3999 and arrives 1 ms later.
TEST(Faults, LateAnswerFallsDueAfterTheDelay) {
    Harness h;
    h.model.Faults().Add(*FaultPlan::Parse("all=late:4000", nullptr));
    EXPECT_TRUE(h.Send(QUERY).empty());
    EXPECT_EQ(h.model.NextDueMs(), 4000);
    EXPECT_TRUE(h.Advance(3999).empty());
    EXPECT_EQ(Hex(h.Advance(1)), Hex(ANSWER));
}

// after=1 lets the first query through, and times=2 then silences the next two. After that the
// rule is spent, which gives true, false, false, true, true.
TEST(Faults, AfterAndTimesSelectWhichAnswersAreHit) {
    Harness h;
    h.model.Faults().Add(*FaultPlan::Parse("01 04=silent,after=1,times=2", nullptr));
    const bool answered[] = {true, false, false, true, true};
    for (std::size_t i = 0; i < std::size(answered); ++i)
        EXPECT_EQ(!h.Send(QUERY).empty(), answered[i]) << "query " << i;
}

// Refused forms: no code, a one-byte code, an unknown kind, late with no number or a non-numeric
// one, an argument to silent, parameter P9, odd-length hex, a frame too short for double, an
// unknown option, and a negative after. Every refusal must also fill in the error text.
TEST(Faults, TextFormsThatAreRefused) {
    const char* bad[] = {"silent",        "01=silent",         "01 04=loud",         "all=late",
                         "all=late:x",    "all=silent:3",      "all=wrong:P9=1",     "all=stray:F",
                         "all=double:01", "all=silent,ever=1", "all=silent,after=-1"};
    for (const char* text : bad) {
        std::string error;
        EXPECT_FALSE(FaultPlan::Parse(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// 86400000 ms is 24*60*60*1000, one day. Values above it, including the int64 maximum, a number
// that overflows int64, and negatives, are refused with a message that mentions "late".
TEST(Faults, ALateAnswerWaitsAtMostADay) {
    struct Case {
        const char* fault;
        bool accepted;
    };
    for (const Case& c : {
             Case{"all=late:0", true},
             Case{"all=late:86400000", true},
             Case{"all=late:86400001", false},
             Case{"all=late:9223372036854775807", false},
             Case{"all=late:99999999999999999999", false},
             Case{"all=late:-1", false},
         }) {
        std::string error;
        const auto rule = FaultPlan::Parse(c.fault, &error);
        EXPECT_EQ(rule.has_value(), c.accepted) << c.fault << ": " << error;
        if (!c.accepted) {
            EXPECT_NE(error.find("late"), std::string::npos) << c.fault;
        }
    }
    // Several late rules add up, but never beyond a day.
    FaultPlan plan;
    // Three one-day delays would add up to three days, but Select caps the total at MAX_LATE_MS.
    for (int k = 0; k < 3; ++k) plan.Add(*FaultPlan::Parse("all=late:86400000", nullptr));
    EXPECT_EQ(plan.Select(Code{0x01, 0x04}, false).delayMs, MAX_LATE_MS);
}

}  // namespace
}  // namespace hmc::sim::test

// Verification and routing of replies by the page shown.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/CReplyDispatcher.h"
#include "protocol/CommandCatalogue.h"
#include "protocol/PageIds.h"
#include "protocol/SRxAssembler.h"
#include "tests/support/Hex.h"

namespace hmc {
namespace {

using test::ToHex;

// Records each delivered reply as the hex of all FRAME_SIZE bytes, so a test can check both which
// handler got a frame and that the exact bytes arrived.
struct RecordingHandler : IReplyHandler {
    std::vector<std::string> replies;
    void HandleReply(const SCmdFrame& reply) override {
        replies.push_back(ToHex(reply.data(), FRAME_SIZE));
    }
};

class ReplyDispatcher : public ::testing::Test {
protected:
    // Registers general as the fallback and one handler for each of three pages. The EXPECT_TRUE
    // checks that these pages accept a handler; MissingPageSourceOrHandler shows that PAGE_GENERAL
    // and page 3 refuse one.
    ReplyDispatcher() {
        dispatcher.SetGeneralHandler(&general);
        EXPECT_TRUE(dispatcher.SetPageHandler(PAGE_EDID, &edid));
        EXPECT_TRUE(dispatcher.SetPageHandler(PAGE_MATRIX, &matrix));
        EXPECT_TRUE(dispatcher.SetPageHandler(PAGE_FIRMWARE, &firmware));
    }

    // The checksum is completed after building, so the dispatcher accepts this frame; the tests
    // corrupt copies of it to get frames it rejects.
    static SCmdFrame InputStatusReply() {
        SCmdFrame f;
        BuildInputStatus(f, INPUT_1);  // reply 01 04, IN1 connected
        f.CompleteChecksum();
        return f;
    }

    // Names of the handlers that got a reply since the last call, and forgets them.
    std::string Receivers() {
        // Joins the names in the fixed order general, edid, matrix, firmware, separated by single
        // spaces, so two receivers of one reply would show as "general edid".
        std::string who;
        for (auto [name, h] : {std::pair{"general", &general}, std::pair{"edid", &edid},
                               std::pair{"matrix", &matrix}, std::pair{"firmware", &firmware}}) {
            if (!h->replies.empty()) who += who.empty() ? name : std::string(" ") + name;
            // Clearing here makes each call report only the deliveries since the previous call.
            h->replies.clear();
        }
        return who;
    }

    // The dispatcher reads the page through this pointer, so the tests switch pages just by
    // assigning to it.
    std::uint8_t curPage = PAGE_GENERAL;
    CReplyDispatcher dispatcher{&curPage};
    RecordingHandler general, edid, matrix, firmware;
};

TEST_F(ReplyDispatcher, RoutesByThePageShown) {
    struct Case {
        std::uint8_t page;
        const char* receiver;
    };
    // Pages with no registered handler (3, 0, 0xFF) fall back to general, and PAGE_EDID appears
    // twice to show that routing does not stick to an earlier page.
    const Case cases[] = {
        {PAGE_GENERAL, "general"}, {PAGE_EDID, "edid"},         {3, "general"},
        {PAGE_MATRIX, "matrix"},   {PAGE_FIRMWARE, "firmware"}, {0, "general"},
        {0xFF, "general"},         {PAGE_EDID, "edid"},
    };
    const SCmdFrame reply = InputStatusReply();
    for (const Case& c : cases) {
        curPage = c.page;  // read on every reply
        dispatcher.DispatchReply(reply.data());
        EXPECT_EQ(Receivers(), c.receiver) << "page " << int(c.page);
    }
    // After checking which handler received the reply, this checks what it received: exactly one
    // frame, byte for byte.
    curPage = PAGE_FIRMWARE;
    dispatcher.DispatchReply(reply.data());
    EXPECT_EQ(firmware.replies, std::vector<std::string>{ToHex(reply.data(), FRAME_SIZE)});
}

TEST_F(ReplyDispatcher, WrongChecksumIsDroppedSilentlyOnEveryPage) {
    SCmdFrame bad = InputStatusReply();
    bad.bytes[FRAME_CHECKSUM] ^= 0x01;
    // The second header byte is spoiled, but the checksum is recomputed, so only the header check
    // can reject this frame.
    SCmdFrame badHeader = InputStatusReply();
    badHeader.bytes[1] = 0x5C;
    badHeader.bytes[FRAME_CHECKSUM] = FrameChecksum(badHeader.data());
    for (std::uint8_t page : {PAGE_GENERAL, PAGE_EDID, PAGE_MATRIX, PAGE_FIRMWARE}) {
        curPage = page;
        dispatcher.DispatchReply(bad.data());
        dispatcher.DispatchReply(badHeader.data());
    }
    EXPECT_EQ(Receivers(), "") << "bad frame: " << ToHex(bad.data(), FRAME_SIZE);
    // 4 pages times 2 bad frames gives 8 drops, none of which reaches any handler.
    EXPECT_EQ(dispatcher.DroppedCount(), 8u);
}

TEST_F(ReplyDispatcher, MissingPageSourceOrHandler) {
    // The general page and the unknown page 3 take no page handler; only the pages registered in
    // the constructor do.
    EXPECT_FALSE(dispatcher.SetPageHandler(PAGE_GENERAL, &matrix));
    EXPECT_FALSE(dispatcher.SetPageHandler(3, &matrix));
    const SCmdFrame reply = InputStatusReply();

    // The EDID slot is cleared rather than left unregistered. Unlike page 3, the reply is not
    // passed on to general.
    dispatcher.SetPageHandler(PAGE_EDID, nullptr);
    curPage = PAGE_EDID;
    dispatcher.DispatchReply(reply.data());  // no handler for the page shown: nobody gets it
    EXPECT_EQ(Receivers(), "");

    // With no page source at all, every reply goes to the general handler.
    dispatcher.SetCurrentPageSource(nullptr);
    dispatcher.DispatchReply(reply.data());
    EXPECT_EQ(Receivers(), "general");
}

// Bytes on the wire to page handler: while the matrix page is shown, a reply 01 04 goes to it
// and not to the general page; a corrupted one reaches nobody.
TEST_F(ReplyDispatcher, SerialAndTcpStreamsReachThePageShown) {
    // The assembler feeds complete frames to the dispatcher, whether they arrive one serial byte
    // at a time or as a TCP block.
    SRxAssembler rx(&dispatcher);
    curPage = PAGE_MATRIX;
    const SCmdFrame reply = InputStatusReply();
    for (std::uint8_t b : reply.bytes) rx.AssembleSerialByte(b);
    SCmdFrame corrupt = reply;
    // A payload byte is changed without recomputing the checksum, so this frame is dropped.
    corrupt.bytes[FRAME_P0 + 2] = 0xFF;
    rx.AssembleTcpBytes(corrupt.data(), FRAME_SIZE);
    // The page is switched before the third frame, so that frame goes to general: routing uses the
    // page shown when the frame is dispatched.
    curPage = PAGE_GENERAL;
    rx.AssembleTcpBytes(reply.data(), FRAME_SIZE);
    EXPECT_EQ(matrix.replies, std::vector<std::string>{ToHex(reply.data(), FRAME_SIZE)});
    EXPECT_EQ(general.replies, std::vector<std::string>{ToHex(reply.data(), FRAME_SIZE)});
    // The single drop is the corrupted TCP frame; both valid frames were delivered.
    EXPECT_EQ(dispatcher.DroppedCount(), 1u);
}

}  // namespace
}  // namespace hmc

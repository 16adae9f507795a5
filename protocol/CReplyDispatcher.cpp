/*
 * Verifies each assembled frame's header and checksum and counts the failures. Good replies go to
 * the handler registered for the page number read through m_curPage at that moment, and the
 * general handler takes every other page.
 */
#include "protocol/CReplyDispatcher.h"

#include <algorithm>

#include "protocol/PageIds.h"

namespace hmc {

CReplyDispatcher::CReplyDispatcher(const std::uint8_t* curPage) : m_curPage(curPage) {}

// The general page has no case here; it is set with SetGeneralHandler.
bool CReplyDispatcher::SetPageHandler(std::uint8_t page, IReplyHandler* handler) {
    switch (page) {
        case PAGE_EDID:
            m_edid = handler;
            return true;
        case PAGE_MATRIX:
            m_matrix = handler;
            return true;
        case PAGE_FIRMWARE:
            m_firmware = handler;
            return true;
        default:
            return false;
    }
}

IReplyHandler* CReplyDispatcher::HandlerFor(std::uint8_t page) const {
    switch (page) {
        case PAGE_EDID:
            return m_edid;
        case PAGE_MATRIX:
            return m_matrix;
        case PAGE_FIRMWARE:
            return m_firmware;
        default:
            return m_general;
    }
}

void CReplyDispatcher::DispatchReply(const std::uint8_t* frame13) {
    if (frame13 == nullptr) return;
    // The handler gets its own copy; the assembler's bytes may change during a nested loop.
    SCmdFrame reply;
    std::copy(frame13, frame13 + FRAME_SIZE, reply.bytes.begin());
    if (reply.bytes[0] != FRAME_HEADER_1 || reply.bytes[1] != FRAME_HEADER_2 ||
        !reply.ChecksumOk()) {
        ++m_dropped;
        return;
    }
    // Without a page source every reply goes to the general handler; a page with no handler set
    // drops the reply without counting it.
    const std::uint8_t page = m_curPage != nullptr ? *m_curPage : PAGE_GENERAL;
    if (IReplyHandler* h = HandlerFor(page)) h->HandleReply(reply);
}

}  // namespace hmc

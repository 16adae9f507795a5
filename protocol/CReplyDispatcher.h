#pragma once
// Checks each assembled reply and hands it to the reply handler of the page being shown.
//
// A reply whose checksum is wrong is dropped without a trace for the operator: no handler runs,
// so the request's guard timer decides what happens next. Replies are routed by the page shown
// when they arrive, not by the request that is outstanding.

#include <cstdint>

#include "protocol/IFrameSink.h"
#include "protocol/IReplyHandler.h"

namespace hmc {

class CReplyDispatcher : public IFrameSink {
public:
    // `curPage` points at the main window's current page number; it is read on every reply.
    explicit CReplyDispatcher(const std::uint8_t* curPage = nullptr);

    void SetCurrentPageSource(const std::uint8_t* curPage) { m_curPage = curPage; }
    // Handler for PAGE_EDID, PAGE_MATRIX or PAGE_FIRMWARE; false (and nothing set) for any
    // other page number. nullptr removes the handler; its page's replies are then dropped.
    bool SetPageHandler(std::uint8_t page, IReplyHandler* handler);
    // Handler for every other page number (the general page), and when no page source is set.
    void SetGeneralHandler(IReplyHandler* handler) { m_general = handler; }

    void DispatchReply(const std::uint8_t* frame13) override;

    // Frames dropped for a wrong checksum or header, for diagnostics.
    std::uint32_t DroppedCount() const { return m_dropped; }

private:
    IReplyHandler* HandlerFor(std::uint8_t page) const;

    const std::uint8_t* m_curPage = nullptr;
    IReplyHandler* m_edid = nullptr;
    IReplyHandler* m_matrix = nullptr;
    IReplyHandler* m_firmware = nullptr;
    IReplyHandler* m_general = nullptr;
    std::uint32_t m_dropped = 0;
};

}  // namespace hmc

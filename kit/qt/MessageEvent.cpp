/*
 * Wraps a window message as a Qt event of one type registered for the process. When the message is
 * sent, the event keeps the sender's request so the receiver can report a result; the destructor
 * finishes any request it still holds with 0.
 */
#include "kit/qt/MessageEvent.h"

namespace kit::qt {

MessageEvent::MessageEvent(unsigned msg, WParam w, LParam l)
    : QEvent(EventType()), msg_(msg), w_(w), l_(l) {}

MessageEvent::MessageEvent(std::shared_ptr<SendRequest> request)
    : QEvent(EventType()),
      msg_(request->Msg()),
      w_(request->W()),
      l_(request->L()),
      request_(std::move(request)) {}

MessageEvent::~MessageEvent() {
    if (request_) request_->Finish(0);
}

QEvent::Type MessageEvent::EventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace kit::qt

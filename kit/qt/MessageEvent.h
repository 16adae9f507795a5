#pragma once
// A window message travelling through Qt's event queue: posted (no request) or sent from
// another thread (with the request the sender waits on).

#include <QEvent>
#include <memory>

#include "kit/Window.h"
#include "kit/qt/SendRequest.h"

namespace kit::qt {

class MessageEvent final : public QEvent {
public:
    MessageEvent(unsigned msg, WParam w, LParam l);
    explicit MessageEvent(std::shared_ptr<SendRequest> request);
    // A sent message that is destroyed unhandled (its window went away) releases its sender.
    ~MessageEvent() override;

    static QEvent::Type EventType();

    unsigned Msg() const { return msg_; }
    WParam W() const { return w_; }
    LParam L() const { return l_; }
    const std::shared_ptr<SendRequest>& Request() const { return request_; }

private:
    unsigned msg_;
    WParam w_;
    LParam l_;
    std::shared_ptr<SendRequest> request_;
};

}  // namespace kit::qt

#pragma once
// A page's reply handler: gets every verified reply while its page is the one shown.

#include "protocol/SCmdFrame.h"

namespace hmc {

class IReplyHandler {
public:
    virtual ~IReplyHandler() = default;
    virtual void HandleReply(const SCmdFrame& reply) = 0;
};

}  // namespace hmc

#pragma once
// The gate every reply handler passes before a reply may move a request on: stop its guard
// timers, send the next step, give the token back or touch the busy popup. Only the answer to
// the command held counts, and only while a request is outstanding; a late answer to a step
// that was re-sent, timed out or finished, a second answer, or a stray frame may still update
// what a page shows, but nothing more.

#include "protocol/ReplyMatch.h"
#include "state/SDeviceState.h"

namespace hmc {

// True while a request is outstanding and `reply` answers the command that cmdFrame holds and
// that has gone out.
inline bool AnswersHeld(const SDeviceState& s, const SCmdFrame& reply) {
    return s.requestIdle == 0 && s.cmdQueued == 0 && ReplyAnswers(s.cmdFrame, reply);
}

// A request timed out: its command is no longer awaited, so an answer that comes while the
// time-out message is up changes nothing. The token stays taken until the message is closed.
inline void StopAwaiting(SDeviceState& s) { s.cmdFrame.ClearCommand(); }

}  // namespace hmc

#pragma once
// Which reply answers which command.
//
// A reply carries its command's two code bytes and, where the command names a port, an input
// or an output, the same value in the same place. Some commands share one code pair (the
// firmware steps, the two EDID upload steps, the identification and restart queries); their
// replies differ in the bytes that say which step they answer. The rule below tells a reply to
// the command held apart from a late answer to an earlier step, a stray frame, or an answer to
// a neighbouring port; it does not judge whether the answer is a success (a refusal still
// answers its command).

#include "protocol/SCmdFrame.h"

namespace hmc {

// True when `reply` is an answer to `command` (the frame that was sent and is being waited
// for). A reply whose code bytes differ never answers; for the commands that name an input or
// output, the reply must name the same one.
bool ReplyAnswers(const SCmdFrame& command, const SCmdFrame& reply);

}  // namespace hmc

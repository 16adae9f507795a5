#pragma once
// The gateway's command API: what the HTTP and MQTT front ends (and the gateway's own poll) ask
// of a switch, in terms of the switch's features instead of frames.
//
// A command is built with one of the factories below, which only record the request; Validate
// says whether it is well formed (inputs 1..4, outputs A/B, a fixed EDID among the sixteen) and
// Frame builds the 13-byte frame from the shared command catalogue. Submitting it to a switch
// (CSwitchService::Submit) runs it through the same queue as the TCP clients' commands: one
// command on the line at a time, first come first served. Its result says what the switch did:
//
//   Confirmed   the switch's reply answers the command (for a setting: acknowledged); `reply`
//               holds it and the state cache already shows the change
//   Refused     the switch answered with the command's code and a refusal (P0 not 00)
//   TimedOut    no answer after one re-send (3 s + 3 s, as the desktop controller waits)
//   Offline     the switch's line is closed or the switch does not answer the poll; nothing sent
//   BadRequest  Validate failed; nothing sent
//   Cancelled   the gateway is stopping or the switch was removed from the configuration
//
// A sequence (a preset's recall, the reset) is a list of commands run in order, one result per
// step; it stops at the first step that is not confirmed. Other clients' commands may run
// between two steps.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/SCmdFrame.h"

namespace hmc::gw {

enum class CommandKind {
    Route,         // input -> output
    Arc,           // output, on
    OutputEnable,  // output, on (on = enabled)
    Beep,          // on
    FixedEdid,     // input (0 = all inputs), edidPosition (0..15, the list position)
    CopyEdid,      // input (0 = all inputs), output to copy the display's EDID from
    Query,         // a status query, frame given (Raw below, but never a setting)
    Raw,           // a frame as given (the gateway's own poll and tests)
};

struct SSwitchCommand {
    CommandKind kind = CommandKind::Raw;
    int input = 0;   // 1..4; 0 means all inputs for the EDID commands
    int output = 0;  // 1 = A, 2 = B
    bool on = false;
    int edidPosition = 0;  // 0..15
    SCmdFrame raw;         // Query and Raw only

    static SSwitchCommand Route(int input, int output);
    static SSwitchCommand Arc(int output, bool on);
    static SSwitchCommand OutputEnable(int output, bool on);
    static SSwitchCommand Beep(bool on);
    static SSwitchCommand FixedEdid(int input, int edidPosition);
    static SSwitchCommand CopyEdid(int input, int fromOutput);
    static SSwitchCommand RawFrame(const SCmdFrame& frame);

    // Empty when the command can be sent; otherwise why not ("input 5 out of range 1..4").
    std::string Validate() const;
    // The frame to send (checksum completed). Only for a command that validates.
    SCmdFrame Frame() const;
    // A setting changes the switch (everything but Query and the queries among Raw frames).
    bool IsSetting() const;
    // "route 3->B", "arc A on", ... for logs.
    std::string Describe() const;
};

// The reset the desktop controller's "リセット" runs: input 1 to both outputs, ARC off on both,
// EDID_AUTO on all inputs. Factory reset is not offered here.
std::vector<SSwitchCommand> ResetSequence();

enum class ResultKind { Confirmed, Refused, TimedOut, Offline, BadRequest, Cancelled };

// "confirmed", "refused", "timeout", "offline", "bad-request", "cancelled".
const char* ResultKindName(ResultKind kind);

struct SCommandResult {
    ResultKind kind = ResultKind::Cancelled;
    std::optional<SCmdFrame> reply;  // the switch's answer (Confirmed, Refused)
    std::string message;             // for people: why it failed, or what was confirmed
};

struct SSequenceResult {
    // One result per step that ran, in order; the last one is the first failure, if any.
    std::vector<SCommandResult> steps;
    bool Ok() const;
};

// Whether `reply` refuses `command`: a setting answered with the same code bytes and P0 other
// than 00. (Which reply answers a command is protocol/ReplyMatch.h's rule.)
bool ReplyRefuses(const SCmdFrame& command, const SCmdFrame& reply);

}  // namespace hmc::gw

/*
 * Turns gateway requests into switch frames. The factories fill only the fields their kind uses,
 * Validate checks those fields against the input, output and fixed-EDID ranges, and Frame builds
 * the frame with the catalogue's builders and completes its checksum. A raw frame is sorted into
 * setting or query by its code bytes, and the same test decides IsSetting and whether ReplyRefuses
 * may call an answer a refusal. ResetSequence, Describe and ResultKindName supply a fixed command
 * list and text for logs.
 */
#include "gateway/SwitchCommand.h"

#include "protocol/CommandCatalogue.h"
#include "protocol/FixedEdid.h"

namespace hmc::gw {

namespace {

bool ValidInput(int n) { return n >= 1 && n <= INPUT_COUNT; }
bool ValidOutput(int n) { return n >= 1 && n <= OUTPUT_COUNT; }
// Output 1 prints as "A" and 2 as "B"; any other number prints as digits, e.g. 3 gives "3".
std::string OutputName(int o) { return o == 1 ? "A" : o == 2 ? "B" : std::to_string(o); }
// Input 0 is the EDID commands' "all inputs".
std::string InputName(int i) { return i == 0 ? "all" : std::to_string(i); }

// The settings among the catalogue's codes; everything else is a query.
bool IsSettingCode(const SCmdFrame& f) {
    // A frame whose code matches none of these is treated as a query, so a code that changes the
    // switch must be listed here to be reported as a setting.
    static constexpr SCmdCode SETTINGS[] = {
        CMD_ROUTE_SET,      CMD_BEEP_SET,          CMD_ARC_SET,     CMD_OUTPUT_ENABLE,
        CMD_OUTPUT_DISABLE, CMD_FIXED_EDID_ALL,    CMD_FIXED_EDID,  CMD_COPY_EDID_ALL,
        CMD_COPY_EDID,      CMD_UPLOAD_EDID_BEGIN, CMD_UPLOAD_EDID, CMD_UPLOAD_EDID_ALL,
        CMD_EDID_FALLBACK,  CMD_FIRMWARE};
    for (const auto& c : SETTINGS)
        if (HasCode(f, c)) return true;
    return false;
}

}  // namespace

SSwitchCommand SSwitchCommand::Route(int input, int output) {
    SSwitchCommand c;
    c.kind = CommandKind::Route;
    c.input = input;
    c.output = output;
    return c;
}

SSwitchCommand SSwitchCommand::Arc(int output, bool on) {
    SSwitchCommand c;
    c.kind = CommandKind::Arc;
    c.output = output;
    c.on = on;
    return c;
}

SSwitchCommand SSwitchCommand::OutputEnable(int output, bool on) {
    SSwitchCommand c;
    c.kind = CommandKind::OutputEnable;
    c.output = output;
    c.on = on;
    return c;
}

SSwitchCommand SSwitchCommand::Beep(bool on) {
    SSwitchCommand c;
    c.kind = CommandKind::Beep;
    c.on = on;
    return c;
}

SSwitchCommand SSwitchCommand::FixedEdid(int input, int edidPosition) {
    SSwitchCommand c;
    c.kind = CommandKind::FixedEdid;
    c.input = input;
    c.edidPosition = edidPosition;
    return c;
}

SSwitchCommand SSwitchCommand::CopyEdid(int input, int fromOutput) {
    SSwitchCommand c;
    c.kind = CommandKind::CopyEdid;
    c.input = input;
    c.output = fromOutput;
    return c;
}

SSwitchCommand SSwitchCommand::RawFrame(const SCmdFrame& frame) {
    SSwitchCommand c;
    // The kind follows the frame's code, so RawFrame never yields a Raw command for a query frame.
    c.kind = IsSettingCode(frame) ? CommandKind::Raw : CommandKind::Query;
    c.raw = frame;
    return c;
}

std::string SSwitchCommand::Validate() const {
    auto badInput = [&] { return "input " + std::to_string(input) + " out of range 1..4"; };
    auto badOutput = [&] {
        return "output " + std::to_string(output) + " out of range 1..2 (A, B)";
    };
    switch (kind) {
        case CommandKind::Route:
            if (!ValidInput(input)) return badInput();
            if (!ValidOutput(output)) return badOutput();
            return {};
        case CommandKind::Arc:
        case CommandKind::OutputEnable:
            if (!ValidOutput(output)) return badOutput();
            return {};
        case CommandKind::Beep:
            return {};
        case CommandKind::FixedEdid:
            // Input 0 is accepted here because the EDID commands address all inputs with it; Route
            // does not accept it.
            if (input != 0 && !ValidInput(input)) return badInput() + " (0: all inputs)";
            // FixedEdidAt returns null for a position outside the list, which is what rejects it.
            if (!FixedEdidAt(edidPosition))
                return "fixed EDID " + std::to_string(edidPosition) + " out of range 0..15";
            return {};
        case CommandKind::CopyEdid:
            if (input != 0 && !ValidInput(input)) return badInput() + " (0: all inputs)";
            if (!ValidOutput(output)) return badOutput();
            return {};
        case CommandKind::Query:
        case CommandKind::Raw:
            // A raw frame is checked only for its two header bytes; its code and parameters go out
            // as given.
            if (raw.bytes[0] != FRAME_HEADER_1 || raw.bytes[1] != FRAME_HEADER_2)
                return "frame does not begin with A5 5B";
            return {};
    }
    return "unknown command";
}

SCmdFrame SSwitchCommand::Frame() const {
    SCmdFrame f;
    // The narrowing casts assume a validated command; an unchecked 300 would wrap to 44.
    const auto out = static_cast<std::uint8_t>(output);
    const auto in = static_cast<std::uint8_t>(input);
    switch (kind) {
        case CommandKind::Route:
            BuildRouteSet(f, in, out);
            break;
        case CommandKind::Arc:
            BuildArcSet(f, on, out);
            break;
        case CommandKind::OutputEnable:
            if (on)
                BuildOutputEnable(f, out);
            else
                BuildOutputDisable(f, out);
            break;
        case CommandKind::Beep:
            BuildBeepSet(f, on);
            break;
        case CommandKind::FixedEdid: {
            const SFixedEdid* e = FixedEdidAt(edidPosition);
            // An unknown position falls back to the automatic EDID number; Validate rejects such a
            // position first.
            const std::uint8_t number = e ? e->number : EDID_AUTO_NUMBER;
            if (input == 0)
                BuildFixedEdidAll(f, number);
            else
                BuildFixedEdid(f, number, in);
            break;
        }
        case CommandKind::CopyEdid:
            if (input == 0)
                BuildCopyEdidAll(f, out);
            else
                BuildCopyEdid(f, out, in);
            break;
        case CommandKind::Query:
        case CommandKind::Raw:
            f = raw;
            break;
    }
    // Raw and query frames are copied as given and then get their checksum rewritten here as well.
    f.CompleteChecksum();
    return f;
}

bool SSwitchCommand::IsSetting() const {
    // Query is tested first, before the Raw case, which checks the frame's own code.
    if (kind == CommandKind::Query) return false;
    if (kind == CommandKind::Raw) return IsSettingCode(raw);
    return true;
}

std::string SSwitchCommand::Describe() const {
    switch (kind) {
        case CommandKind::Route:
            return "route " + InputName(input) + "->" + OutputName(output);
        case CommandKind::Arc:
            return "arc " + OutputName(output) + (on ? " on" : " off");
        case CommandKind::OutputEnable:
            return "output " + OutputName(output) + (on ? " on" : " off");
        case CommandKind::Beep:
            return std::string("beep ") + (on ? "on" : "off");
        case CommandKind::FixedEdid:
            return "edid " + InputName(input) + " fixed " + std::to_string(edidPosition);
        case CommandKind::CopyEdid:
            return "edid " + InputName(input) + " copy " + OutputName(output);
        case CommandKind::Query:
        case CommandKind::Raw: {
            static const char* HEX = "0123456789ABCDEF";
            std::string s = "frame";
            // Leaves out the two header bytes and the last byte; a 13-byte frame prints ten
            // two-digit hex pairs after "frame".
            for (std::size_t i = 2; i < FRAME_SIZE - 1; ++i) {
                s += ' ';
                s += HEX[raw.bytes[i] >> 4];
                s += HEX[raw.bytes[i] & 15];
            }
            return s;
        }
    }
    return "?";
}

std::vector<SSwitchCommand> ResetSequence() {
    SCmdFrame edid;
    BuildResetFixedEdidAll(edid);
    // The two routes run first, then the two ARC-off commands, then the all-inputs EDID reset,
    // sent as a raw frame that RawFrame classes as a setting.
    return {SSwitchCommand::Route(1, 1), SSwitchCommand::Route(1, 2), SSwitchCommand::Arc(1, false),
            SSwitchCommand::Arc(2, false), SSwitchCommand::RawFrame(edid)};
}

const char* ResultKindName(ResultKind kind) {
    switch (kind) {
        case ResultKind::Confirmed:
            return "confirmed";
        case ResultKind::Refused:
            return "refused";
        case ResultKind::TimedOut:
            return "timeout";
        case ResultKind::Offline:
            return "offline";
        case ResultKind::BadRequest:
            return "bad-request";
        case ResultKind::Cancelled:
            return "cancelled";
    }
    return "?";
}

// A sequence with no steps counts as Ok.
bool SSequenceResult::Ok() const {
    for (const auto& s : steps)
        if (s.kind != ResultKind::Confirmed) return false;
    return true;
}

bool ReplyRefuses(const SCmdFrame& command, const SCmdFrame& reply) {
    // Queries are never refused; their answers are judged by the reply-matching rule instead.
    if (!IsSettingCode(command)) return false;
    // A reply with other code bytes does not answer this command, so it is not counted as a
    // refusal.
    if (reply.Code1() != command.Code1() || reply.Code2() != command.Code2()) return false;
    // Steps of the upload and upgrade handshakes answer AA for "ready" and "accepted".
    const bool handshake = HasCode(command, CMD_FIRMWARE) || HasCode(command, CMD_UPLOAD_EDID) ||
                           HasCode(command, CMD_UPLOAD_EDID_ALL);
    // For the firmware and upload steps the ready byte counts as success, not as a refusal.
    if (handshake && reply.P(0) == EDID_UPLOAD_READY) return false;
    // Every P0 other than ACK_OK refuses the command, e.g. a route set answered with P0 01.
    return reply.P(0) != ACK_OK;
}

}  // namespace hmc::gw

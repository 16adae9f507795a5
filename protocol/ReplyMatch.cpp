#include "protocol/ReplyMatch.h"

#include "protocol/CommandCatalogue.h"

namespace hmc {
namespace {

bool SameP(const SCmdFrame& a, const SCmdFrame& b, int n) { return a.P(n) == b.P(n); }

// The four steps of a firmware upgrade share the code 20 01; each reply has its own shape.
bool AnswersFirmwareStep(const SCmdFrame& command, const SCmdFrame& reply) {
    const bool plain =
        reply.P(0) == 0x00 && reply.P(2) == 0x00 && reply.P(3) == 0x00 && reply.P(4) == 0x00;
    switch (command.P(0)) {
        case FW_START:
            return reply.P(0) == FW_ACCEPTED;
        case FW_UPGRADE_MODE:
            return plain && reply.P(6) == MARKER_FW_MODE;
        case FW_PREPARE:
            return plain && reply.P(6) != MARKER_FW_MODE;
        case FW_BLOCK:
        case FW_LAST_BLOCK:
            // A block acknowledgement: its P2 and P6 carry the switch's own counters and advice.
            return reply.P(0) == ACK_OK && reply.P(3) == 0x01 && reply.P(4) == 0x01;
        default:
            return false;
    }
}

}  // namespace

bool ReplyAnswers(const SCmdFrame& command, const SCmdFrame& reply) {
    if (command.Code1() == 0x00 && command.Code2() == 0x00) return false;  // nothing is held
    if (!reply.Is(command.Code1(), command.Code2())) return false;
    const SCmdCode code{command.Code1(), command.Code2()};

    // Identification queries carry the marker back; the restart query (no marker) is
    // answered by a plain 01 01.
    if (code == CMD_DEVICE_TYPE && command.P(6) != MARKER_IDENT)
        return reply.P(3) == 0x00 && reply.P(4) == 0x00 && reply.P(6) == 0x00;
    if (code == CMD_DEVICE_TYPE || code == CMD_DEVICE_SIZE || code == CMD_DEVICE_VERSION)
        return SameP(command, reply, 6);

    // Input or output in P0; the output query also carries its marker (00 or 88) back.
    if (code == CMD_INPUT_STATUS || code == CMD_EDID_STATUS || code == CMD_ROUTE_STATUS)
        return SameP(command, reply, 0);
    if (code == CMD_OUTPUT_STATUS) return SameP(command, reply, 0) && SameP(command, reply, 6);

    // Output in P2; an ARC setting also carries the value sent in P6.
    if (code == CMD_ARC_STATUS || code == CMD_ROUTE_SET) return SameP(command, reply, 2);
    if (code == CMD_ARC_SET) return SameP(command, reply, 2) && SameP(command, reply, 6);

    // EDID settings carry the command's P2 (input, or the run's tag) and P3 (the upload step)
    // back. The "all inputs" fixed setting is answered by P0 alone.
    if (code == CMD_FIXED_EDID || code == CMD_COPY_EDID_ALL || code == CMD_COPY_EDID ||
        code == CMD_UPLOAD_EDID || code == CMD_UPLOAD_EDID_ALL)
        return SameP(command, reply, 2) && SameP(command, reply, 3);

    if (code == CMD_FIRMWARE) return AnswersFirmwareStep(command, reply);

    // Beep, output enable and its query, the "all inputs" fixed EDID, the upload start and the
    // fallback: the code pair is the whole answer.
    return true;
}

}  // namespace hmc

// EDID: the fixed list, the state of each input, fixed and copied EDIDs, file uploads and the
// file check.

#include <algorithm>
#include <iostream>

#include "cli/CliApp.h"
#include "cli/CliArgs.h"
#include "cli/FrameText.h"
#include "formats/CEdidFile.h"
#include "protocol/CommandCatalogue.h"
#include "protocol/FixedEdid.h"

namespace hmc::cli {

// Prints the fixed EDIDs numbered from 1, either as a JSON array of number and name or as one text
// line each.
int CliApp::EdidList() {
    if (m_opt.json) BeginJson().Key("edids").BeginArray();
    for (int i = 0; i < FIXED_EDID_COUNT; ++i) {
        const SFixedEdid* e = FixedEdidAt(i);
        if (m_opt.json) {
            m_json.BeginObject().Field("number", i + 1).Field("name", e->text).EndObject();
        } else {
            // Pads one-digit numbers so the names line up: 9 prints as " 9", and 10 prints as
            // "10".
            std::cout << (i < 9 ? " " : "") << i + 1 << "  " << e->text << '\n';
        }
    }
    if (m_opt.json) {
        m_json.EndArray();
        return FinishJson();
    }
    return EXIT_DONE;
}

// Queries inputs 1 to 4 in turn, stopping at the first query that fails, then reports each input's
// EDID name and its raw P2 value.
int CliApp::EdidStatus() {
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    SCmdFrame f, r;
    std::string names[INPUT_COUNT];
    int values[INPUT_COUNT]{};
    for (std::uint8_t n = INPUT_1; n <= INPUT_4; ++n) {
        BuildEdidStatus(f, n);
        // The matcher also checks P0 against n, so a reply about another input is skipped rather
        // than taken.
        if (!d.Exchange(
                f, [n](const SCmdFrame& x) { return SameCode(x, CMD_EDID_STATUS) && x.P(0) == n; },
                nullptr, QUERY_TIMING, "EDID of input " + std::to_string(n) + " (01 0C)", &r))
            return SwitchFailure(d);
        values[n - 1] = r.P(2);
        names[n - 1] = std::string(ReportedEdidText(r.P(2)));
        // A P2 value with no known text is shown as its hex byte inside "unknown (...)".
        if (names[n - 1].empty())
            names[n - 1] = "unknown (" + HexBytes(&r.bytes[FRAME_P0 + 2], 1) + ")";
    }
    if (!m_opt.json) {
        for (int i = 0; i < INPUT_COUNT; ++i)
            Line("input " + std::to_string(i + 1) + ": " + names[i]);
        return EXIT_DONE;
    }
    auto& j = BeginJson();
    j.Key("inputs").BeginArray();
    for (int i = 0; i < INPUT_COUNT; ++i)
        j.BeginObject()
            .Field("input", i + 1)
            .Field("edid", names[i])
            .Field("reported", values[i])
            .EndObject();
    j.EndArray();
    return FinishJson();
}

namespace {

// The acknowledgement of an EDID setting: same code, P0 = 00, P1 = 00, P2 and P3 as sent.
CliDriver::Match EdidAck(const SCmdFrame& sent) {
    // Code and P2/P3 are copied into the lambda by value, so the matcher stays valid after the
    // caller reuses or changes the sent frame.
    const std::uint8_t c1 = sent.Code1(), c2 = sent.Code2(), p2 = sent.P(2), p3 = sent.P(3);
    return [=](const SCmdFrame& x) {
        return x.Is(c1, c2) && x.P(0) == ACK_OK && x.P(1) == 0x00 && x.P(2) == p2 && x.P(3) == p3;
    };
}

}  // namespace

// Argument 2 is "all" (any case) or one input, and argument 3 names a fixed EDID; both are checked
// before the link opens, so a bad argument never reaches the switch.
int CliApp::EdidSet() {
    const bool all = Lower(m_opt.args[2]) == "all";
    const auto in = ParseInputArg(m_opt.args[2]);
    if (!all && !in) return UsageError("'" + m_opt.args[2] + "' is no input (1..4 or all)");
    const SFixedEdid* e = FindFixedEdid(m_opt.args[3]);
    if (!e) return UsageError("unknown EDID '" + m_opt.args[3] + "' (see 'hdmi-matrix edid list')");
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    SCmdFrame f;
    if (all)
        BuildFixedEdidAll(f, e->number);
    else
        BuildFixedEdid(f, e->number, *in);
    const SCmdCode code = all ? CMD_FIXED_EDID_ALL : CMD_FIXED_EDID;
    // Any reply with the same code whose P0 is not ACK_OK ends the step as refused at once,
    // instead of waiting out the single 7 s send.
    if (!d.Exchange(
            f, EdidAck(f),
            [code](const SCmdFrame& x) { return SameCode(x, code) && x.P(0) != ACK_OK; },
            SETTING_TIMING, all ? "fixed EDID on all inputs (03 01)" : "fixed EDID (03 02)"))
        return SwitchFailure(d);
    const std::string target = all ? "all inputs" : "input " + std::to_string(*in);
    Line(target + ": " + std::string(e->text));
    if (m_opt.json)
        BeginJson()
            .Field("input", all ? std::string("all") : std::to_string(*in))
            .Field("edid", e->text);
    return m_opt.json ? FinishJson() : EXIT_DONE;
}

// Sets one input, or all inputs, to the EDID of output A or B, with the same argument checks,
// acknowledgement and refusal rules as a fixed EDID.
int CliApp::EdidCopy() {
    const auto o = ParseOutputArg(m_opt.args[2]);
    const bool all = Lower(m_opt.args[3]) == "all";
    const auto in = ParseInputArg(m_opt.args[3]);
    if (!o) return UsageError("'" + m_opt.args[2] + "' is no output (A or B)");
    if (!all && !in) return UsageError("'" + m_opt.args[3] + "' is no input (1..4 or all)");
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    SCmdFrame f;
    if (all)
        BuildCopyEdidAll(f, *o);
    else
        BuildCopyEdid(f, *o, *in);
    const SCmdCode code = all ? CMD_COPY_EDID_ALL : CMD_COPY_EDID;
    if (!d.Exchange(
            f, EdidAck(f),
            [code](const SCmdFrame& x) { return SameCode(x, code) && x.P(0) != ACK_OK; },
            SETTING_TIMING, all ? "EDID copy to all inputs (03 03)" : "EDID copy (03 04)"))
        return SwitchFailure(d);
    const std::string target = all ? "all inputs" : "input " + std::to_string(*in);
    Line(target + ": EDID of output " + OutputName(*o));
    if (m_opt.json)
        BeginJson()
            .Field("output", OutputName(*o))
            .Field("input", all ? std::string("all") : std::to_string(*in));
    return m_opt.json ? FinishJson() : EXIT_DONE;
}

// Only loads and checks the file, with no link; CannotOpen is a usage error, and every other
// result that is not Accepted is reported as invalid.
int CliApp::EdidCheck() {
    CEdidFile file;
    const auto result = file.Load(m_opt.args[2]);
    if (result == CEdidFile::Result::CannotOpen) return UsageError("cannot read " + m_opt.args[2]);
    const bool ok = result == CEdidFile::Result::Accepted;
    const std::string invalid =
        "not a usable EDID file (128 or 256 bytes, EDID header, extension count and block sums)";
    if (m_opt.json && ok) {
        BeginJson().Field("file", m_opt.args[2]).Field("valid", true);
        m_json.Field("length", static_cast<long>(file.Length()));
        return FinishJson();
    }
    if (m_opt.json) {
        // An invalid file ends with status 2, and the document agrees: "ok" is false.
        JsonWriter j = FailureJson(EXIT_USAGE, m_opt.args[2] + ": " + invalid);
        j.Field("file", m_opt.args[2]);
        std::cout << j.Field("valid", false).EndObject().Text() << '\n';
    } else {
        std::cout << m_opt.args[2] << ": "
                  << (ok ? "valid EDID, " + std::to_string(file.Length()) + " bytes" : invalid)
                  << '\n';
    }
    // The exit code carries the verdict in both output modes, so a script need not parse the text.
    return ok ? EXIT_DONE : EXIT_USAGE;
}

// Checks the input and the file before the link opens, then runs three exchanges in order: the
// announcement, the target step, and the data header with its block.
int CliApp::EdidUpload() {
    const bool all = Lower(m_opt.args[2]) == "all";
    const auto in = ParseInputArg(m_opt.args[2]);
    if (!all && !in) return UsageError("'" + m_opt.args[2] + "' is no input (1..4 or all)");
    CEdidFile file;
    const auto result = file.Load(m_opt.args[3]);
    if (result == CEdidFile::Result::CannotOpen) return UsageError("cannot read " + m_opt.args[3]);
    if (result != CEdidFile::Result::Accepted)
        return UsageError(m_opt.args[3] +
                          " is not a usable EDID file; nothing sent (see 'edid check')");
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    // One 7 s guard covers the whole upload, as in the controller.
    const auto guardEnd = Clock::now() + std::chrono::milliseconds(SETTING_TIMING.firstMs);
    const auto left = [&] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(guardEnd - Clock::now()).count();
        // Clamped to at least 1 ms: a wait of 0 or less would make Exchange skip the send and fail
        // with NoAnswer at once, whereas with 1 ms the frame still goes out.
        return SStepTiming{static_cast<int>(std::max<long long>(ms, 1)), 0};
    };
    SCmdFrame f;
    BuildUploadEdidBegin(f);
    if (!d.Exchange(
            f,
            [](const SCmdFrame& x) {
                return SameCode(x, CMD_UPLOAD_EDID_BEGIN) && x.P(0) == ACK_OK;
            },
            nullptr, left(), "upload announcement (03 08)"))
        return SwitchFailure(d);
    if (all)
        BuildUploadEdidAllStep1(f);
    else
        BuildUploadEdidStep1(f, *in);
    // The single-input and all-inputs builders differ in Code2, so it is read back from the frame
    // and used both to match replies and to name the steps.
    const std::uint8_t c2 = f.Code2();
    if (!d.Exchange(
            f,
            [c2](const SCmdFrame& x) {
                // Step 1 is accepted only on the ready marker in P0, not on ACK_OK.
                return x.Is(0x03, c2) && x.P(0) == EDID_UPLOAD_READY && x.P(1) == 0x00;
            },
            nullptr, left(), "upload target (03 0" + std::to_string(c2) + " step 1)"))
        return SwitchFailure(d);
    if (all)
        BuildUploadEdidAllStep2(f);
    else
        BuildUploadEdidStep2(f);
    SDataBlock block;
    file.CopyTo(block);
    // The header exchange and the block write share this name, so a failure in either names the
    // same step.
    const std::string step = "EDID data (03 0" + std::to_string(c2) + " step 2)";
    if (!d.Exchange(
            f, EdidAck(f),
            [c2](const SCmdFrame& x) {
                // In the data step a ready marker is not a refusal; any other P0 that is not
                // ACK_OK is.
                return x.Is(0x03, c2) && x.P(0) != ACK_OK && x.P(0) != EDID_UPLOAD_READY;
            },
            left(), step, nullptr,
            [&] {
                // The block follows its header after 100 ms.
                d.Idle(100);
                // Runs after each send of the header; with SETTING_TIMING-style timing (retry 0)
                // the header and the block go out once.
                return d.SendBlock(block, step);
            }))
        return SwitchFailure(d);
    const std::string target = all ? "all inputs" : "input " + std::to_string(*in);
    Line(target + ": EDID of " + m_opt.args[3] + " (" + std::to_string(file.Length()) + " bytes)");
    if (m_opt.json)
        BeginJson()
            .Field("input", all ? std::string("all") : std::to_string(*in))
            .Field("file", m_opt.args[3])
            .Field("length", static_cast<long>(file.Length()));
    return m_opt.json ? FinishJson() : EXIT_DONE;
}

}  // namespace hmc::cli

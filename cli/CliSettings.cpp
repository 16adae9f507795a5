// Status and settings: status, route, arc, output, beep, reset and factory-reset.

#include <unistd.h>

#include <iostream>

#include "cli/CliApp.h"
#include "cli/CliArgs.h"
#include "cli/FrameText.h"
#include "protocol/CommandCatalogue.h"

namespace hmc::cli {

namespace {

// 0x01 and 0x02 have their own names; every other value, 0 included, is reported as HDMI+HDBT.
std::string DeviceTypeName(std::uint8_t t) {
    if (t == 0x01) return "HDMI matrix";
    if (t == 0x02) return "HDBT matrix";
    return "HDMI+HDBT matrix";
}

}  // namespace

// Runs a fixed sequence of queries, each an Exchange that waits for a reply matching its
// predicate. The first failed one aborts with SwitchFailure, and nothing is printed. The gathered
// state is then printed as text lines or as one JSON object.
int CliApp::Status() {
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    SCmdFrame f, r;

    // Identification: type, port counts, version.
    BuildDeviceType(f);
    // The reply counts only when it has the same command code and carries MARKER_IDENT in P(6); it
    // is copied into r.
    if (!d.Exchange(
            f,
            [](const SCmdFrame& x) {
                return SameCode(x, CMD_DEVICE_TYPE) && x.P(6) == MARKER_IDENT;
            },
            nullptr, QUERY_TIMING, "device type (01 01)", &r))
        return SwitchFailure(d);
    const std::uint8_t type = r.P(0);
    BuildDeviceSize(f);
    if (!d.Exchange(
            f,
            [](const SCmdFrame& x) {
                return SameCode(x, CMD_DEVICE_SIZE) && x.P(6) == MARKER_IDENT;
            },
            nullptr, QUERY_TIMING, "port counts (01 02)", &r))
        return SwitchFailure(d);
    // The reported counts are only printed; the arrays below are sized by INPUT_COUNT and
    // OUTPUT_COUNT.
    const int nIn = r.P(0), nOut = r.P(2);
    BuildDeviceVersion(f);
    if (!d.Exchange(
            f,
            [](const SCmdFrame& x) {
                return SameCode(x, CMD_DEVICE_VERSION) && x.P(6) == MARKER_IDENT;
            },
            nullptr, QUERY_TIMING, "firmware version (01 03)", &r))
        return SwitchFailure(d);
    // Built from P(0) and P(2): 2 and 15 give "2.15".
    const std::string version = std::to_string(r.P(0)) + "." + std::to_string(r.P(2));

    bool inConnected[INPUT_COUNT]{};
    // Indexed by output number minus one, as inConnected is by input number; the defaults stand
    // only until the queries below fill them in.
    struct {
        bool connected = false;
        int input = 0;
        bool arc = false;
        bool enabled = true;
    } out[OUTPUT_COUNT];

    // Connections, in the controller's order: IN1, A, IN2, B, IN3, IN4.
    const auto input = [&](std::uint8_t n) {
        BuildInputStatus(f, n);
        if (!d.Exchange(
                f, [n](const SCmdFrame& x) { return SameCode(x, CMD_INPUT_STATUS) && x.P(0) == n; },
                nullptr, QUERY_TIMING, "input " + std::to_string(n) + " status (01 04)", &r))
            return false;
        inConnected[n - 1] = r.P(2) == CONNECTED;
        return true;
    };
    const auto output = [&](std::uint8_t o) {
        BuildOutputStatus(f, o);
        if (!d.Exchange(
                f,
                [o](const SCmdFrame& x) {
                    // An output status reply must also carry 0x00 in P(6) and name the same output
                    // in P(0).
                    return SameCode(x, CMD_OUTPUT_STATUS) && x.P(0) == o && x.P(6) == 0x00;
                },
                nullptr, QUERY_TIMING, std::string("output ") + OutputName(o) + " status (01 05)",
                &r))
            return false;
        out[o - 1].connected = r.P(2) == CONNECTED;
        return true;
    };
    // Short-circuit evaluation stops at the first query that fails.
    if (!input(INPUT_1) || !output(OUTPUT_A) || !input(INPUT_2) || !output(OUTPUT_B) ||
        !input(INPUT_3) || !input(INPUT_4))
        return SwitchFailure(d);
    for (std::uint8_t o = OUTPUT_A; o <= OUTPUT_B; ++o) {
        BuildArcStatus(f, o);
        if (!d.Exchange(
                f, [o](const SCmdFrame& x) { return SameCode(x, CMD_ARC_STATUS) && x.P(2) == o; },
                nullptr, QUERY_TIMING, std::string("ARC of output ") + OutputName(o) + " (10 02)",
                &r))
            return SwitchFailure(d);
        out[o - 1].arc = r.P(0) == STATE_ON;
    }
    for (std::uint8_t o = OUTPUT_A; o <= OUTPUT_B; ++o) {
        BuildRouteStatus(f, o);
        if (!d.Exchange(
                f, [o](const SCmdFrame& x) { return SameCode(x, CMD_ROUTE_STATUS) && x.P(0) == o; },
                nullptr, QUERY_TIMING,
                std::string("routing of output ") + OutputName(o) + " (02 01)", &r))
            return SwitchFailure(d);
        out[o - 1].input = r.P(2);
    }
    BuildOutputEnableStatus(f);
    if (!d.Exchange(
            f, [](const SCmdFrame& x) { return SameCode(x, CMD_OUTPUT_ENABLE_STATUS); }, nullptr,
            QUERY_TIMING, "output enable (38 01)", &r))
        return SwitchFailure(d);
    // One reply covers both outputs: P(1) for A and P(3) for B, where 0x00 means enabled.
    out[0].enabled = r.P(1) == 0x00;
    out[1].enabled = r.P(3) == 0x00;
    BuildBeepStatus(f);
    if (!d.Exchange(
            f, [](const SCmdFrame& x) { return SameCode(x, CMD_BEEP_STATUS) && x.P(0) == ACK_OK; },
            nullptr, QUERY_TIMING, "beep (01 0B)", &r))
        return SwitchFailure(d);
    // In the status reply, 0x00 in P(2) means on; Beep() compares P(2) of its set reply with
    // BEEP_ON_TAG instead.
    const bool beep = r.P(2) == 0x00;

    if (!m_opt.json) {
        Line("device:  " + DeviceTypeName(type) + " " + std::to_string(nIn) + "x" +
             std::to_string(nOut) + ", firmware " + version);
        for (int i = 0; i < INPUT_COUNT; ++i)
            Line("input " + std::to_string(i + 1) + ": " +
                 (inConnected[i] ? "connected" : "not connected"));
        for (int o = 0; o < OUTPUT_COUNT; ++o) {
            // A reported input outside 1..INPUT_COUNT is printed as, e.g., "unknown (0)"; the JSON
            // output keeps the raw number.
            const std::string routed = out[o].input >= 1 && out[o].input <= INPUT_COUNT
                                           ? "input " + std::to_string(out[o].input)
                                           : "unknown (" + std::to_string(out[o].input) + ")";
            Line(std::string("output ") + (o ? "B" : "A") + ": " +
                 (out[o].connected ? "connected" : "not connected") + ", from " + routed +
                 ", ARC " + (out[o].arc ? "on" : "off") + ", " +
                 (out[o].enabled ? "enabled" : "disabled"));
        }
        Line(std::string("beep:    ") + (beep ? "on" : "off"));
        return EXIT_DONE;
    }
    auto& j = BeginJson();
    j.Key("device")
        .BeginObject()
        .Field("type", static_cast<int>(type))
        .Field("type_name", DeviceTypeName(type));
    j.Field("inputs", nIn).Field("outputs", nOut).Field("version", version).EndObject();
    j.Key("inputs").BeginArray();
    for (int i = 0; i < INPUT_COUNT; ++i)
        j.BeginObject().Field("input", i + 1).Field("connected", inConnected[i]).EndObject();
    j.EndArray().Key("outputs").BeginArray();
    for (int o = 0; o < OUTPUT_COUNT; ++o) {
        j.BeginObject().Field("output", o ? "B" : "A").Field("connected", out[o].connected);
        j.Field("input", out[o].input).Field("arc", out[o].arc).Field("enabled", out[o].enabled);
        j.EndObject();
    }
    j.EndArray().Field("beep", beep);
    return FinishJson();
}

// Both arguments are parsed before the link opens, so a usage error sends nothing. When both are
// bad, the output is reported first.
int CliApp::Route() {
    const auto o = ParseOutputArg(m_opt.args[1]);
    const auto i = ParseInputArg(m_opt.args[2]);
    if (!o) return UsageError("'" + m_opt.args[1] + "' is no output (A or B)");
    if (!i) return UsageError("'" + m_opt.args[2] + "' is no input (1..4)");
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    SCmdFrame f;
    BuildRouteSet(f, *i, *o);
    const std::uint8_t out = *o;
    // The acknowledgement must echo the output in P(2). A reply with the same code and output but
    // a status other than ACK_OK matches the refusal predicate.
    if (!d.Exchange(
            f,
            [out](const SCmdFrame& x) {
                return SameCode(x, CMD_ROUTE_SET) && x.P(0) == ACK_OK && x.P(2) == out;
            },
            [out](const SCmdFrame& x) {
                return SameCode(x, CMD_ROUTE_SET) && x.P(0) != ACK_OK && x.P(2) == out;
            },
            SETTING_TIMING, "routing (02 03)"))
        return SwitchFailure(d);
    Line("output " + std::string(OutputName(out)) + " <- input " + std::to_string(*i));
    if (m_opt.json)
        BeginJson().Field("output", OutputName(out)).Field("input", static_cast<int>(*i));
    return m_opt.json ? FinishJson() : EXIT_DONE;
}

// Fills both optionals and returns 0, or the usage error's code for the first bad argument.
int CliApp::OutputSwitchArgs(std::optional<std::uint8_t>& o, std::optional<bool>& on) {
    o = ParseOutputArg(m_opt.args[1]);
    on = ParseOnOffArg(m_opt.args[2]);
    if (!o) return UsageError("'" + m_opt.args[1] + "' is no output (A or B)");
    if (!on) return UsageError("'" + m_opt.args[2] + "' is neither on nor off");
    return 0;
}

int CliApp::Arc() {
    std::optional<std::uint8_t> o;
    std::optional<bool> on;
    if (const int rc = OutputSwitchArgs(o, on)) return rc;
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    SCmdFrame f;
    BuildArcSet(f, *on, *o);
    // The acknowledgement must echo the requested state in P(6). An ACK_OK reply with the other
    // state matches neither predicate.
    const std::uint8_t out = *o, v = *on ? STATE_ON : STATE_OFF;
    if (!d.Exchange(
            f,
            [=](const SCmdFrame& x) {
                return SameCode(x, CMD_ARC_SET) && x.P(0) == ACK_OK && x.P(2) == out && x.P(6) == v;
            },
            [=](const SCmdFrame& x) {
                return SameCode(x, CMD_ARC_SET) && x.P(0) != ACK_OK && x.P(2) == out;
            },
            SETTING_TIMING, "ARC setting (10 01)"))
        return SwitchFailure(d);
    Line("output " + std::string(OutputName(out)) + " ARC " + (*on ? "on" : "off"));
    if (m_opt.json) BeginJson().Field("output", OutputName(out)).Field("arc", *on);
    return m_opt.json ? FinishJson() : EXIT_DONE;
}

int CliApp::Output() {
    std::optional<std::uint8_t> o;
    std::optional<bool> on;
    if (const int rc = OutputSwitchArgs(o, on)) return rc;
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    SCmdFrame f;
    // The code chosen here makes both predicates follow whichever of enable or disable was sent.
    const SCmdCode code = *on ? CMD_OUTPUT_ENABLE : CMD_OUTPUT_DISABLE;
    if (*on)
        BuildOutputEnable(f, *o);
    else
        BuildOutputDisable(f, *o);
    if (!d.Exchange(
            f, [code](const SCmdFrame& x) { return SameCode(x, code) && x.P(0) == ACK_OK; },
            [code](const SCmdFrame& x) { return SameCode(x, code) && x.P(0) != ACK_OK; },
            SETTING_TIMING, *on ? "output enable (36 0F)" : "output disable (36 F0)"))
        return SwitchFailure(d);
    Line("output " + std::string(OutputName(*o)) + (*on ? " enabled" : " disabled"));
    if (m_opt.json) BeginJson().Field("output", OutputName(*o)).Field("enabled", *on);
    return m_opt.json ? FinishJson() : EXIT_DONE;
}

int CliApp::Beep() {
    const auto on = ParseOnOffArg(m_opt.args[1]);
    if (!on) return UsageError("'" + m_opt.args[1] + "' is neither on nor off");
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    SCmdFrame f, r;
    BuildBeepSet(f, *on);
    // Unlike the other settings, this one waits with QUERY_TIMING and keeps the reply in r, to
    // read back the state.
    if (!d.Exchange(
            f, [](const SCmdFrame& x) { return SameCode(x, CMD_BEEP_SET) && x.P(0) == ACK_OK; },
            [](const SCmdFrame& x) { return SameCode(x, CMD_BEEP_SET) && x.P(0) != ACK_OK; },
            QUERY_TIMING, "beep setting (06 01)", &r))
        return SwitchFailure(d);
    const bool now = r.P(2) == BEEP_ON_TAG;
    // An acknowledged request that leaves the beep in the other state still ends in EXIT_SWITCH.
    if (now != *on) {
        std::cerr << "hdmi-matrix: the switch reports the beep " << (now ? "on" : "off") << '\n';
        if (m_opt.json) {
            JsonWriter j = FailureJson(
                EXIT_SWITCH, "the switch kept the beep " + std::string(now ? "on" : "off"));
            j.Field("beep", now).EndObject();
            std::cout << j.Text() << '\n';
        }
        return EXIT_SWITCH;
    }
    Line(std::string("beep ") + (now ? "on" : "off"));
    if (m_opt.json) BeginJson().Field("beep", now);
    return m_opt.json ? FinishJson() : EXIT_DONE;
}

int CliApp::RunReset(bool factory) {
    // A factory reset needs --yes, or a "y"/"yes" answer in any case typed at a terminal. Without
    // a terminal it is a usage error, and any other answer, an empty line included, sends nothing
    // and returns EXIT_USAGE.
    if (factory && !m_opt.yes) {
        if (!::isatty(STDIN_FILENO))
            return UsageError("factory-reset asks first; give --yes when no one can answer");
        std::cerr << "Reset the switch to its factory settings? [y/N] " << std::flush;
        std::string answer;
        std::getline(std::cin, answer);
        if (Lower(answer) != "y" && Lower(answer) != "yes") {
            std::cerr << "hdmi-matrix: nothing done\n";
            return EXIT_USAGE;
        }
    }
    if (const int rc = OpenLink()) return rc;
    CliDriver d(m_link);
    SCmdFrame f;
    const auto routeAck = [](std::uint8_t o) {
        return [o](const SCmdFrame& x) {
            return SameCode(x, CMD_ROUTE_SET) && x.P(0) == ACK_OK && x.P(2) == o;
        };
    };
    const auto arcAck = [](std::uint8_t o) {
        return [o](const SCmdFrame& x) {
            return SameCode(x, CMD_ARC_SET) && x.P(0) == ACK_OK && x.P(2) == o &&
                   x.P(6) == STATE_OFF;
        };
    };
    // The only difference between the two resets: factory routes input 3 to output A, a plain
    // reset routes input 1. Steps run in order and stop at the first failure, so earlier steps
    // stay applied.
    BuildRouteSet(f, factory ? INPUT_3 : INPUT_1, OUTPUT_A);
    if (!d.Exchange(f, routeAck(OUTPUT_A), nullptr, QUERY_TIMING,
                    factory ? "factory reset (02 03)" : "input 1 to output A (02 03)"))
        return SwitchFailure(d);
    BuildRouteSet(f, INPUT_1, OUTPUT_B);
    if (!d.Exchange(f, routeAck(OUTPUT_B), nullptr, QUERY_TIMING, "input 1 to output B (02 03)"))
        return SwitchFailure(d);
    BuildArcSet(f, false, OUTPUT_A);
    if (!d.Exchange(f, arcAck(OUTPUT_A), nullptr, QUERY_TIMING, "ARC of output A off (10 01)"))
        return SwitchFailure(d);
    BuildArcSet(f, false, OUTPUT_B);
    if (!d.Exchange(f, arcAck(OUTPUT_B), nullptr, QUERY_TIMING, "ARC of output B off (10 01)"))
        return SwitchFailure(d);
    BuildResetFixedEdidAll(f);
    if (!d.Exchange(
            f,
            [](const SCmdFrame& x) { return SameCode(x, CMD_FIXED_EDID_ALL) && x.P(0) == ACK_OK; },
            nullptr, QUERY_TIMING, "EDID_AUTO on all inputs (03 01)"))
        return SwitchFailure(d);
    Line(factory ? "factory reset done" : "reset done");
    // A successful reset writes a JSON object with no fields of its own.
    if (m_opt.json) BeginJson();
    return m_opt.json ? FinishJson() : EXIT_DONE;
}

}  // namespace hmc::cli

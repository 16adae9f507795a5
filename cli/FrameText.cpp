/*
 * Turns command frames into text. DescribeFrame looks the frame's code pair up in the name table,
 * adds a short decoding of the parameters from Detail for the codes it knows, and marks a bad
 * checksum. HexBytes and TimeStamp give the raw bytes and the wall-clock time to show beside it.
 * Detail reads requests and replies differently, because the same parameter positions mean
 * different things in each direction.
 */
#include "cli/FrameText.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "protocol/CommandCatalogue.h"

namespace hmc::cli {

namespace {

struct SNamedCode {
    SCmdCode code;
    const char* name;
};

// DescribeFrame searches this table; a code pair missing from it is reported as unknown, and
// Detail is never reached for it.
constexpr SNamedCode NAMES[] = {
    {CMD_DEVICE_TYPE, "CMD_DEVICE_TYPE"},
    {CMD_DEVICE_SIZE, "CMD_DEVICE_SIZE"},
    {CMD_DEVICE_VERSION, "CMD_DEVICE_VERSION"},
    {CMD_INPUT_STATUS, "CMD_INPUT_STATUS"},
    {CMD_OUTPUT_STATUS, "CMD_OUTPUT_STATUS"},
    {CMD_BEEP_STATUS, "CMD_BEEP_STATUS"},
    {CMD_EDID_STATUS, "CMD_EDID_STATUS"},
    {CMD_ROUTE_STATUS, "CMD_ROUTE_STATUS"},
    {CMD_ARC_STATUS, "CMD_ARC_STATUS"},
    {CMD_OUTPUT_ENABLE_STATUS, "CMD_OUTPUT_ENABLE_STATUS"},
    {CMD_ROUTE_SET, "CMD_ROUTE_SET"},
    {CMD_BEEP_SET, "CMD_BEEP_SET"},
    {CMD_ARC_SET, "CMD_ARC_SET"},
    {CMD_OUTPUT_ENABLE, "CMD_OUTPUT_ENABLE"},
    {CMD_OUTPUT_DISABLE, "CMD_OUTPUT_DISABLE"},
    {CMD_FIXED_EDID_ALL, "CMD_FIXED_EDID_ALL"},
    {CMD_FIXED_EDID, "CMD_FIXED_EDID"},
    {CMD_COPY_EDID_ALL, "CMD_COPY_EDID_ALL"},
    {CMD_COPY_EDID, "CMD_COPY_EDID"},
    {CMD_UPLOAD_EDID_BEGIN, "CMD_UPLOAD_EDID_BEGIN"},
    {CMD_UPLOAD_EDID, "CMD_UPLOAD_EDID"},
    {CMD_UPLOAD_EDID_ALL, "CMD_UPLOAD_EDID_ALL"},
    {CMD_EDID_FALLBACK, "CMD_EDID_FALLBACK"},
    {CMD_FIRMWARE, "CMD_FIRMWARE"},
};

// Any value other than the two output tags is shown as '?' plus two hex digits, so 0x07 gives
// "?07".
std::string Output(std::uint8_t v) {
    if (v == OUTPUT_A) return "A";
    if (v == OUTPUT_B) return "B";
    char buf[8];
    std::snprintf(buf, sizeof buf, "?%02X", v);
    return buf;
}

std::string OnOff(std::uint8_t v) {
    if (v == STATE_ON) return "on";
    if (v == STATE_OFF) return "off";
    char buf[8];
    std::snprintf(buf, sizeof buf, "?%02X", v);
    return buf;
}

// Builds the parameter text for the codes listed here; every other code gives an empty string, so
// DescribeFrame prints the name alone. The parameter positions differ per code and direction: the
// ARC status keeps the output in p(2) and the state in p(0).
std::string Detail(const SCmdFrame& f, bool reply) {
    const SCmdCode c{f.Code1(), f.Code2()};
    const auto p = [&](int n) { return f.P(n); };
    if (c == CMD_INPUT_STATUS)
        return "input " + std::to_string(p(0)) +
               (reply ? (p(2) == CONNECTED ? " connected" : " not connected") : "");
    if (c == CMD_OUTPUT_STATUS)
        return "output " + Output(p(0)) +
               (reply ? (p(2) == CONNECTED ? " connected" : " not connected") : "");
    if (c == CMD_ROUTE_STATUS)
        return "output " + Output(p(0)) + (reply ? " <- input " + std::to_string(p(2)) : "");
    if (c == CMD_ARC_STATUS) return "output " + Output(p(2)) + (reply ? " ARC " + OnOff(p(0)) : "");
    if (c == CMD_ROUTE_SET)
        return reply ? (p(0) == ACK_OK ? "done, output " + Output(p(2)) : "refused")
                     : "input " + std::to_string(p(0)) + " -> output " + Output(p(2));
    if (c == CMD_ARC_SET)
        return reply ? (p(0) == ACK_OK ? "done, output " + Output(p(2)) : "refused")
                     : "output " + Output(p(2)) + " ARC " + OnOff(p(0));
    if (c == CMD_BEEP_SET)
        return reply ? std::string("beep ") + (p(2) == BEEP_ON_TAG ? "on" : "off")
                     : "beep " + OnOff(p(0));
    if (c == CMD_EDID_STATUS) return "input " + std::to_string(p(0));
    return {};
}

}  // namespace

// Bytes A5 5B 01 give "A5 5B 01". The first byte has no leading space, so the text is 3n-1
// characters long for n>0 and empty for n=0.
std::string HexBytes(const std::uint8_t* p, std::size_t n) {
    std::string s;
    s.reserve(n * 3);
    char buf[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p[i]);
        s += buf;
    }
    return s;
}

std::string DescribeFrame(const SCmdFrame& f, bool isReply) {
    const SCmdCode c{f.Code1(), f.Code2()};
    std::string name;
    // The loop runs through the whole table without stopping, so the last matching entry's name is
    // the one kept.
    for (const auto& n : NAMES)
        if (n.code == c) name = n.name;
    // Unknown codes return here, before the checksum is looked at, so a bad checksum is not
    // reported for them.
    if (name.empty()) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "unknown code %02X %02X", c.code1, c.code2);
        return buf;
    }
    std::string d = Detail(f, isReply);
    // The comma appears only after some detail, as in "CMD_BEEP_SET beep on, BAD CHECKSUM"; with
    // no detail the result is "NAME BAD CHECKSUM".
    if (!f.ChecksumOk()) d += d.empty() ? "BAD CHECKSUM" : ", BAD CHECKSUM";
    return d.empty() ? name : name + " " + d;
}

std::string TimeStamp() {
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Whole seconds go to localtime_r for the hour, minute and second. The milliseconds come from
    // the remainder, so a count ending in 123 prints ".123".
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
    return buf;
}

}  // namespace hmc::cli

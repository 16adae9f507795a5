// What the tool does with input it cannot trust: bytes that are not UTF-8 on their way into a
// JSON document, time-outs too short to be one, MAC addresses, --bind values, and the agreement
// of "ok" with the exit status. Nothing here opens a port or a socket.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "InProcessRun.h"
#include "cli/CliApp.h"
#include "cli/CliArgs.h"
#include "cli/JsonWriter.h"

namespace hmc::cli {
namespace {

// Walks s one sequence at a time; a length of 0 from Utf8SequenceLength means the bytes at i are
// not a valid sequence.
bool IsUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8SequenceLength(std::string_view(s).substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Each invalid byte becomes its own U+FFFD. So the overlong "\xC0\xAF" gives two replacements, the
// surrogate gives three and the truncated "\xE6\x97" gives two.
TEST(CliJsonText, BytesThatAreNotUtf8BecomeTheReplacementCharacter) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string in, want;
    };
    for (const Case& c : {
             Case{"ascii", "abc", "abc"},
             Case{"two bytes", "caf\xC3\xA9", "caf\xC3\xA9"},
             Case{"three bytes", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
             Case{"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
             Case{"lone continuation", "a\x80z", "a" + R + "z"},
             Case{"latin-1 byte", "caf\xE9", "caf" + R},
             Case{"overlong slash", "\xC0\xAF", R + R},
             Case{"overlong three", "\xE0\x80\xAF", R + R + R},
             Case{"surrogate", "\xED\xA0\x80", R + R + R},
             Case{"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
             Case{"cut short", "\xE6\x97", R + R},
             Case{"ff fe", "\xFF\xFE", R + R},
         }) {
        JsonWriter j;
        j.String(c.in);
        // String writes the text in double quotes; the output must also be valid UTF-8 as a whole.
        EXPECT_EQ(j.Text(), "\"" + c.want + "\"") << c.name;
        EXPECT_TRUE(IsUtf8(j.Text())) << c.name;
    }
}

TEST(CliMac, SixPairsWithOneKindOfSeparator) {
    const udp::Mac want{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    // Accepted forms are colon- or hyphen-separated pairs in either case, or twelve bare hex
    // digits.
    for (const char* good : {"00:1A:2B:3C:4D:5E", "00-1a-2b-3c-4d-5e", "001A2B3C4D5E"}) {
        const auto m = ParseMac(good);
        ASSERT_TRUE(m) << good;
        EXPECT_EQ(*m, want) << good;
    }
    // Refused forms include doubled, mixed, leading or trailing separators, a one-digit group, too
    // few or too many digits, other separators, a non-hex digit, a 0x prefix and the empty string.
    for (const char* bad :
         {"00::1A:2B:3C:4D:5E", "00::11:22:33:44:55", "00:1A-2B:3C:4D:5E", "0:1A:2B:3C:4D:5E",
          "001A:2B:3C:4D:5E", "00:1A:2B:3C:4D:5E:", ":00:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D",
          "00.1A.2B.3C.4D.5E", "00 1A 2B 3C 4D 5E", "001A2B3C4D5", "001A2B3C4D5G", "0x1A2B3C4D5E",
          "", "00:1A:2B:3C:4D:5E6"}) {
        EXPECT_FALSE(ParseMac(bad)) << bad;
        // The tool refuses it before any socket is made.
        const SRun r = RunApp({"netconfig", bad});
        // The same strings given to netconfig must end with the usage status.
        EXPECT_EQ(r.status, EXIT_USAGE) << bad;
    }
}

// Creates a fresh directory and a file of size bytes of 0x01 in it; an empty path means mkdtemp
// failed.
std::string TempFile(const std::string& name, std::size_t size) {
    char dir[] = "/tmp/hmc-cli-XXXXXX";
    if (!::mkdtemp(dir)) return {};
    const std::string path = std::string(dir) + "/" + name;
    std::ofstream(path, std::ios::binary) << std::string(size, '\x01');
    return path;
}

TEST(CliExit, StatusTextsAndOkAgree) {
    // The file name carries the bytes FF FE, which are not valid UTF-8.
    const std::string badName = TempFile("bad-\xFF\xFE-edid.bin", 10);
    ASSERT_FALSE(badName.empty());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // a part of standard error
    };
    for (const Case& c : {
             // Each of these time-outs is under a millisecond and must be refused as a usage
             // error.
             Case{{"monitor", "--timeout", "0.0004"}, EXIT_USAGE, "--timeout wants seconds"},
             Case{{"monitor", "--timeout", "0.0009"}, EXIT_USAGE, "--timeout wants seconds"},
             Case{{"search", "--timeout", "1e-9"}, EXIT_USAGE, "--timeout wants seconds"},
             Case{{"search", "--bind", "x"}, EXIT_USAGE, "--bind wants an IPv4 address"},
             Case{{"search", "--bind", "999.1.1.1"}, EXIT_USAGE, "--bind wants an IPv4 address"},
             Case{{"netconfig", "00:1A:2B:3C:4D:5E", "--interface", "eth0"},
                  EXIT_USAGE,
                  "--bind wants an IPv4 address"},
             Case{{"netconfig", "00::11:22:33:44:55"}, EXIT_USAGE, "is not a MAC address"},
             Case{{"edid", "check", badName}, EXIT_USAGE, ""},
             Case{{"edid", "check", "/nonexistent/\xC3\x28.bin"}, EXIT_USAGE, "cannot read"},
         }) {
        // Every case runs twice. With --json, the document must say "ok":false, never "ok":true,
        // carry the same exit status and be valid UTF-8.
        for (bool json : {false, true}) {
            auto args = c.args;
            if (json) args.push_back("--json");
            const SRun r = RunApp(args);
            const std::string what = c.args[0] + " " + c.args[1] + (json ? " --json" : "");
            EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
            EXPECT_NE(r.err.find(c.err), std::string::npos) << what << ": " << r.err;
            if (!json) continue;
            EXPECT_NE(r.out.find("\"ok\":false"), std::string::npos) << what << ": " << r.out;
            EXPECT_EQ(r.out.find("\"ok\":true"), std::string::npos) << what << ": " << r.out;
            EXPECT_NE(r.out.find("\"exit\":" + std::to_string(c.status)), std::string::npos)
                << what << ": " << r.out;
            EXPECT_TRUE(IsUtf8(r.out)) << what << ": " << r.out;
        }
    }
    // A file name that is not UTF-8 reaches the document with U+FFFD in place of its bytes.
    const SRun r = RunApp({"edid", "check", badName, "--json"});
    // Each of the two bytes FF and FE shows up as its own U+FFFD.
    EXPECT_NE(r.out.find("bad-\xEF\xBF\xBD\xEF\xBF\xBD-edid.bin"), std::string::npos) << r.out;
    std::remove(badName.c_str());
}

}  // namespace
}  // namespace hmc::cli

/*
 * Writes the gateway's log lines to standard error, filtered against one process-wide level. The
 * level and the output form live in file-static globals set by SetLogLevel, SetJournal and
 * DetectJournal, and LogLine reads them on each call. Under the systemd journal a line is
 * "<level>text"; elsewhere it carries a local timestamp with milliseconds and a level name.
 */
#include "gateway/GatewayLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace hmc::gw {

namespace {
int g_level = LOG_INFO;
bool g_journal = false;
}  // namespace

void SetLogLevel(int level) { g_level = level; }
int LogLevel() { return g_level; }
void SetJournal(bool journal) { g_journal = journal; }

void DetectJournal() {
    // JOURNAL_STREAM is "device:inode" of the stream systemd connected; it counts only while
    // standard error is still that stream.
    const char* js = std::getenv("JOURNAL_STREAM");
    // Cleared first, so any failed check leaves the timestamped form in use.
    g_journal = false;
    if (!js) return;
    struct stat st {};
    if (::fstat(STDERR_FILENO, &st) != 0) return;
    unsigned long long dev = 0, ino = 0;
    if (std::sscanf(js, "%llu:%llu", &dev, &ino) != 2) return;
    // If standard error is redirected to a file after systemd starts the process, the device or
    // inode differ and the timestamped form is used.
    g_journal = dev == static_cast<unsigned long long>(st.st_dev) &&
                ino == static_cast<unsigned long long>(st.st_ino);
}

const char* LogLevelName(int level) {
    // Levels 0 to 2 print as error, and anything above info, such as 7, prints as debug.
    switch (level) {
        case 0:
        case 1:
        case 2:
        case LOG_ERR:
            return "error";
        case LOG_WARNING:
            return "warning";
        case LOG_NOTICE:
            return "notice";
        case LOG_INFO:
            return "info";
        default:
            return "debug";
    }
}

void LogLine(int level, const std::string& text) {
    // Larger numbers are less severe: at the default level 6, debug lines at level 7 are dropped.
    if (level > g_level) return;
    std::string line;
    if (g_journal) {
        line = "<" + std::to_string(level) + ">" + text + "\n";
    } else {
        const auto now = std::chrono::system_clock::now();
        const std::time_t t = std::chrono::system_clock::to_time_t(now);
        // Milliseconds within the current second: 1234 ms since the epoch gives ".234".
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
            1000;
        std::tm tm{};
        ::localtime_r(&t, &tm);
        char stamp[40];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
        char msText[8];
        std::snprintf(msText, sizeof msText, ".%03d", static_cast<int>(ms));
        line = std::string(stamp) + msText + " " + LogLevelName(level) + ": " + text + "\n";
    }
    // One write per line, so lines from a crash or another thread never interleave mid-line.
    [[maybe_unused]] const ssize_t w = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace hmc::gw

#pragma once
// The gateway's log: one line per event on standard error, with the syslog level. Under systemd
// (JOURNAL_STREAM names standard error) each line starts with the journal's priority prefix
// ("<3>" error .. "<7>" debug) and carries no time stamp, since the journal adds one; elsewhere a
// line reads "2026-12-16 17:00:00.123 info: ...".

#include <string>

namespace hmc::gw {

inline constexpr int LOG_ERR = 3;
inline constexpr int LOG_WARNING = 4;
inline constexpr int LOG_NOTICE = 5;
inline constexpr int LOG_INFO = 6;
inline constexpr int LOG_DEBUG = 7;

// Lines above this level are not written.
void SetLogLevel(int level);
int LogLevel();
// Decided once at start from JOURNAL_STREAM and standard error's device and inode.
void DetectJournal();
void SetJournal(bool journal);
void LogLine(int level, const std::string& text);
// "error", "warning", ...
const char* LogLevelName(int level);

}  // namespace hmc::gw

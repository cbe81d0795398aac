#pragma once
// The diagnostic log file for the program's makers and support: one line per event,
// "[<ctime>] [<LEVEL>] <text>", in a folder that only this user writes to.
#include <string>
#include <string_view>

namespace DiagLog {

inline constexpr const char* kFileName = "Tavrin_diagnostic.log";
inline constexpr long long kMaxBytes = 0x500000;  // a larger file is started afresh

// Level 0 is "INFO", 1 "WARNING", any other "ERROR". Appends one line; nothing is ever reported
// to the caller. Write leaves INFO lines to the system's pace; WriteFlush and other levels reach
// the file before the call returns.
void Write(int level, std::string_view text);
void WriteFlush(int level, std::string_view text);

// Where the log lives: $XDG_RUNTIME_DIR/Tavrin_diagnostic.log, else
// $XDG_STATE_HOME/Tavrin/Tavrin_diagnostic.log; empty when neither folder is known.
std::string Path();

// The text as it goes into a line: CR, LF and other control bytes (tab aside) are written as
// escapes so that no text can start or forge a line.
std::string EscapeLine(std::string_view text);

// "Sat Mar 14 09:05:03 2026": the C library's ctime text of the local time, without its line
// feed, with English names whatever the locale.
std::string CtimeText();

// Set once at exit: later writes do nothing.
void Close();

// Tests only: close the file and forget it, so the next write opens the log afresh.
void Reset();

}  // namespace DiagLog

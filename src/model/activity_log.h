#pragma once
// The short history of events that the page shows: at most 500 entries, in memory only, written
// from any thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

enum class LogLevel : uint8_t { Session = 0, Profile = 1, Config = 2, Error = 3, Info = 4 };

// "SESSION", "PROFILE", "CONFIG", "ERROR"; any other code is "INFO".
const char* LogLevelName(LogLevel level);

struct LogEntry {
  std::string ts;   // local time "%02d:%02d:%02d"
  std::string cat;  // the level's name
  std::string msg;  // the text as handed in
};

class ActivityLog {
 public:
  static constexpr size_t kMaxEntries = 500;

  void Add(LogLevel level, std::string text);
  void Clear();
  // Every entry as "[ts] [cat] msg" and CR LF, for the page's log download.
  std::string DumpText() const;
  // Every entry as a JSON array of {"ts","cat","msg"} objects, for the state message.
  std::string ToJson() const;
  size_t Size() const;

  // 1 at start-up, one more for every change of the entries; read without the mutex.
  std::atomic<uint64_t> version{1};

 private:
  mutable std::mutex mutex_;  // guards entries_; a leaf lock
  std::deque<LogEntry> entries_;
};

// The process's log. It is never destroyed, so threads still running at exit may write to it.
extern ActivityLog& g_activity_log;

void LogError(std::string text);
void LogSession(std::string text);

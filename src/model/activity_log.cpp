/*
 * Keeps a bounded list of recent events in memory and renders it as plain text or as JSON. Writers
 * and readers on different threads meet at one mutex, held for the whole of each method, so a dump
 * shows a single consistent state. Each addition or clearing also raises a counter, which a reader
 * can compare with the value it last saw to tell whether the entries need rendering again.
 */
#include "model/activity_log.h"

#include <cstdio>

#include "platform/timing.h"

ActivityLog& g_activity_log = *new ActivityLog;

const char* LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Session: return "SESSION";
    case LogLevel::Profile: return "PROFILE";
    case LogLevel::Config: return "CONFIG";
    case LogLevel::Error: return "ERROR";
    default: return "INFO";
  }
}

void ActivityLog::Add(LogLevel level, std::string text) {
  std::lock_guard lock(mutex_);
  // The oldest entry goes before the new one is added, so the 501st entry pushes out the first.
  if (entries_.size() >= kMaxEntries) entries_.pop_front();
  const platform::LocalTime now = platform::Now();
  char ts[16];
  std::snprintf(ts, sizeof ts, "%02d:%02d:%02d", now.hour, now.minute, now.second);
  entries_.push_back(LogEntry{ts, LogLevelName(level), std::move(text)});
  // Relaxed order is enough: the entries themselves are reached through the mutex, not through
  // this counter.
  version.fetch_add(1, std::memory_order_relaxed);
}

void ActivityLog::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  version.fetch_add(1, std::memory_order_relaxed);
}

size_t ActivityLog::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::string ActivityLog::DumpText() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const LogEntry& e : entries_) {
    out += "[" + e.ts + "] [" + e.cat + "] ";
    out += e.msg;
    out += "\r\n";
  }
  return out;
}

std::string ActivityLog::ToJson() const {
  std::lock_guard lock(mutex_);
  std::string out = "[";
  bool first = true;
  for (const LogEntry& e : entries_) {
    if (!first) out += ',';
    first = false;
    // The time and category need no escaping, since Add builds them from digits, colons and fixed
    // names.
    out += "{\"ts\":\"" + e.ts + "\",\"cat\":\"" + e.cat + "\",\"msg\":\"";
    for (const char ch : e.msg) {
      // Where char is signed, a UTF-8 byte of 0x80 or more would be negative and wrongly pass the
      // test for control bytes below 0x20.
      const auto c = static_cast<unsigned char>(ch);
      if (c == '"') {
        out += "\\\"";
      } else if (c == '\\') {
        out += "\\\\";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c < 0x20) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", c);
        out += esc;
      } else {
        out += ch;
      }
    }
    out += "\"}";
  }
  out += ']';
  return out;
}

void LogError(std::string text) { g_activity_log.Add(LogLevel::Error, std::move(text)); }
void LogSession(std::string text) { g_activity_log.Add(LogLevel::Session, std::move(text)); }
